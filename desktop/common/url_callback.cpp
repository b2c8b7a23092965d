#include "desktop/common/url_callback.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url.hpp>

#include "json/writer.hpp"

namespace dupewise::shell {

namespace {

// One name or value of a form-encoded query: "+" is a space, escapes are decoded. The URL parser
// has already checked every escape.
std::string form_decode(std::string_view encoded) {
  auto text = boost::urls::make_pct_string_view(encoded);
  if (!text) return {};
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  return text->decode(form);
}

}  // namespace

std::optional<std::string> callback_code(std::string_view url_text) {
  auto parsed = boost::urls::parse_uri(url_text);
  if (!parsed) return std::nullopt;
  // The query is split here rather than through Boost.URL's params view: in Boost 1.81 that view
  // reads past its buffer for an empty query followed by a fragment ("x://a?#b").
  std::optional<std::string> code;
  if (!parsed->has_query()) return code;
  std::string_view query = parsed->encoded_query();
  for (;;) {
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

std::vector<std::string> codes_from_arguments(const std::vector<std::string>& arguments) {
  const std::string prefix = std::string(kUrlScheme) + ":";
  std::vector<std::string> codes;
  for (const auto& argument : arguments) {
    if (!argument.starts_with(prefix)) continue;
    if (auto code = callback_code(argument)) codes.push_back(std::move(*code));
  }
  return codes;
}

std::optional<std::vector<std::string>> codes_from_opened_urls(const std::vector<std::string>& urls) {
  std::vector<boost::urls::url> parsed;
  parsed.reserve(urls.size());
  for (const auto& text : urls) {
    auto url = boost::urls::parse_uri(text);
    if (!url) return std::nullopt;
    parsed.emplace_back(*url);
  }
  const std::string prefix = std::string(kUrlScheme) + "://";
  std::vector<std::string> codes;
  for (auto& url : parsed) {
    url.normalize_scheme();
    std::string_view text = url.buffer();
    if (!text.starts_with(prefix)) continue;
    if (auto code = callback_code(text)) codes.push_back(std::move(*code));
  }
  return codes;
}

void emit_auth_callback(const Events& events, std::string_view code) {
  json::Writer out;
  out.string(code);
  events.emit(kAuthCallbackEvent, out.take());
}

}  // namespace dupewise::shell
