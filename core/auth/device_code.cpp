/*
 * Runs the device code sign-in and its JSON plumbing. A field schema decodes the platform's device
 * authorization answer, and the user-facing part is written back as JSON. sign_in_with_device_code
 * posts the device code request and hands the decoded code to the caller's display callback. It
 * then keeps polling the token endpoint with form posts on one HTTP client, reading the `error` of
 * each refusal to decide whether to wait, widen the interval or fail. Every wait is counted in
 * DevicePolling::second, so a shorter second makes the whole exchange run faster.
 */
#include "auth/device_code.hpp"

#include <boost/json/parse.hpp>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "json/decode.hpp"

namespace dupewise::auth {

// Maps each JSON key to its DeviceCode member; json::decode uses this table to fill a DeviceCode
// from an answer body.
const json::Schema& json_schema(json::Tag<DeviceCode>) {
  static constexpr json::Field kFields[] = {
      json::field<&DeviceCode::device_code>("device_code"),
      json::field<&DeviceCode::user_code>("user_code"),
      json::field<&DeviceCode::verification_uri>("verification_uri"),
      json::field<&DeviceCode::expires_in>("expires_in"),
      json::field<&DeviceCode::interval>("interval"),
      json::field<&DeviceCode::message>("message"),
  };
  static constexpr json::Schema kSchema{"DeviceCode", kFields};
  return kSchema;
}

Result<DeviceCode> decode_device_code(std::string_view body) { return json::decode<DeviceCode>(body); }

void write_json(json::Writer& out, const DeviceCode& code) {
  out.begin_object();
  out.key("user_code").string(code.user_code);
  out.key("verification_uri").string(code.verification_uri);
  // expires_in is written as the platform's raw seconds, not scaled by DevicePolling.
  out.key("expires_in").number(code.expires_in);
  out.key("message").string_or_null(code.message);
  out.end_object();
}

std::string device_code_endpoint(const Settings& settings, std::string_view account_type) {
  std::string url = settings.login_url;
  // Only the exact text "business" selects /common; any other value, including "" or "Business",
  // falls to /consumers.
  url.append(account_type == "business" ? "/common" : "/consumers");
  url.append("/oauth2/v2.0/devicecode");
  return url;
}

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr std::uint64_t kDefaultInterval = 5;
// Added on each slow_down, so two slow_downs starting from 5 leave a 15-second interval.
constexpr std::uint64_t kSlowDownStep = 5;

http::Request form_post(std::string url, const Fields& fields) {
  http::Request request;
  request.method = http::Method::post;
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::form_body(fields);
  return request;
}

// The `error` of an identity platform's error answer, or empty.
std::string error_of(std::string_view body) {
  // A body that is not JSON, is not an object, or has no string `error` gives empty, which the
  // loop treats as an unknown failure.
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  if (ec || !value.is_object()) return {};
  const auto* error = value.as_object().if_contains("error");
  return error != nullptr && error->is_string() ? std::string(error->as_string()) : std::string();
}

}  // namespace

runtime::Task<Result<TokenResponse>> sign_in_with_device_code(const Settings& settings, std::string account_type,
                                                              std::function<void(const DeviceCode&)> show,
                                                              DevicePolling polling) {
  http::Client client;
  Fields ask;
  ask.emplace_back("client_id", settings.client_id);
  ask.emplace_back("scope", kScope);
  // A transport failure and a non-2xx status are reported apart: the first carries the client's
  // error, the second the status text and the raw body.
  auto asked = co_await client.send(form_post(device_code_endpoint(settings, account_type), ask));
  if (!asked) co_return fail("Device code request failed: " + asked.error());
  if (asked->status < 200 || asked->status > 299) {
    co_return fail("Device code request failed (" + http::status_text(asked->status) + "): " + asked->body);
  }
  auto code = decode_device_code(asked->body);
  if (!code) co_return fail("Failed to parse device code: " + code.error());
  // show runs before any polling, so the user sees the code before the first wait begins.
  if (show) show(*code);

  // The deadline is fixed when the code arrives: with second at 1000 ms and expires_in 900,
  // polling stops about 900 seconds later; with expires_in 0 the first check after sleeping fails.
  const auto expires_at = std::chrono::steady_clock::now() + polling.second * code->expires_in;
  std::uint64_t interval = code->interval.value_or(kDefaultInterval);
  Fields fields;
  fields.emplace_back("client_id", settings.client_id);
  fields.emplace_back("grant_type", kDeviceGrant);
  fields.emplace_back("device_code", code->device_code);
  const std::string url = token_endpoint(settings, account_type);
  while (true) {
    // The sleep comes before each poll, including the first, so with interval 5 the first token
    // request goes out 5 seconds after the code was shown.
    co_await runtime::sleep_for(polling.second * interval);
    // Checked after waking, so no token request is sent once the code's lifetime has passed.
    if (std::chrono::steady_clock::now() >= expires_at) co_return fail(std::string(kDeviceCodeExpired));
    auto answer = co_await client.send(form_post(url, fields));
    if (!answer) co_return fail("Token request failed: " + answer.error());
    if (answer->status >= 200 && answer->status <= 299) {
      auto token = decode_token_response(answer->body);
      if (!token) co_return fail("Failed to parse token: " + token.error());
      co_return std::move(token).value();
    }
    // A non-2xx answer is sorted by its `error`: pending and slow_down keep polling, while the
    // known refusals and expiry end the sign-in with fixed messages.
    const std::string error = error_of(answer->body);
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      interval += kSlowDownStep;
      continue;
    }
    if (error == "expired_token") co_return fail(std::string(kDeviceCodeExpired));
    // Both refusals end with the same cancelled message.
    if (error == "access_denied" || error == "authorization_declined") co_return fail(std::string(kSignInCancelled));
    // Any other error, including an unreadable body, ends with the status and the raw body.
    co_return fail("Token exchange failed (" + http::status_text(answer->status) + "): " + answer->body);
  }
}

}  // namespace dupewise::auth
