/*
 * Recognizes the authorization response in the head of a loopback request. It checks the request
 * line, parses the target as an origin-form URL, and collects the state, code, error and
 * error_description parameters. It accepts exactly one matching state, together with exactly one
 * non-empty code or one non-empty error.
 */
#include <boost/url/parse.hpp>
#include <string>
#include <vector>

#include "auth/loopback.hpp"

namespace dupewise::auth {

std::optional<LoopbackOutcome> authorization_response(std::string_view head, std::string_view state) {
  const auto line_end = head.find("\r\n");
  // Without a line break, find gives npos and substr takes the whole head as the request line.
  const std::string_view line = head.substr(0, line_end);
  if (!line.starts_with("GET ")) return std::nullopt;
  const auto target_end = line.find(' ', 4);
  // The version must follow the first space after the target, so a target containing a raw space
  // is refused.
  if (target_end == std::string_view::npos || !line.substr(target_end + 1).starts_with("HTTP/1.")) return std::nullopt;
  auto target = boost::urls::parse_origin_form(line.substr(4, target_end - 4));
  if (!target || target->encoded_path() != "/") return std::nullopt;
  std::vector<std::string> states;
  std::vector<std::string> codes;
  std::vector<std::string> errors;
  std::string description;
  for (auto param : target->params()) {
    // Every value is collected, not just the first, so a repeated state, code or error can be
    // refused.
    if (param.key == "state") states.push_back(param.value);
    if (param.key == "code") codes.push_back(param.value);
    if (param.key == "error") errors.push_back(param.value);
    // error_description may repeat; the last one wins.
    if (param.key == "error_description") description = param.value;
  }
  if (states.size() != 1 || states.front() != state) return std::nullopt;
  LoopbackOutcome outcome;
  if (codes.size() == 1 && errors.empty() && !codes.front().empty()) {
    outcome.kind = LoopbackOutcome::Kind::code;
    outcome.code = std::move(codes.front());
    return outcome;
  }
  if (errors.size() == 1 && codes.empty() && !errors.front().empty()) {
    outcome.kind = LoopbackOutcome::Kind::error;
    outcome.error = std::move(errors.front());
    outcome.description = std::move(description);
    return outcome;
  }
  return std::nullopt;
}

}  // namespace dupewise::auth
