/*
 * Reads a stored scan result in pieces instead of as one parsed tree. split_result walks the
 * top-level object with a small quote-and-bracket scanner and records the offset and length of
 * each object in duplicate_groups. It then hands only the remaining text, with that array emptied,
 * to boost::json. Each group's text is later read on its own: group_files parses it into file
 * records, and group_with_first_files cuts its files array after a given count. The scanner
 * helpers only find where values end; the full parses check the content.
 */
#include "index/stored_result.hpp"

#include <boost/json.hpp>
#include <string>

namespace dupewise::index {

namespace {

constexpr std::size_t kEnd = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The end of the string that opens at `at` (one past its closing quote), or kEnd.
std::size_t skip_string(std::string_view text, std::size_t at) {
  // Starts one past the opening quote. A backslash steps over the next byte, so an escaped quote
  // does not end the string.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return kEnd;
}

// The end of the value that starts at `at`: brackets are paired outside strings; scalars are taken
// as they come (the pieces are parsed afterwards, which checks them). kEnd when the text ends
// first or a bracket closes what it did not open.
std::size_t skip_value(std::string_view text, std::size_t at) {
  // Holds the awaited closer for each open bracket. `{[` leaves `}]` here, so a `}` met while `]`
  // is awaited yields kEnd.
  std::string open;  // the closers awaited, innermost last
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = skip_string(text, at);
      if (at == kEnd) return kEnd;
      // A string at top level is a whole value; inside a container the walk goes on after it.
      if (open.empty()) return at;
      continue;
    }
    if (c == '{' || c == '[') {
      open.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (open.empty()) return at;  // the end of the container around a scalar
      if (open.back() != c) return kEnd;
      open.pop_back();
      // Returns one past the bracket that closes the outermost container: for `{"a":1}` starting
      // at 0 the result is 7.
      if (open.empty()) return at + 1;
    } else if (open.empty() && (c == ',' || is_space(c))) {
      return at;  // the end of a scalar
    }
    ++at;
  }
  // Text that ends inside a scalar ends the scalar there; inside a container it is an error.
  return open.empty() ? at : kEnd;
}

bool text_of(const boost::json::object& object, std::string_view key, std::string& out) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return false;
  out = std::string(value->as_string());
  return true;
}

bool optional_text_of(const boost::json::object& object, std::string_view key, std::optional<std::string>& out) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return true;
  }
  if (!value->is_string()) return false;
  out = std::string(value->as_string());
  return true;
}

}  // namespace

Result<ResultParts> split_result(std::string_view json) {
  const auto no_result = [] { return fail("the stored result is no scan result"); };
  ResultParts parts;
  std::size_t at = skip_space(json, 0);
  if (at >= json.size() || json[at] != '{') return no_result();
  std::size_t open = kEnd;   // just after the groups' '['
  std::size_t close = kEnd;  // at the groups' ']'
  ++at;
  for (;;) {
    at = skip_space(json, at);
    if (at < json.size() && json[at] == '}') break;
    if (at >= json.size() || json[at] != '"') return no_result();
    const std::size_t key_end = skip_string(json, at);
    if (key_end == kEnd) return no_result();
    // The key without its quotes, compared as written, so an escaped spelling of duplicate_groups
    // would not match.
    const std::string_view key = json.substr(at + 1, key_end - at - 2);
    at = skip_space(json, key_end);
    if (at >= json.size() || json[at] != ':') return no_result();
    at = skip_space(json, at + 1);
    // Only the first duplicate_groups key is cut into groups; a later one is skipped like any
    // other value.
    if (key == "duplicate_groups" && open == kEnd) {
      if (at >= json.size() || json[at] != '[') return no_result();
      open = at + 1;
      at = skip_space(json, open);
      if (at < json.size() && json[at] == ']') {
        close = at;
        ++at;
      } else {
        for (;;) {
          if (at >= json.size() || json[at] != '{') return no_result();
          const std::size_t end = skip_value(json, at);
          if (end == kEnd) return no_result();
          // Each group is stored as (offset, length) into json, with the length running through
          // its closing brace.
          parts.groups.emplace_back(at, end - at);
          at = skip_space(json, end);
          if (at < json.size() && json[at] == ',') {
            at = skip_space(json, at + 1);
            continue;
          }
          if (at >= json.size() || json[at] != ']') return no_result();
          close = at;
          ++at;
          break;
        }
      }
    } else {
      const std::size_t end = skip_value(json, at);
      // end == at means no value followed the colon, as in `"a":,`.
      if (end == kEnd || end == at) return no_result();
      at = end;
    }
    at = skip_space(json, at);
    if (at < json.size() && json[at] == ',') {
      ++at;
      continue;
    }
    if (at >= json.size() || json[at] != '}') return no_result();
    break;
  }
  if (open == kEnd) return no_result();
  // Everything but the groups, with the array left empty, must be one valid object.
  std::string outside;
  outside.reserve(open + (json.size() - close));
  // For `{"duplicate_groups":[{..},{..}],"total_files_scanned":5}` this builds
  // `{"duplicate_groups":[],"total_files_scanned":5}`, so the full parse stays small whatever the
  // number of groups.
  outside.append(json.substr(0, open)).append(json.substr(close));
  boost::system::error_code ec;
  auto rest = boost::json::parse(outside, ec);
  if (ec || !rest.is_object()) return no_result();
  const auto* files = rest.as_object().if_contains("total_files_scanned");
  if (files == nullptr || !files->is_number()) return no_result();
  // to_number sets ec when the value cannot be held exactly as a uint64, such as -1 or 2.5.
  parts.files = files->to_number<std::uint64_t>(ec);
  if (ec) return no_result();
  return parts;
}

