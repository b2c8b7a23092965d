#include "auth/commands.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "auth/auth.hpp"
#include "auth/credentials.hpp"
#include "auth/pkce.hpp"
#include "json/writer.hpp"

namespace dupewise::auth {

namespace {

constexpr std::string_view kAuthCallback = "auth-callback";
constexpr std::string_view kAuthError = "auth-error";
constexpr std::string_view kDeviceCodeEvent = "device-code";

Error unknown_name(std::string_view name) { return fail("Unknown credential name: " + std::string(name)); }

Error unavailable(const std::string& reason) { return fail("Credential store unavailable: " + reason); }

// The store's calls block (a keyring may wait for the user to unlock it), so they run on a thread
// of their own, one at a time, never on the runtime's workers: a waiting keyring stalls no scan and
// no HTTP completion. The thread lives as long as the command table that owns it.
class StoreThread {
 public:
  // Runs `call` on the store's thread; the awaiting task resumes on its own executor.
  template <class Call>
  runtime::Task<std::invoke_result_t<Call>> run(Call call) {
    using R = std::invoke_result_t<Call>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
        [this](auto handler, Call blocking_call) {
          // Tracked work: the runtime's join() waits for the answer of a call in progress.
          auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                          boost::asio::execution::outstanding_work.tracked);
          boost::asio::post(
              thread_, [handler = std::move(handler), blocking_call = std::move(blocking_call), work]() mutable {
                R result = blocking_call();
                boost::asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
                  std::move(handler)(std::move(result));
                });
              });
        },
        boost::asio::use_awaitable, std::move(call));
  }

 private:
  boost::asio::thread_pool thread_{1};
};

// The sign-in in progress: the verifier of its address and, for a public client, its loopback
// redirect and listener. One at a time: a new sign-in ends the listener of the previous one.
class SignInState {
 public:
  struct Pending {
    std::optional<std::string> verifier;
    std::optional<std::string> redirect_uri;
  };

  void begin(std::string verifier, std::optional<std::string> redirect_uri,
             std::shared_ptr<LoopbackListener> listener) {
    std::shared_ptr<LoopbackListener> previous;
    {
      std::lock_guard lock(mutex_);
      verifier_ = std::move(verifier);
      redirect_uri_ = std::move(redirect_uri);
      previous = std::exchange(listener_, std::move(listener));
    }
    if (previous) previous->cancel();
  }

  // The verifier and redirect, forgotten once taken (the listener has ended or goes on alone).
  Pending take() {
    std::lock_guard lock(mutex_);
    Pending pending{std::move(verifier_), std::move(redirect_uri_)};
    verifier_.reset();
    redirect_uri_.reset();
    return pending;
  }

  // Ends the waiting listener, if any. Outside the lock: the listener's end waits for its strand.
  void cancel() {
    std::shared_ptr<LoopbackListener> listener;
    {
      std::lock_guard lock(mutex_);
      listener = std::move(listener_);
      listener_.reset();
    }
    if (listener) listener->cancel();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> verifier_;
  std::optional<std::string> redirect_uri_;
  std::shared_ptr<LoopbackListener> listener_;
};

std::string auth_error_payload(std::string_view error, std::string_view description) {
  json::Writer out;
  out.begin_object().key("error").string(error).key("description").string(description).end_object();
  return out.take();
}

// What a loopback sign-in's end tells the page. The code goes only into the event, never a log.
void announce(const LoopbackOutcome& outcome, shell::Events& events, shell::Platform& platform) {
  switch (outcome.kind) {
    case LoopbackOutcome::Kind::code:
      events.emit(kAuthCallback, json::quoted(outcome.code));
      platform.bring_to_front();
      break;
    case LoopbackOutcome::Kind::error:
      events.emit(kAuthError, auth_error_payload(outcome.error, outcome.description));
      platform.bring_to_front();
      break;
    case LoopbackOutcome::Kind::timed_out:
      events.emit(kAuthError, auth_error_payload("timed_out", kSignInTimedOut));
      break;
    case LoopbackOutcome::Kind::cancelled: break;
  }
}

void add_credential_commands(shell::CommandTable& table, const std::shared_ptr<StoreThread>& store_thread,
                             const std::function<void()>& on_tokens_deleted) {
  using shell::Context;
  using shell::Required;

  table.add_async(
      "secret_get",
      [store_thread](Context& ctx, std::string name) -> runtime::Task<Result<StoredSecret>> {
        if (!is_credential_name(name)) co_return unknown_name(name);
        auto& store = ctx.platform.credential_store();
        auto stored = co_await store_thread->run([&store, &name] { return store.get(name); });
        if (!stored) co_return unavailable(stored.error());
        co_return StoredSecret{std::move(stored).value()};
      },
      Required<std::string>{"name"});

  table.add_async(
      "secret_set",
      [store_thread](Context& ctx, std::string name, std::string value) -> runtime::Task<Result<std::nullptr_t>> {
        if (!is_credential_name(name)) co_return unknown_name(name);
        auto& store = ctx.platform.credential_store();
        auto stored = co_await store_thread->run([&store, &name, &value] { return store.set(name, value); });
        if (!stored) co_return unavailable(stored.error());
        co_return nullptr;
      },
      Required<std::string>{"name"}, Required<std::string>{"value"});

  table.add_async(
      "secret_delete",
      [store_thread, on_tokens_deleted](Context& ctx, std::string name) -> runtime::Task<Result<std::nullptr_t>> {
        if (!is_credential_name(name)) co_return unknown_name(name);
        // Signing out: whatever the store answers, the tokens issued so far are no longer to be used.
        if ((name == kAccessTokenEntry || name == kRefreshTokenEntry) && on_tokens_deleted) on_tokens_deleted();
        auto& store = ctx.platform.credential_store();
        auto removed = co_await store_thread->run([&store, &name] { return store.remove(name); });
        if (!removed) co_return unavailable(removed.error());
        co_return nullptr;
      },
      Required<std::string>{"name"});
}

}  // namespace

