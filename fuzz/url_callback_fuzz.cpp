// The callback-URL parser: the code of one URL, of second-launch arguments and of opened URLs, and
// the auth-callback event that carries it.
//
// Input: lines; the whole input is also tried as one URL. Checks beyond "no crash": the code agrees
// with a plain reading of the query as a form (pairs at "&", name and value at the first "=", "+"
// a space, escapes decoded, the last `code` wins); the event's payload is one JSON string.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events.hpp"
#include "desktop/common/url_callback.hpp"

namespace {

using namespace dupewise;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The last `code` of the query (after the first "?", up to the first "#" behind it).
std::optional<std::string> plain_code(std::string_view url) {
  const auto fragment = url.find('#');
  const auto question = url.find('?');
  if (question == std::string_view::npos || question > fragment) return std::nullopt;
  std::string_view query =
      url.substr(question + 1, fragment == std::string_view::npos ? fragment : fragment - question - 1);
  std::optional<std::string> code;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == "code") {
      code = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return code;
}

class Capture final : public shell::EventSink {
 public:
  void deliver(std::string_view name, std::string_view payload_json) override {
    if (name != shell::kAuthCallbackEvent) __builtin_trap();
    payload.assign(payload_json);
  }
  std::string payload;
};

// Well-formed UTF-8, decoded code point by code point (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 0;
    if (length == 0 || text.size() - i < length) return false;
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 0x2) return false;
      point = point << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The payload is one JSON string: the code itself when it is UTF-8.
void check_event(std::string_view code) {
  shell::Events events;
  auto capture = std::make_shared<Capture>();
  events.add_sink(capture);
  shell::emit_auth_callback(events, code);
  boost::system::error_code ec;
  auto value = boost::json::parse(capture->payload, ec);
  if (ec || !value.is_string()) __builtin_trap();
  if (valid_utf8(code) != (value.get_string() == code)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto code = shell::callback_code(input)) {
    if (plain_code(input) != code) __builtin_trap();
    check_event(*code);
  }

  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= input.size();) {
    const auto end = std::min(input.find('\n', start), input.size());
    lines.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  const auto from_arguments = shell::codes_from_arguments(lines);
  if (from_arguments.size() > lines.size()) __builtin_trap();
  if (auto opened = shell::codes_from_opened_urls(lines)) {
    if (opened->size() > lines.size()) __builtin_trap();
  }
  return 0;
}
