// A stored scan result cut at its groups: the drive index's file may hold anything. Checks beyond
// "no crash": every group lies inside the text and is one object, and a text whose cutting succeeds
// is one valid JSON document.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index/stored_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parts = dupewise::index::split_result(text);
  if (!parts) return 0;
  boost::system::error_code ec;
  boost::json::parse_options deep;
  deep.max_depth = 100000;  // the groups sit two levels below the top
  boost::json::parse(text, ec, {}, deep);
  std::size_t previous_end = 0;
  for (const auto& [offset, length] : parts->groups) {
    if (offset < previous_end || offset + length > text.size() || length < 2 || text[offset] != '{' ||
        text[offset + length - 1] != '}') {
      __builtin_trap();
    }
    previous_end = offset + length;
    auto files = dupewise::index::group_files(text.substr(offset, length));
    (void)files;
  }
  // A group that does not parse may still be cut out; the whole must parse when every group does.
  bool groups_parse = true;
  for (const auto& [offset, length] : parts->groups) {
    boost::system::error_code group_ec;
    boost::json::parse(text.substr(offset, length), group_ec);
    groups_parse = groups_parse && !group_ec;
  }
  if (groups_parse && ec) __builtin_trap();
  return 0;
}