void register_credential_commands(shell::CommandTable& table, const std::function<void()>& on_tokens_deleted) {
  add_credential_commands(table, std::make_shared<StoreThread>(), on_tokens_deleted);
}

void register_auth_commands(shell::CommandTable& table, const TokenEvents& events, const SignInLimits& limits) {
  using shell::Context;
  using shell::Required;
  // The sign-in in progress: begun by get_auth_url on the main thread, taken by exchange_code on a
  // worker, ended by cancel_sign_in, a new sign-in or its listener's end.
  auto pending = std::make_shared<SignInState>();
  auto store_thread = std::make_shared<StoreThread>();
  table.declare_event(std::string(kAuthCallback));
  table.declare_event(std::string(kAuthError));
  table.declare_event(std::string(kDeviceCodeEvent));

  table.add_sync(
      "get_auth_url",
      [pending, limits](Context& ctx, const std::string& account_type) -> Result<std::string> {
        std::string verifier = make_code_verifier();
        std::string challenge = code_challenge(verifier);
        if (!is_public_client(ctx.settings)) {
          pending->begin(std::move(verifier), std::nullopt, nullptr);
          return build_auth_url(ctx.settings, account_type, challenge);
        }
        // A second sign-in ends the first one's listener before it listens itself.
        pending->cancel();
        std::string state = make_state();
        auto listener = LoopbackListener::open(
            ctx.executor, state,
            [&events = ctx.events, &platform = ctx.platform](const LoopbackOutcome& outcome) {
              announce(outcome, events, platform);
            },
            limits.loopback);
        if (!listener) return fail("Cannot start the sign-in: " + listener.error());
        std::string redirect = (*listener)->redirect_uri();
        std::string url = build_loopback_auth_url(ctx.settings, account_type, challenge, redirect, state);
        pending->begin(std::move(verifier), std::move(redirect), std::move(listener).value());
        return url;
      },
      Required<std::string>{"accountType"});

  table.add_sync("cancel_sign_in", [pending](Context&) -> Result<std::nullptr_t> {
    pending->cancel();
    return nullptr;
  });

  table.add_async(
      "exchange_code",
      [pending, ended = events.sign_in_ended](Context& ctx, std::string code,
                                              std::string account_type) -> runtime::Task<Result<TokenResponse>> {
        // Taken before the request so that it is forgotten whatever the outcome.
        SignInState::Pending taken = pending->take();
        auto tokens = co_await exchange_code(ctx.settings, std::move(code), std::move(account_type),
                                             std::move(taken.verifier), std::move(taken.redirect_uri));
        // A new sign-in, maybe of another account: commands running now never take its tokens.
        if (tokens && ended) ended();
        co_return tokens;
      },
      Required<std::string>{"code"}, Required<std::string>{"accountType"});

  table.add_async(
      "refresh_token",
      [renewed = events.renewed](Context& ctx, std::string token,
                                 std::string account_type) -> runtime::Task<Result<TokenResponse>> {
        auto tokens = co_await refresh_token(ctx.settings, std::move(token), std::move(account_type));
        if (tokens && renewed) renewed(tokens->access_token);
        co_return tokens;
      },
      Required<std::string>{"refreshToken"}, Required<std::string>{"accountType"});

  table.add_async(
      "sign_in_device",
      [store_thread, ended = events.sign_in_ended, polling = limits.device](
          Context& ctx, std::string account_type) -> runtime::Task<Result<TokenResponse>> {
        auto& sink = ctx.events;
        auto tokens = co_await sign_in_with_device_code(
            ctx.settings, std::move(account_type),
            [&sink](const DeviceCode& code) {
              json::Writer out;
              write_json(out, code);
              sink.emit(kDeviceCodeEvent, out.take());
            },
            polling);
        if (!tokens) co_return tokens;
        if (ended) ended();
        // Kept where the desktop application keeps them. A machine without a credential store
        // still gets the tokens in the answer; the reason they were not kept goes to standard error.
        auto& store = ctx.platform.credential_store();
        const TokenResponse& issued = *tokens;
        auto kept = co_await store_thread->run([&store, &issued]() -> Status {
          if (auto set = store.set(kAccessTokenEntry, issued.access_token); !set) return set;
          if (issued.refresh_token) return store.set(kRefreshTokenEntry, *issued.refresh_token);
          return success();
        });
        if (!kept) std::fprintf(stderr, "dupewise: the tokens were not kept: %s\n", kept.error().c_str());
        co_return tokens;
      },
      Required<std::string>{"accountType"});

  add_credential_commands(table, store_thread, events.sign_in_ended);
}

}  // namespace dupewise::auth
