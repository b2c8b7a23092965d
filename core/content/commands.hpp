// The content check's commands: verify_content (token, fileIds), cancel_content_check,
// get_content_settings and set_content_settings (trustQuickXor); the events content-progress and
// content-checked.
#pragma once

#include <memory>
#include <string_view>

#include "bridge/bridge.hpp"
#include "graph/request.hpp"
#include "graph/tokens.hpp"
#include "scan/scan_records.hpp"

namespace dupewise::content {

inline constexpr std::string_view kContentProgress = "content-progress";
inline constexpr std::string_view kContentChecked = "content-checked";

void register_content_commands(shell::CommandTable& table, const std::shared_ptr<scan::ScanRecords>& records,
                               graph::RetryPolicy retry = {},
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens = nullptr);

}  // namespace dupewise::content
