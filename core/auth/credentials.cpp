#include "auth/credentials.hpp"

#include "bridge/bridge.hpp"

namespace dupewise::auth {

namespace {

Error unknown_name(std::string_view name) { return fail("Unknown credential name: " + std::string(name)); }

Error unavailable(const std::string& reason) { return fail("Credential store unavailable: " + reason); }

}  // namespace

bool is_credential_name(std::string_view name) { return name == kAccessTokenEntry || name == kRefreshTokenEntry; }

void write_json(json::Writer& out, const StoredSecret& secret) { out.string_or_null(secret.value); }

void register_credential_commands(shell::CommandTable& table) {
  using shell::Context;
  using shell::Required;

  table.add_async(
      "secret_get",
      [](Context& ctx, std::string name) -> runtime::Task<Result<StoredSecret>> {
        if (!is_credential_name(name)) co_return unknown_name(name);
        auto stored = ctx.platform.credential_store().get(name);
        if (!stored) co_return unavailable(stored.error());
        co_return StoredSecret{std::move(stored).value()};
      },
      Required<std::string>{"name"});

  table.add_async(
      "secret_set",
      [](Context& ctx, std::string name, std::string value) -> runtime::Task<Result<std::nullptr_t>> {
        if (!is_credential_name(name)) co_return unknown_name(name);
        auto stored = ctx.platform.credential_store().set(name, value);
        if (!stored) co_return unavailable(stored.error());
        co_return nullptr;
      },
      Required<std::string>{"name"}, Required<std::string>{"value"});

  table.add_async(
      "secret_delete",
      [](Context& ctx, std::string name) -> runtime::Task<Result<std::nullptr_t>> {
        if (!is_credential_name(name)) co_return unknown_name(name);
        auto removed = ctx.platform.credential_store().remove(name);
        if (!removed) co_return unavailable(removed.error());
        co_return nullptr;
      },
      Required<std::string>{"name"});
}

}  // namespace dupewise::auth