std::string group_with_first_files(std::string_view group_json, std::size_t count) {
  auto whole = [group_json] { return std::string(group_json); };
  std::size_t at = skip_space(group_json, 0);
  if (at >= group_json.size() || group_json[at] != '{') return whole();
  ++at;
  for (;;) {
    at = skip_space(group_json, at);
    if (at >= group_json.size() || group_json[at] != '"') return whole();
    const std::size_t key_end = skip_string(group_json, at);
    if (key_end == kEnd) return whole();
    const std::string_view key = group_json.substr(at + 1, key_end - at - 2);
    at = skip_space(group_json, key_end);
    if (at >= group_json.size() || group_json[at] != ':') return whole();
    at = skip_space(group_json, at + 1);
    if (key == "files") {
      if (at >= group_json.size() || group_json[at] != '[') return whole();
      std::size_t element = at + 1;
      for (std::size_t taken = 0;; ++taken) {
        element = skip_space(group_json, element);
        // Reaching `]` after at most count files leaves nothing to cut; for example, count 3 with
        // 2 files.
        if (element >= group_json.size() || group_json[element] == ']') return whole();  // no more files
        if (taken == count) {
          // Cut before this file: the comma before it goes too.
          std::size_t cut = element;
          while (cut > at + 1 && (is_space(group_json[cut - 1]) || group_json[cut - 1] == ',')) --cut;
          // skip_value from the `[` returns one past its matching `]`, so close - 1 is that
          // bracket.
          const std::size_t close = skip_value(group_json, at);
          if (close == kEnd) return whole();
          // For `{"files":[A, B, C]}` with count 2, cut stops right after B and the result is
          // `{"files":[A, B]}`. With count 0, cut falls back to just after `[` and the array
          // becomes `[]`.
          return std::string(group_json.substr(0, cut)).append(group_json.substr(close - 1));
        }
        element = skip_value(group_json, element);
        if (element == kEnd) return whole();
        element = skip_space(group_json, element);
        if (element < group_json.size() && group_json[element] == ',') ++element;
      }
    }
    const std::size_t end = skip_value(group_json, at);
    if (end == kEnd || end == at) return whole();
    at = skip_space(group_json, end);
    // A group with no files key runs out of keys at its closing brace and is returned whole here.
    if (at >= group_json.size() || group_json[at] != ',') return whole();
    ++at;
  }
}

Result<std::vector<graph::OneDriveFile>> group_files(std::string_view group_json) {
  const auto no_group = [] { return fail("the stored result holds a group that is none"); };
  boost::system::error_code ec;
  auto parsed = boost::json::parse(group_json, ec);
  if (ec || !parsed.is_object()) return no_group();
  const auto* files = parsed.as_object().if_contains("files");
  if (files == nullptr || !files->is_array()) return no_group();
  std::vector<graph::OneDriveFile> out;
  out.reserve(files->as_array().size());
  for (const auto& value : files->as_array()) {
    if (!value.is_object()) return no_group();
    const auto& object = value.as_object();
    graph::OneDriveFile file;
    const auto* size = object.if_contains("size");
    if (size == nullptr || !size->is_number()) return no_group();
    file.size = size->to_number<std::uint64_t>(ec);
    // ec carries a failed size conversion into this check. The check also requires a non-empty id.
    // Only download_url and hash may be missing or null.
    if (ec || !text_of(object, "id", file.id) || file.id.empty() || !text_of(object, "name", file.name) ||
        !text_of(object, "path", file.path) || !text_of(object, "last_modified", file.last_modified) ||
        !text_of(object, "mime_type", file.mime_type) || !optional_text_of(object, "download_url", file.download_url) ||
        !optional_text_of(object, "hash", file.hash)) {
      return no_group();
    }
    out.push_back(std::move(file));
  }
  return out;
}

}  // namespace dupewise::index
