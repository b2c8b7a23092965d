// The transfer engine: one thread per process owns a curl multi handle and every easy handle.
// Other threads hand it commands through a locked queue and wake it with curl_multi_wakeup.
#include "http/client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

namespace dupewise::http {

struct Client::Impl {
  explicit Impl(Limits l) : limits(l) {
    share = curl_share_init();
    if (share != nullptr) {
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
  }
  ~Impl() {
    // Runs on the engine thread once the client has been used (see ~Client), after every easy
    // handle that referred to the share has been cleaned up.
    if (share != nullptr) curl_share_cleanup(share);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Limits limits;
  // The client's own connection and DNS cache; touched only by the engine thread once in use.
  CURLSH* share = nullptr;
  std::atomic<bool> used{false};
};

namespace {

using Handler = boost::asio::any_completion_handler<void(Result<Response>)>;

// The awaiting side of one request: its handler and a work-tracking copy of the handler's
// executor, so that e.g. thread_pool::join() waits for the answer.
class Completion {
 public:
  explicit Completion(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::prefer(
            // A handler without an executor of its own runs on the system pool, never inline here.
            boost::asio::get_associated_executor(
                handler_, boost::asio::require(boost::asio::system_executor(), boost::asio::execution::blocking.never)),
            boost::asio::execution::outstanding_work.tracked)) {}

  boost::asio::cancellation_slot slot() const { return boost::asio::get_associated_cancellation_slot(handler_); }

  // Hands the handler to its executor. The engine thread is never inside that executor, so even
  // one that may block runs the handler elsewhere.
  void complete(Result<Response> result) && {
    auto executor = work_;
    // The work guard travels with the handler: the executor has work until the handler has run.
    executor.execute([handler = std::move(handler_), result = std::move(result), work = std::move(work_)]() mutable {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(result));
    });
  }

 private:
  Handler handler_;
  boost::asio::any_completion_executor work_;
};

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The bearer token never appears in a text this client produces. curl does not put it into its
// messages; this is the second line of defence (a token shorter than 8 characters would only
// mangle ordinary words).
std::string redact(std::string text, const std::optional<std::string>& token) {
  if (!token || token->size() < 8) return text;
  for (auto at = text.find(*token); at != std::string::npos; at = text.find(*token, at)) {
    text.replace(at, token->size(), "[redacted]");
  }
  return text;
}

// Objects that must outlive the process's exit sequence: their destructors would touch executors or
// curl handles that may already be gone. They stay reachable so leak checkers do not report them.
void keep_forever(std::shared_ptr<void> object) {
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(object));
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The easy handle goes first: it hands its connection back to the owner's share.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  std::uint64_t id = 0;
  std::shared_ptr<Client::Impl> owner;
  Request request;
  std::optional<Completion> completion;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Response response;
  bool response_started = false;
  bool headers_done = false;
  bool body_too_long = false;
  bool sink_stopped = false;

  Result<Response> failure(std::string_view what) const {
    std::string text = response_started ? "error reading response: " : "error sending request: ";
    text += what;
    return fail(redact(one_line(std::move(text)), request.bearer_token));
  }

  Result<Response> failure(CURLcode code) const {
    if (body_too_long) return failure(std::string_view("the response body is longer than the client accepts"));
    if (sink_stopped) return failure(std::string_view("the receiver stopped the transfer"));
    std::string what = curl_easy_strerror(code);
    const auto detail = trim(error);
    if (!detail.empty() && detail != what) {
      what += " (";
      what += detail;
      what += ")";
    }
    return failure(what);
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request.body_sink) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
      transfer->response.status = status;
      if (!transfer->request.body_sink(transfer->response, std::string_view(data, size * count))) {
        transfer->sink_stopped = true;
        return 0;  // ends the transfer with a write error
      }
      return size * count;
    }
  }
  if (transfer->response.body.size() + size * count > transfer->owner->limits.max_body_bytes) {
    transfer->body_too_long = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->response.body.append(data, size * count);
  return size * count;
}

// Called once per header line, for every response of the transfer (1xx answers, the final one): a
// status line starts a new set, so only the final response's headers remain.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  auto& headers = transfer->response.headers;
  if (line.starts_with("HTTP/")) {
    headers.clear();
    transfer->response_started = true;
    transfer->headers_done = false;
    return length;
  }
  if (transfer->headers_done) return length;  // trailers
  if (trim(line).empty()) {
    transfer->headers_done = true;
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // obsolete line folding
    if (!headers.empty()) {
      auto& value = headers.back().second;
      if (!value.empty()) value += ' ';
      value += trim(line);
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return length;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct Start {
  std::unique_ptr<Transfer> transfer;
};
struct Cancel {
  std::uint64_t id;
};
struct Close {
  std::shared_ptr<Client::Impl> client;
};
using Command = std::variant<Start, Cancel, Close>;

class Engine {
 public:
  static Engine& instance() {
    static Engine engine;
    return engine;
  }
  // True once the process-wide engine has been destroyed at exit.
  static bool gone() { return gone_.load(); }

  std::uint64_t next_id() { return ++last_id_; }

  void submit(Command command) {
    if (multi_ == nullptr) {
      // curl could not set up (out of memory): requests fail, from a thread of the system pool so
      // that the handler does not run inside the call that started the request.
      if (auto* start = std::get_if<Start>(&command)) {
        std::shared_ptr<Transfer> transfer = std::move(start->transfer);
        auto executor = boost::asio::require(boost::asio::system_executor(), boost::asio::execution::blocking.never);
        executor.execute([transfer] {
          auto result = transfer->failure("the transfer engine could not start");
          std::move(*transfer->completion).complete(std::move(result));
        });
      }
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stop_) {  // the process is exiting: nothing runs any more
        keep_forever(std::make_shared<Command>(std::move(command)));
        return;
      }
      queue_.push_back(std::move(command));
      // Under the lock: the engine cleans the multi handle up only after it has seen stop_.
      curl_multi_wakeup(multi_);
    }
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

 private:
  Engine() {
    global_init();
    multi_ = curl_multi_init();
    if (multi_ != nullptr) thread_ = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    if (multi_ != nullptr) {
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    gone_ = true;
  }

  void run() {
    for (;;) {
      std::vector<Command> batch;
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
        batch.swap(queue_);
      }
      for (auto& command : batch) {
        std::visit([this](auto& c) { handle(c); }, command);
      }
      batch.clear();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
    abandon();
  }

  // At process exit: transfers still in flight are dropped without completing them. Their
  // handlers are kept, not destroyed: the executors they belong to may already be gone.
  void abandon() {
    std::vector<Command> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(queue_);
    }
    for (auto& command : rest) {
      if (auto* start = std::get_if<Start>(&command)) keep_forever(std::move(start->transfer));
    }
    if (active_.empty()) {
      curl_multi_cleanup(multi_);
      return;
    }
    for (auto& [easy, transfer] : active_) {
      curl_multi_remove_handle(multi_, easy);
      keep_forever(std::move(transfer));
    }
    active_.clear();
    keep_forever(std::shared_ptr<void>(multi_, [](void*) {}));
  }

  void handle(Start& start) {
    auto& transfer = *start.transfer;
    if (auto status = prepare(transfer); !status) {
      std::move(*transfer.completion).complete(fail(status.error()));
      return;
    }
    if (curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
      std::move(*transfer.completion).complete(transfer.failure("could not start the transfer"));
      return;
    }
    active_.emplace(transfer.easy, std::move(start.transfer));
  }

  void handle(const Cancel& cancel) {
    for (auto it = active_.begin(); it != active_.end(); ++it) {
      if (it->second->id == cancel.id) {
        drop(it, "the request was cancelled");
        return;
      }
    }
  }

  void handle(Close& close) {
    for (auto it = active_.begin(); it != active_.end();) {
      if (it->second->owner == close.client) {
        it = drop(it, "the client was closed before the answer arrived");
      } else {
        ++it;
      }
    }
    close.client.reset();  // the last reference: the share is cleaned up here, on this thread
  }

  using Active = std::unordered_map<CURL*, std::unique_ptr<Transfer>>;

  Active::iterator drop(Active::iterator it, std::string_view why) {
    auto transfer = std::move(it->second);
    curl_multi_remove_handle(multi_, transfer->easy);
    auto next = active_.erase(it);
    auto result = transfer->failure(why);
    std::move(*transfer->completion).complete(std::move(result));
    return next;
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    auto transfer = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    if (code != CURLE_OK) {
      auto result = transfer->failure(code);
      std::move(*transfer->completion).complete(std::move(result));
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer->response.status = status;
    Result<Response> result = std::move(transfer->response);
    std::move(*transfer->completion).complete(std::move(result));
  }

  static Status prepare(Transfer& transfer) {
    const auto& request = transfer.request;
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
        return fail("error building request: invalid header \"" + one_line(name) + "\"");
      }
    }
    CURL* easy = transfer.easy = curl_easy_init();
    if (easy == nullptr) return fail("error building request: out of memory");

    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    set(CURLOPT_ERRORBUFFER, transfer.error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PATH_AS_IS, 1L);  // an id travels as the one segment it was encoded into
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is the answer, never followed: following it would re-send a form body with its
    // secrets, or a DELETE, to wherever the Location header points.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_USERAGENT, user_agent().data());  // a header of the request's own replaces it
    set(CURLOPT_SHARE, transfer.owner->share);
    const auto& limits = transfer.owner->limits;
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(limits.connect_timeout).count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (request.bearer_token) {
      // curl's own bearer authentication (not a raw header), so that curl treats it as a credential.
      set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BEARER));
      set(CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
    }
    switch (request.method) {
      case Method::get: set(CURLOPT_HTTPGET, 1L); break;
      case Method::post:
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
        break;
      case Method::del:
        set(CURLOPT_CUSTOMREQUEST, "DELETE");
        set(CURLOPT_NOBODY, 0L);
        break;
    }
    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      curl_slist* appended = curl_slist_append(transfer.header_list, line.c_str());
      if (appended == nullptr) return fail("error building request: out of memory");
      transfer.header_list = appended;
    }
    if (transfer.header_list != nullptr) set(CURLOPT_HTTPHEADER, transfer.header_list);
    if (!ok) return fail("error building request: the request could not be set up");
    return success();
  }

