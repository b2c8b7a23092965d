/*
 * Backs the command bridge. The detail helpers turn JSON argument values into typed C++ values,
 * with error texts that name what was found, and format argument errors and exceptions as text.
 * CommandTable maps each command name to a kind and a handler. dispatch looks the name up and
 * hands the context, window, arguments and reply to that handler, or answers a not-found error
 * itself. Declared event names are kept apart from the commands.
 */
#include "bridge/bridge.hpp"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <stdexcept>

namespace dupewise::shell {

namespace detail {

// Names a JSON value for error messages and shows scalar values: 3 gives integer `3`, and a string
// keeps its JSON quotes and escapes.
std::string describe(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
    case boost::json::kind::int64: return "integer `" + std::to_string(value.get_int64()) + "`";
    case boost::json::kind::uint64: return "integer `" + std::to_string(value.get_uint64()) + "`";
    case boost::json::kind::double_: {
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get_double());
      (void)ec;
      std::string text(buf, end);
      // to_chars writes 2.0 as "2", so ".0" is appended to keep it reading as floating point. Text
      // that already has a point, an exponent, or the n of nan or inf is left as it is.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case boost::json::kind::string: return "string " + boost::json::serialize(value);
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

// Builds texts such as "invalid args `k` for command `c`: r" from command "c", key "k" and reason
// "r".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// The unused pointer only picks the overload by target type, as the sequence reader does with
// static_cast<std::string*>(nullptr).
Result<std::string> read(const boost::json::value& value, std::string*) {
  if (const auto* text = value.if_string()) return std::string(*text);
  return fail("invalid type: " + describe(value) + ", expected a string");
}

Result<std::uint64_t> read(const boost::json::value& value, std::uint64_t*) {
  if (const auto* n = value.if_uint64()) return *n;
  // Negative integers are refused. A double is taken only if it is non-negative, not above
  // 9007199254740992 and whole: 3.0 gives 3, while 3.5 and -1.0 fail.
  if (const auto* n = value.if_int64(); n != nullptr && *n >= 0) return static_cast<std::uint64_t>(*n);
  if (const auto* n = value.if_double(); n != nullptr && *n >= 0 && *n <= 9007199254740992.0 &&
                                         *n == static_cast<double>(static_cast<std::uint64_t>(*n))) {
    return static_cast<std::uint64_t>(*n);
  }
  return fail("invalid type: " + describe(value) + ", expected a non-negative whole number");
}

Result<bool> read(const boost::json::value& value, bool*) {
  if (const auto* b = value.if_bool()) return *b;
  return fail("invalid type: " + describe(value) + ", expected a boolean");
}

Result<std::vector<std::string>> read(const boost::json::value& value, std::vector<std::string>*) {
  const auto* array = value.if_array();
  if (array == nullptr) return fail("invalid type: " + describe(value) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(array->size());
  // The first element that is not a string fails the whole sequence with that element's message.
  for (const auto& element : *array) {
    auto text = read(element, static_cast<std::string*>(nullptr));
    if (!text) return fail(text.error());
    out.push_back(std::move(text).value());
  }
  return out;
}

// Turns any exception into reply text; an exception not derived from std::exception has no message
// to show.
std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return std::string("Internal error: ") + e.what();
  } catch (...) {
    return "Internal error: unknown exception";
  }
}

}  // namespace detail

// A second add with the same name throws std::logic_error and leaves the first entry in place.
void CommandTable::add(const std::string& name, Kind kind, Handler handler) {
  auto [it, inserted] = entries_.emplace(name, Entry{kind, std::move(handler)});
  if (!inserted) throw std::logic_error("command registered twice: " + name);
}

void CommandTable::dispatch(Context& ctx, std::string_view name, const boost::json::object& args, Reply reply,
                            std::string_view window) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    // An unknown command is answered here, with the handler never called.
    reply(fail("Command " + std::string(name) + " not found"));
    return;
  }
  // The reply is moved into the handler, which is then responsible for answering.
  it->second.handler(ctx, window, args, std::move(reply));
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::optional<Kind> CommandTable::kind(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.kind;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void CommandTable::declare_event(std::string name) { events_.insert(std::move(name)); }

std::vector<std::string> CommandTable::event_names() const { return {events_.begin(), events_.end()}; }

}  // namespace dupewise::shell
