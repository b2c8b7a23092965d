#include "auth/commands.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "auth/auth.hpp"
#include "auth/credentials.hpp"
#include "auth/pkce.hpp"

namespace dupewise::auth {

namespace {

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

}  // namespace

void register_credential_commands(shell::CommandTable& table, const std::function<void()>& on_tokens_deleted) {
  using shell::Context;
  using shell::Required;
  auto store_thread = std::make_shared<StoreThread>();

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

void register_auth_commands(shell::CommandTable& table, const TokenEvents& events) {
  using shell::Context;
  using shell::Required;
  // The verifier of the sign-in in progress: made by get_auth_url on the main thread, taken by
  // exchange_code on a worker.
  auto pending = std::make_shared<PendingVerifier>();

  table.add_sync(
      "get_auth_url",
      [pending](Context& ctx, const std::string& account_type) -> Result<std::string> {
        std::string verifier = make_code_verifier();
        std::string challenge = code_challenge(verifier);
        pending->put(std::move(verifier));
        return build_auth_url(ctx.settings, account_type, challenge);
      },
      Required<std::string>{"accountType"});

  table.add_async(
      "exchange_code",
      [pending, ended = events.sign_in_ended](Context& ctx, std::string code,
                                              std::string account_type) -> runtime::Task<Result<TokenResponse>> {
        // Taken before the request so that it is forgotten whatever the outcome.
        std::optional<std::string> verifier = pending->take();
        auto tokens =
            co_await exchange_code(ctx.settings, std::move(code), std::move(account_type), std::move(verifier));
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

  register_credential_commands(table, events.sign_in_ended);
}

}  // namespace dupewise::auth
