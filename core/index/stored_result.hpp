// A stored ScanResult read without building the whole document: a million-file drive's result is
// tens of MB, and a tree of JSON values several times that. The text is cut at its groups; each
// group is then read on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/records.hpp"
#include "runtime/result.hpp"

namespace dupewise::index {

struct ResultParts {
  std::uint64_t files = 0;  // total_files_scanned
  // Where each entry of duplicate_groups lies in the text: offset and length.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
};

// Cuts a ScanResult's text at its groups. Fails when the text is not one JSON object with a
// duplicate_groups array of objects and a total_files_scanned number; what lies outside the
// groups is checked whole, each group only for where it ends (group_files reads it).
Result<ResultParts> split_result(std::string_view json);

// The files of one group's text as the scan wrote them for the page (id, name, size, path,
// last_modified, mime_type, download_url, hash), in their order. Fails when the text is no such
// group.
Result<std::vector<graph::OneDriveFile>> group_files(std::string_view group_json);

// The group's text with only its first `count` files (what a scan's "duplicate-found" carries);
// the text as it is when it holds no more files than that, or is no group.
std::string group_with_first_files(std::string_view group_json, std::size_t count);

}  // namespace dupewise::index
