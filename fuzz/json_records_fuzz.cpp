// The strict one-pass decoder with every record the core reads from a web service: Graph's user,
// drive, item and page of items, and the identity platform's token answer.
//
// Checks beyond "no crash": a body any decoder accepts is one valid JSON document; the application
// records derived from a decoded page serialize to valid JSON.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/auth.hpp"
#include "graph/records.hpp"
#include "json/writer.hpp"

namespace {

using namespace dupewise;

void expect_valid_json(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 1024;
  boost::system::error_code ec;
  boost::json::parse(text, ec, {}, options);
  if (ec) __builtin_trap();
}

template <class T>
void expect_serializes(const T& record) {
  json::Writer out;
  graph::write_json(out, record);
  expect_valid_json(out.take());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto page = graph::decode_drive_item_collection(body);
  auto item = graph::decode_drive_item(body);
  auto user = graph::decode_user(body);
  auto drive = graph::decode_drive(body);
  auto token = auth::decode_token_response(body);

  if (page || item || user || drive || token) expect_valid_json(body);
  if (page) {
    for (const auto& entry : page->value) {
      expect_serializes(graph::make_file(entry));
      expect_serializes(graph::make_item(entry));
    }
  }
  if (item) {
    expect_serializes(graph::make_file(*item));
    expect_serializes(graph::make_item(*item));
  }
  if (user && drive) expect_serializes(graph::make_drive_info(*user, *drive, "unknown@dupewise.invalid"));
  if (token) {
    json::Writer out;
    auth::write_json(out, *token);
    expect_valid_json(out.take());
  }
  return 0;
}
