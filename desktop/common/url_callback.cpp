#include "desktop/common/url_callback.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <map>

#include "json/writer.hpp"

namespace dupewise::shell {

std::optional<std::string> callback_code(std::string_view url_text) {
  auto parsed = boost::urls::parse_uri(url_text);
  if (!parsed) return std::nullopt;
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  std::map<std::string, std::string, std::less<>> values;
  for (auto param : parsed->params(form)) {
    values.insert_or_assign(std::string(param.key), param.has_value ? std::string(param.value) : std::string());
  }
  auto code = values.find("code");
  if (code == values.end()) return std::nullopt;
  return code->second;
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
