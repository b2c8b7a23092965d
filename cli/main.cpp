// dupewise-cli: the command table without a window, for tests, benchmarks and scripting.
//
//   dupewise-cli serve                      JSON lines in, JSON lines out
//   dupewise-cli invoke <command> [<args>]  one request
//   dupewise-cli commands                   every command and event name, as one JSON line
//   dupewise-cli --version
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "application/application.hpp"
#include "desktop/common/url_callback.hpp"
#include "desktop/linux/desktop_dir.hpp"
#include "desktop/linux/secret_store.hpp"
#include "http/client.hpp"
#include "json/writer.hpp"

#ifndef DUPEWISE_VERSION
#define DUPEWISE_VERSION "0.0.0"
#endif

namespace {

using namespace dupewise;

// Serializes whole lines to standard output from any thread.
class LineWriter {
 public:
  void write(const std::string& line) { write_parts({line}); }
  // One line made of these parts, written one after the other (a scan's answer runs to tens of MB:
  // not copied into a line of its own first).
  void write_parts(std::initializer_list<std::string_view> parts) {
    std::lock_guard lock(mutex_);
    for (const auto part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class EventLines final : public shell::EventSink {
 public:
  explicit EventLines(LineWriter& out) : out_(out) {}
  void deliver(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::append_quoted(line, name);
    line.append(",\"payload\":").append(payload_json).append("}");
    out_.write(line);
  }

 private:
  LineWriter& out_;
};

class HeadlessPlatform final : public shell::Platform {
 public:
  void complete_splash() override {}
  void request_exit() override { exit_requested_ = true; }
  Result<std::filesystem::path> desktop_dir() override { return shell::xdg_desktop_dir(); }
  Result<std::filesystem::path> state_dir() override { return shell::xdg_state_dir(); }
  Result<std::filesystem::path> cache_dir() override { return shell::xdg_cache_dir(); }
  shell::CredentialStore& credential_store() override { return secrets_; }

  bool exit_requested() const { return exit_requested_; }

 private:
  std::atomic<bool> exit_requested_{false};
  shell::SecretStore secrets_;
};

// Counts requests whose answer has not been written yet.
class InFlight {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

std::string answer_line(const std::string* id_json, const shell::Answer& answer) {
  std::string line = "{";
  if (id_json != nullptr) line.append("\"id\":").append(*id_json).append(",");
  if (answer) {
    line.append("\"ok\":").append(answer.value());
  } else {
    line.append("\"error\":");
    json::append_quoted(line, answer.error());
  }
  line.append("}");
  return line;
}

// A successful answer is written in parts, without a copy.
void write_answer(LineWriter& out, const std::string* id_json, const shell::Answer& answer) {
  if (!answer) return out.write(answer_line(id_json, answer));
  const std::string head = id_json != nullptr ? "{\"id\":" + *id_json + ",\"ok\":" : "{\"ok\":";
  out.write_parts({head, answer.value(), "}"});
}

[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// A transport message, not a command: {"id":X,"second_launch":["<arg>",...]} hands the arguments of
// a second launch to this instance, which emits `auth-callback` for each callback URL's code, as
// the desktop does (there is no window to show). Answers null once the events are written, or an
// error when the list is not a list of texts.
shell::Answer second_launch(const shell::Events& events, const boost::json::value& arguments) {
  const auto* list = arguments.if_array();
  if (list == nullptr) return fail("\"second_launch\" must be a list of texts");
  std::vector<std::string> texts;
  for (const auto& argument : *list) {
    if (!argument.is_string()) return fail("\"second_launch\" must be a list of texts");
    texts.emplace_back(argument.get_string());
  }
  for (const auto& code : shell::codes_from_arguments(texts)) shell::emit_auth_callback(events, code);
  for (const auto& error : shell::errors_from_arguments(texts)) shell::emit_auth_error(events, error);
  return std::string("null");
}

int serve(shell::Application& app, HeadlessPlatform& platform, LineWriter& out) {
  InFlight in_flight;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    boost::system::error_code ec;
    auto request = boost::json::parse(line, ec);
    std::string id_json = "null";
    if (!ec && request.is_object()) {
      if (const auto* id = request.get_object().if_contains("id")) id_json = boost::json::serialize(*id);
    }
    const boost::json::object* object = (!ec) ? request.if_object() : nullptr;
    if (const auto* launch = object != nullptr ? object->if_contains("second_launch") : nullptr) {
      out.write(answer_line(&id_json, second_launch(app.events(), *launch)));
      continue;
    }
    const boost::json::value* cmd = object != nullptr ? object->if_contains("cmd") : nullptr;
    if (object == nullptr || cmd == nullptr || !cmd->is_string()) {
      std::string reason =
          ec ? "request is not valid JSON: " + ec.message() : "request must be a JSON object with a string \"cmd\"";
      out.write(answer_line(&id_json, fail(reason)));
      continue;
    }
    boost::json::object args;
    if (const auto* given = object->if_contains("args"); given != nullptr && !given->is_null()) {
      if (!given->is_object()) {
        out.write(answer_line(&id_json, fail("request \"args\" must be a JSON object")));
        continue;
      }
      args = given->get_object();
    }
    in_flight.begin();
    app.dispatch(cmd->get_string(), args, [&out, &in_flight, id_json](const shell::Answer& answer) {
      write_answer(out, &id_json, answer);
      in_flight.end();
    });
    if (platform.exit_requested()) exit_now(0);
  }
  in_flight.wait_idle();
  return 0;
}

int invoke(shell::Application& app, HeadlessPlatform& platform, LineWriter& out, const std::string& name,
           const std::string& args_text) {
  boost::system::error_code ec;
  auto args = boost::json::parse(args_text, ec);
  if (ec || !args.is_object()) {
    std::fprintf(stderr, "dupewise-cli: arguments must be a JSON object\n");
    return 2;
  }
  std::mutex mutex;
  std::condition_variable done;
  std::optional<shell::Answer> answer;
  app.dispatch(name, args.get_object(), [&](shell::Answer a) {
    std::lock_guard lock(mutex);
    answer = std::move(a);
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answer.has_value(); });
  write_answer(out, nullptr, *answer);
  if (platform.exit_requested()) exit_now(0);
  return answer->ok() ? 0 : 1;
}

// One line: every command name a page may call and every event name it may hear, sorted.
int list_commands(LineWriter& out) {
  const shell::CommandTable table = shell::build_command_table();
  json::Writer writer;
  writer.begin_object();
  writer.key("commands").begin_array();
  for (const auto& name : table.names()) writer.string(name);
  writer.end_array();
  writer.key("events").begin_array();
  for (const auto& name : table.event_names()) writer.string(name);
  writer.end_array();
  writer.end_object();
  out.write(writer.take());
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: dupewise-cli serve\n"
               "       dupewise-cli invoke <command> [<json-args>]\n"
               "       dupewise-cli commands\n"
               "       dupewise-cli --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "--version" && argc == 2) {
    std::printf("dupewise-cli %s\n", DUPEWISE_VERSION);
    return 0;
  }
  if (mode == "commands") {
    if (argc != 2) return usage();
    LineWriter out;
    return list_commands(out);
  }
  if (mode != "serve" && mode != "invoke") return usage();
  if (mode == "serve" && argc != 2) return usage();
  if (mode == "invoke" && (argc < 3 || argc > 4)) return usage();

  auto settings = Settings::from_environment();
  if (!settings) {
    std::fprintf(stderr, "dupewise-cli: %s\n", settings.error().c_str());
    return 2;
  }
  http::global_init();
  HeadlessPlatform platform;
  LineWriter out;
  int status = 0;
  {
    shell::Application app(std::move(settings).value(), platform);
    app.events().add_sink(std::make_shared<EventLines>(out));
    if (mode == "serve") {
      status = serve(app, platform, out);
    } else {
      status = invoke(app, platform, out, argv[2], argc == 4 ? argv[3] : "{}");
    }
    // Background work that outlives its command (none should) is abandoned, as in the window.
    exit_now(status);
  }
}