  static inline std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> last_id_{0};
  std::mutex mutex_;
  std::vector<Command> queue_;
  bool stop_ = false;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  Active active_;  // engine thread only
};

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view user_agent() {
  static constexpr char kUserAgent[] = "ISV|Corvane|Dupewise/" DUPEWISE_VERSION;
  return kUserAgent;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

Client::Client(Limits limits) : impl_(std::make_shared<Impl>(limits)) {}

Client::~Client() {
  if (!impl_->used.load()) return;  // no transfer ever referred to the share
  if (Engine::gone()) {
    // Process exit: the engine thread has stopped; the share may still hold abandoned transfers.
    keep_forever(std::move(impl_));
    return;
  }
  // Transfers still running are cancelled, and the share is released on the engine thread.
  Engine::instance().submit(Close{std::move(impl_)});
}

void Client::start(std::shared_ptr<Impl> impl, Request request, Handler handler) {
  if (Engine::gone()) {
    // A send during the process's exit sequence is abandoned like those in flight.
    keep_forever(std::make_shared<Handler>(std::move(handler)));
    return;
  }
  auto& engine = Engine::instance();
  impl->used = true;
  auto transfer = std::make_unique<Transfer>();
  transfer->id = engine.next_id();
  transfer->owner = std::move(impl);
  transfer->request = std::move(request);
  transfer->completion.emplace(std::move(handler));
  if (auto slot = transfer->completion->slot(); slot.is_connected()) {
    slot.assign([id = transfer->id](boost::asio::cancellation_type type) {
      if (type != boost::asio::cancellation_type::none && !Engine::gone()) Engine::instance().submit(Cancel{id});
    });
  }
  engine.submit(Start{std::move(transfer)});
}

runtime::Task<Result<Response>> Client::send(Request request) {
  co_return co_await async_send(std::move(request), boost::asio::use_awaitable);
}

}  // namespace dupewise::http
