// get_app_info (fixed facts for the status bar) and get_region (the caller's country).
#pragma once

#include <string>

#include "bridge/bridge.hpp"
#include "json/writer.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace dupewise::shell {

struct AppInfo {
  std::string version = "v1.0.0";
  std::string engine = "Corv";
  std::string status = "OPTIMAL";
};

void write_json(json::Writer& out, const AppInfo& info);

// The country name the geolocation service reports for this address, or "Global".
runtime::Task<Result<std::string>> fetch_region(const Settings& settings);
// The country name in a geolocation answer, or "Global"; the error is the reader's message when
// the body is not JSON.
Result<std::string> region_from_body(std::string_view body);

void register_app_info_commands(CommandTable& table);

}  // namespace dupewise::shell
