/*
 * Reads the sign-in callback URLs that reach the application, either as a second launch's
 * arguments or as URLs the system asks it to open, takes the `code` or `error` from their query,
 * and emits them as events. Every text goes through Boost.URL's parse_uri. query_value then splits
 * the still-encoded query by hand, and form_decode decodes each name and value, so a repeated name
 * yields its last value. callback_error answers nothing whenever a `code` is present, so a URL
 * gives a code or an error, never both. Opened-URL lists are accepted or dropped as a whole, while
 * argument lists are filtered one item at a time by raw prefix.
 */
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
  // A malformed escape makes the view fail, and the part then decodes to an empty string instead
  // of throwing.
  auto text = boost::urls::make_pct_string_view(encoded);
  if (!text) return {};
  boost::urls::encoding_opts form;
  // With this option "a+b%2B" decodes to "a b+": the plus sign is a space, and only the escape
  // gives a literal "+".
  form.space_as_plus = true;
  return text->decode(form);
}

// The last value of `name` in the URL's query. The query is split here rather than through
// Boost.URL's params view: in Boost 1.81 that view reads past its buffer for an empty query
// followed by a fragment ("x://a?#b").
std::optional<std::string> query_value(const boost::urls::url_view& url, std::string_view name) {
  // Reassigned on every match, so "code=1&code=2" ends as "2".
  std::optional<std::string> value;
  if (!url.has_query()) return value;
  // Still percent-encoded and without the "?", so the splits below see only literal separators; an
  // escaped "%26" stays inside its value.
  std::string_view query = url.encoded_query();
  for (;;) {
    // When there is no further "&", substr(0, npos) takes the rest of the query as the last pair.
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The split is at the first "=", so "a=b=c" gives the name "a" and the value "b=c".
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == name) {
      // A bare name such as "code" with no "=" counts as present with an empty value.
      value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    // A trailing "&" leaves one empty final pair, which matches only an empty name.
    query.remove_prefix(amp + 1);
  }
  return value;
}

}  // namespace

std::optional<std::string> callback_code(std::string_view url_text) {
  // Relative text such as "a?code=1" fails here, since an absolute URI needs a scheme.
  auto parsed = boost::urls::parse_uri(url_text);
  if (!parsed) return std::nullopt;
  return query_value(*parsed, "code");
}

std::optional<AuthError> callback_error(std::string_view url_text) {
  auto parsed = boost::urls::parse_uri(url_text);
  // A URL that carries a code is never reported as an error, even when it also has `error`.
  if (!parsed || query_value(*parsed, "code")) return std::nullopt;
  auto error = query_value(*parsed, "error");
  // "error=" with an empty value counts as no error.
  if (!error || error->empty()) return std::nullopt;
  // A missing `error_description` becomes an empty description.
  return AuthError{std::move(*error), query_value(*parsed, "error_description").value_or(std::string())};
}

namespace {

// The callback URLs among the URLs the system asks to open (all of them valid, or none).
std::optional<std::vector<std::string>> opened_callback_urls(const std::vector<std::string>& urls) {
  // Everything is parsed first, so a single invalid element rejects the list before any callback
  // is chosen.
  std::vector<boost::urls::url> parsed;
  parsed.reserve(urls.size());
  for (const auto& text : urls) {
    auto url = boost::urls::parse_uri(text);
    if (!url) return std::nullopt;
    parsed.emplace_back(*url);
  }
  const std::string prefix = std::string(kUrlScheme) + "://";
  std::vector<std::string> callbacks;
  for (auto& url : parsed) {
    url.normalize_scheme();
    if (url.buffer().starts_with(prefix)) callbacks.emplace_back(url.buffer());
  }
  return callbacks;
}

}  // namespace

std::vector<std::string> codes_from_arguments(const std::vector<std::string>& arguments) {
  // Arguments are matched on their raw text, case-sensitively, and ":" is enough, so
  // "corvane-dupewise:x?code=1" counts here although opened URLs need "://".
  const std::string prefix = std::string(kUrlScheme) + ":";
  std::vector<std::string> codes;
  for (const auto& argument : arguments) {
    if (!argument.starts_with(prefix)) continue;
    if (auto code = callback_code(argument)) codes.push_back(std::move(*code));
  }
  return codes;
}

std::optional<std::vector<std::string>> codes_from_opened_urls(const std::vector<std::string>& urls) {
  auto callbacks = opened_callback_urls(urls);
  if (!callbacks) return std::nullopt;
  std::vector<std::string> codes;
  for (const auto& text : *callbacks) {
    if (auto code = callback_code(text)) codes.push_back(std::move(*code));
  }
  return codes;
}

std::vector<AuthError> errors_from_arguments(const std::vector<std::string>& arguments) {
  const std::string prefix = std::string(kUrlScheme) + ":";
  std::vector<AuthError> errors;
  for (const auto& argument : arguments) {
    if (!argument.starts_with(prefix)) continue;
    if (auto error = callback_error(argument)) errors.push_back(std::move(*error));
  }
  return errors;
}

std::vector<AuthError> errors_from_opened_urls(const std::vector<std::string>& urls) {
  std::vector<AuthError> errors;
  // An invalid list yields no errors: value_or turns the refusal into an empty list.
  for (const auto& text : opened_callback_urls(urls).value_or(std::vector<std::string>{})) {
    if (auto error = callback_error(text)) errors.push_back(std::move(*error));
  }
  return errors;
}

void emit_auth_error(const Events& events, const AuthError& error) {
  json::Writer out;
  // The payload is {"error":…,"description":…} with both members always present.
  out.begin_object().key("error").string(error.error).key("description").string(error.description).end_object();
  events.emit(kAuthErrorEvent, out.take());
}

void emit_auth_callback(const Events& events, std::string_view code) {
  json::Writer out;
  // The code is sent as a JSON string value, quoted and escaped by the writer.
  out.string(code);
  events.emit(kAuthCallbackEvent, out.take());
}

}  // namespace dupewise::shell
