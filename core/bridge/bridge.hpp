// The command bridge: a table of named commands with typed arguments, and their dispatch. The
// bridge does not know its transport: the window and dupewise-cli both hand it a command name, a
// JSON object of arguments and a reply callback.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/platform.hpp"
#include "json/writer.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/settings.hpp"

namespace dupewise::shell {

// What a command body may receive besides its arguments. The page never sends these.
struct Context {
  const Settings& settings;
  Events& events;
  Platform& platform;
  runtime::Executor executor;
};

// The serialized JSON result, or the error text.
using Answer = Result<std::string>;
// Called exactly once per request, possibly from another thread.
using Reply = std::function<void(Answer)>;

// ---- Argument declarations -----------------------------------------------------------------

template <class T>
struct Required {
  std::string_view key;
  using type = T;
};

// Absent or null: no value.
template <class T>
struct Optional {
  std::string_view key;
  using type = std::optional<T>;
};

namespace detail {

// serde-style description of an unexpected value: `integer `5``, `string "x"`, `sequence`...
std::string describe(const boost::json::value& value);
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

Result<std::string> read(const boost::json::value& value, std::string*);
Result<std::uint64_t> read(const boost::json::value& value, std::uint64_t*);
Result<bool> read(const boost::json::value& value, bool*);
Result<std::vector<std::string>> read(const boost::json::value& value, std::vector<std::string>*);

template <class T>
Result<T> read_arg(std::string_view command, const boost::json::object& args, Required<T> arg) {
  const auto* found = args.if_contains(arg.key);
  if (found == nullptr) {
    return fail(invalid_args(command, arg.key,
                             "command " + std::string(command) + " missing required key " + std::string(arg.key)));
  }
  auto value = read(*found, static_cast<T*>(nullptr));
  if (!value) return fail(invalid_args(command, arg.key, value.error()));
  return std::move(value).value();
}

template <class T>
Result<std::optional<T>> read_arg(std::string_view command, const boost::json::object& args, Optional<T> arg) {
  const auto* found = args.if_contains(arg.key);
  if (found == nullptr || found->is_null()) return std::optional<T>{};
  auto value = read(*found, static_cast<T*>(nullptr));
  if (!value) return fail(invalid_args(command, arg.key, value.error()));
  return std::optional<T>(std::move(value).value());
}

// Reads every argument in declaration order; the first failure wins.
template <class... Args>
Result<std::tuple<typename Args::type...>> read_args(std::string_view command, const boost::json::object& object,
                                                     const std::tuple<Args...>& decls) {
  std::optional<Error> error;
  auto one = [&]<class A>(const A& decl) -> typename A::type {
    if (error) return {};
    auto value = read_arg(command, object, decl);
    if (!value) {
      error = Error{value.error()};
      return {};
    }
    return std::move(value).value();
  };
  // Braced initialisation evaluates left to right.
  auto values = std::apply([&](const auto&... d) { return std::tuple<typename Args::type...>{one(d)...}; }, decls);
  if (error) return *error;
  return values;
}

// ---- Result serialization ------------------------------------------------------------------

inline void write_json(json::Writer& out, std::nullptr_t) { out.null(); }
inline void write_json(json::Writer& out, const std::string& text) { out.string(text); }
template <class T>
void write_json(json::Writer& out, const std::vector<T>& items);

template <class T>
std::string serialize(const T& value) {
  json::Writer out;
  write_json(out, value);
  return out.take();
}

template <class T>
void write_json(json::Writer& out, const std::vector<T>& items) {
  out.begin_array();
  for (const auto& item : items) write_json(out, item);
  out.end_array();
}

// A value that holds its JSON text already (a scan's result runs to tens of MB) gives it up
// instead of being written out again.
template <class T>
concept HoldsJson = requires(T value) {
  { std::move(value).take_json() } -> std::same_as<std::string>;
};

template <class T>
Answer to_answer(Result<T>&& result) {
  if (!result) return fail(result.error());
  if constexpr (HoldsJson<T>) {
    return std::move(result.value()).take_json();
  } else {
    return serialize(result.value());
  }
}

std::string exception_text(std::exception_ptr error);

}  // namespace detail

// ---- The table -----------------------------------------------------------------------------

enum class Kind { sync, async };

class CommandTable {
 public:
  using Handler = std::function<void(Context&, std::string_view window, const boost::json::object&, Reply)>;

  // Body: Result<R>(Context&, Args::type...). Runs on the dispatching thread.
  template <class Body, class... Args>
  void add_sync(std::string name, Body body, Args... args) {
    add_window_operation(
        std::move(name),
        [body = std::move(body)](Context& ctx, std::string_view, auto&&... values) {
          return body(ctx, std::forward<decltype(values)>(values)...);
        },
        args...);
  }

  // A sync command that acts on the window whose page sent it. Body:
  // Result<R>(Context&, std::string_view window, Args::type...). The window is the label the
  // transport passes to dispatch (empty without windows).
  template <class Body, class... Args>
  void add_window_operation(std::string name, Body body, Args... args) {
    add(name, Kind::sync,
        [name, body = std::move(body), decls = std::tuple<Args...>(args...)](
            Context& ctx, std::string_view window, const boost::json::object& object, const Reply& reply) {
          auto values = detail::read_args(name, object, decls);
          if (!values) return reply(fail(values.error()));
          Answer answer = fail("");
          try {
            answer = detail::to_answer(
                std::apply([&](auto&&... v) { return body(ctx, window, std::move(v)...); }, std::move(values).value()));
          } catch (...) {
            answer = fail(detail::exception_text(std::current_exception()));
          }
          // Outside the try: a reply that throws is not answered a second time; its exception
          // reaches the caller of dispatch.
          reply(std::move(answer));
        });
  }

  // Body: Task<Result<R>>(Context&, Args::type...). Runs as a task on the runtime; the arguments
  // are read at the start of the task.
  template <class Body, class... Args>
  void add_async(std::string name, Body body, Args... args) {
    add(name, Kind::async,
        [name, body = std::move(body), decls = std::tuple<Args...>(args...)](
            Context& ctx, std::string_view, const boost::json::object& object, Reply reply) {
          boost::asio::co_spawn(ctx.executor, run_async(name, body, decls, ctx, object, std::move(reply)),
                                boost::asio::detached);
        });
  }

  // Like add_async, but the arguments are read as the command is dispatched, and `on_start(ctx)`
  // runs on the dispatching thread once they are valid, before the task starts.
  template <class OnStart, class Body, class... Args>
  void add_async_started(std::string name, OnStart on_start, Body body, Args... args) {
    add(name, Kind::async,
        [name, on_start = std::move(on_start), body = std::move(body), decls = std::tuple<Args...>(args...)](
            Context& ctx, std::string_view, const boost::json::object& object, Reply reply) {
          auto values = detail::read_args(name, object, decls);
          if (!values) return reply(fail(values.error()));
          on_start(ctx);
          boost::asio::co_spawn(ctx.executor, run_started(body, ctx, std::move(values).value(), std::move(reply)),
                                boost::asio::detached);
        });
  }

  // Looks the command up and runs it; `reply` is called exactly once. A sync command has
  // answered when this returns. `window` labels the window whose page sent the command (empty
  // where there are no windows); only window operations read it.
  void dispatch(Context& ctx, std::string_view name, const boost::json::object& args, Reply reply,
                std::string_view window = {}) const;

  bool contains(std::string_view name) const;
  std::optional<Kind> kind(std::string_view name) const;
  // Every command name, sorted.
  std::vector<std::string> names() const;

  // The events the registered modules emit, declared beside their commands so that one list
  // names everything a page may call or hear.
  void declare_event(std::string name);
  // Every declared event name, sorted.
  std::vector<std::string> event_names() const;

 private:
  template <class Body, class... Args>
  static runtime::Task<void> run_async(std::string name, Body body, std::tuple<Args...> decls, Context& ctx,
                                       boost::json::object object, Reply reply) {
    Answer answer = fail("");
    try {
      auto values = detail::read_args(name, object, decls);
      if (!values) {
        answer = fail(values.error());
      } else {
        auto result =
            co_await std::apply([&](auto&&... v) { return body(ctx, std::move(v)...); }, std::move(values).value());
        answer = detail::to_answer(std::move(result));
      }
    } catch (...) {
      answer = fail(detail::exception_text(std::current_exception()));
    }
    reply(std::move(answer));
  }

  template <class Body, class Values>
  static runtime::Task<void> run_started(Body body, Context& ctx, Values values, Reply reply) {
    Answer answer = fail("");
    try {
      auto result = co_await std::apply([&](auto&&... v) { return body(ctx, std::move(v)...); }, std::move(values));
      answer = detail::to_answer(std::move(result));
    } catch (...) {
      answer = fail(detail::exception_text(std::current_exception()));
    }
    reply(std::move(answer));
  }

  struct Entry {
    Kind kind;
    Handler handler;
  };
  void add(const std::string& name, Kind kind, Handler handler);
  std::map<std::string, Entry, std::less<>> entries_;
  std::set<std::string, std::less<>> events_;
};

}  // namespace dupewise::shell
