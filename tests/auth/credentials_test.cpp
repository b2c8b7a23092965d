/*
 * Tests the secret_get, secret_set and secret_delete commands in layers. Through the Harness with
 * a RefusingStore, it checks that bad names and arguments are refused before the store is reached,
 * that store failures are wrapped, and that deleting a token entry ends the sign-in. A
 * BlockingStore shows that calls stuck in the store do not stall other commands on the two-worker
 * runtime. KeyringTest and UnavailableStoreTest use the real SecretStore and run only under the
 * environment ctest sets up. They check round trips, the item's attributes, label and collection
 * as seen over D-Bus, the CLI across processes, and the error when no bus is reachable.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "auth/credentials.hpp"
#include "desktop/linux/secret_store.hpp"
#include "harness.hpp"
#include "support/fake_services.hpp"

namespace dupewise::auth {
namespace {

using testing::Harness;
using testing::RefusingStore;

// Only secret_set gets a value, so the same name JSON can drive all three commands. Example:
// ("secret_set", "\"a\"") gives {"name":"a","value":"v"}.
std::string args_for(std::string_view command, std::string_view name_json) {
  std::string args = R"({"name":)" + std::string(name_json);
  if (command == "secret_set") args += R"(,"value":"v")";
  return args + "}";
}

// ---- Names and errors, without a store ----------------------------------------------------------

struct RefusedCase {
  const char* command;
  const char* name_json;
  const char* error;
};

// Labels cases by command and raw name JSON, so the empty-name and trailing-space cases are
// distinguishable in output.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.command << " " << c.name_json; }

class RefusedNameTest : public ::testing::TestWithParam<RefusedCase> {
 protected:
  RefusingStore store;
  Harness harness{Settings::defaults(), store};
};

// The unknown-name cases expect an error different from the store's wrapped one, which shows the
// name is checked before any store call.
TEST_P(RefusedNameTest, AnswersWithTheErrorBeforeTouchingTheStore) {
  auto answer = harness.call(GetParam().command, args_for(GetParam().command, GetParam().name_json));
  ASSERT_FALSE(answer.ok()) << answer.value();
  EXPECT_EQ(answer.error(), GetParam().error);
}

// Names must match exactly: a different case, a trailing space, the empty name and the
// account-type name are all unknown. Known token names reach the store, and its error comes back
// behind the "Credential store unavailable: " prefix.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        RefusedCase{"secret_get", R"("onedrive_account_type")", "Unknown credential name: onedrive_account_type"},
        RefusedCase{"secret_set", R"("ONEDRIVE_ACCESS_TOKEN")", "Unknown credential name: ONEDRIVE_ACCESS_TOKEN"},
        RefusedCase{"secret_delete", R"("onedrive_refresh_token ")",
                    "Unknown credential name: onedrive_refresh_token "},
        RefusedCase{"secret_get", R"("")", "Unknown credential name: "},
        // Reaching the store gives its (refusing) error, wrapped.
        RefusedCase{"secret_get", R"("onedrive_access_token")",
                    "Credential store unavailable: not available in this test"},
        RefusedCase{"secret_set", R"("onedrive_refresh_token")",
                    "Credential store unavailable: not available in this test"},
        RefusedCase{"secret_delete", R"("onedrive_access_token")",
                    "Credential store unavailable: not available in this test"},
        // Argument errors come from the bridge.
        RefusedCase{"secret_delete", "5",
                    "invalid args `name` for command `secret_delete`: invalid type: integer `5`, expected a string"}));

// Deleting a stored token is signing out: the tokens issued so far are of an ended sign-in, even
// when the store refuses the deletion.
TEST(CredentialDeletion, EndsTheSignInForTheTokenEntriesOnly) {
  RefusingStore store;
  // Atomic because the callback may run on one of the harness runtime's worker threads.
  std::atomic<int> ended{0};
  TokenEvents events;
  events.sign_in_ended = [&ended] { ++ended; };
  Harness harness(Settings::defaults(), store, events);
  for (const char* name : {"onedrive_access_token", "onedrive_refresh_token"}) {
    EXPECT_FALSE(harness.call("secret_delete", std::string(R"({"name":")") + name + "\"}").ok());
  }
  // Each token deletion fires sign_in_ended once, even though the store refused both of them.
  EXPECT_EQ(ended.load(), 2);
  for (const char* name : {"other", "onedrive_account_type"}) {
    (void)harness.call("secret_delete", std::string(R"({"name":")") + name + "\"}");
  }
  (void)harness.call("secret_get", R"({"name":"onedrive_access_token"})");
  (void)harness.call("secret_set", R"({"name":"onedrive_access_token","value":"x"})");
  // Deleting other names, and any get or set, leaves the count at 2.
  EXPECT_EQ(ended.load(), 2);
}

TEST(CredentialArgumentsTest, SetNeedsAStringValue) {
  RefusingStore store;
  Harness harness(Settings::defaults(), store);
  // value must be present and must be a string; null is reported as a wrong type, not as a missing
  // key.
  EXPECT_EQ(harness.call("secret_set", R"({"name":"onedrive_access_token"})").error(),
            "invalid args `value` for command `secret_set`: command secret_set missing required key value");
  EXPECT_EQ(harness.call("secret_set", R"({"name":"onedrive_access_token","value":null})").error(),
            "invalid args `value` for command `secret_set`: invalid type: null, expected a string");
}

// ---- A store that blocks -----------------------------------------------------------------------

// Every call waits until release(), as a keyring waiting for the user to unlock it does.
class BlockingStore final : public shell::CredentialStore {
 public:
  // Answers "stored <name>" once released, so the test can tell which call got through.
  Result<std::optional<std::string>> get(std::string_view name) override {
    wait();
    return std::optional<std::string>("stored " + std::string(name));
  }
  Status set(std::string_view, std::string_view) override {
    wait();
    return success();
  }
  Status remove(std::string_view) override {
    wait();
    return success();
  }

  // True once `n` calls have entered the store.
  bool entered(int n, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // Waits on the condition variable that wait() notifies on entry, and returns false if fewer
    // than n calls have entered when the timeout runs out.
    return changed_.wait_for(lock, timeout, [&] { return entered_ >= n; });
  }
  // Opens the store for good: every waiting call, and every later one, passes straight through.
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    // The entry is counted and entered() is woken before blocking, so a test can see a call inside
    // the store while that call still waits.
    ++entered_;
    changed_.notify_all();
    // The predicate handles spurious wakeups and a release that happened before this call arrived.
    changed_.wait(lock, [&] { return open_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// Six unknown-name deletes, more tasks than there are workers, must finish while the store calls
// wait. If every waiting call kept a worker busy, the workers could all be taken and those tasks
// would time out.
TEST(BlockedStoreTest, CallsWaitingInTheStoreStallNoOtherTask) {
  BlockingStore store;
  Harness harness(Settings::defaults(), store);  // a runtime of two workers
  // Declared after the harness, so it is destroyed first. Without it, a failed ASSERT would leave
  // the blocked calls keeping the runtime's join waiting forever.
  struct Release {
    BlockingStore& store;
    ~Release() { store.release(); }  // before the harness joins its runtime, whatever failed
  } release{store};

  auto got = harness.start("secret_get", R"({"name":"onedrive_access_token"})");
  auto set = harness.start("secret_set", R"({"name":"onedrive_refresh_token","value":"v"})");
  // Only one entry is awaited because the second call may still be queued; the final check
  // confirms both calls entered after the release.
  ASSERT_TRUE(store.entered(1, std::chrono::seconds(10)));

  // More tasks than the runtime has workers all finish while both calls wait.
  std::vector<std::future<shell::Answer>> others;
  for (int i = 0; i < 6; ++i) others.push_back(harness.start("secret_delete", R"({"name":"other"})"));
  for (auto& other : others) {
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // An unknown name is answered without reaching the store.
    EXPECT_EQ(other.get().error(), "Unknown credential name: other");
  }
  // Zero-wait checks: both store calls must still be unfinished, so the other tasks did not wait
  // behind them.
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(set.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  store.release();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(set.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get().value(), R"("stored onedrive_access_token")");
  // A successful set answers JSON null.
  EXPECT_EQ(set.get().value(), "null");
  // A zero timeout still works, because the predicate is checked before any waiting.
  EXPECT_TRUE(store.entered(2, std::chrono::seconds(0)));
}

// ---- A real Secret Service -------------------------------------------------------------------
// Run by ctest inside with_private_keyring.sh (a private bus and keyring); skipped elsewhere so
// that the user's own keyring is never written.

class KeyringTest : public ::testing::Test {
 protected:
  // Skips unless DUPEWISE_PRIVATE_KEYRING is exactly "1". Otherwise it clears both token entries
  // so each test starts with none, which relies on deleting an absent item succeeding.
  void SetUp() override {
    const char* marker = std::getenv("DUPEWISE_PRIVATE_KEYRING");
    if (marker == nullptr || std::string_view(marker) != "1") {
      GTEST_SKIP() << "needs a private keyring: run through ctest (with_private_keyring.sh)";
    }
    for (auto name : {"onedrive_access_token", "onedrive_refresh_token"}) {
      auto cleared = harness.call("secret_delete", args_for("secret_delete", std::string("\"") + name + "\""));
      ASSERT_TRUE(cleared.ok()) << cleared.error();
    }
  }

  // Records a non-fatal failure and returns an empty string on error, so later comparisons still
  // run and report.
  std::string call_ok(std::string_view command, std::string_view args) {
    auto answer = harness.call(command, args);
    EXPECT_TRUE(answer.ok()) << command << ": " << answer.error();
    return answer ? answer.value() : "";
  }

  // Declared before the harness, which keeps a reference to it, so the store outlives the harness.
  shell::SecretStore store;
  Harness harness{Settings::defaults(), store};
};

TEST_F(KeyringTest, SetGetDeleteRoundTrip) {
  // A missing item reads as JSON null, not as an error.
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_access_token"})"), "null");
  EXPECT_EQ(call_ok("secret_set", R"({"name":"onedrive_access_token","value":"EwB4A8l6BAAU+x/y=="})"), "null");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_access_token"})"), R"("EwB4A8l6BAAU+x/y==")");
  EXPECT_EQ(call_ok("secret_delete", R"({"name":"onedrive_access_token"})"), "null");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_access_token"})"), "null");
  // Deleting what is not there succeeds.
  EXPECT_EQ(call_ok("secret_delete", R"({"name":"onedrive_access_token"})"), "null");
}

// A second set replaces the first value, and deleting one entry leaves the other in place.
TEST_F(KeyringTest, EntriesAreSeparateAndASetReplacesTheValue) {
  call_ok("secret_set", R"({"name":"onedrive_access_token","value":"access-1"})");
  call_ok("secret_set", R"({"name":"onedrive_refresh_token","value":"refresh \"1\" \u00e9"})");
  call_ok("secret_set", R"({"name":"onedrive_access_token","value":"access-2"})");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_access_token"})"), R"("access-2")");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_refresh_token"})"), "\"refresh \\\"1\\\" \xc3\xa9\"");
  call_ok("secret_delete", R"({"name":"onedrive_refresh_token"})");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_refresh_token"})"), "null");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_access_token"})"), R"("access-2")");
}

// Asks the Secret Service over D-Bus directly, as another tool would see the item.
class SecretServiceBus {
 public:
  // Opens the session bus; on failure it records the error and leaves bus_ null, which makes
  // call() return null.
  SecretServiceBus() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~SecretServiceBus() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  SecretServiceBus(const SecretServiceBus&) = delete;
  SecretServiceBus& operator=(const SecretServiceBus&) = delete;

  // Calls a method of the Secret Service and returns its reply (owned by the caller), or null.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* reply_type) {
    if (bus_ == nullptr) return nullptr;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, args,
                                    G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // On error the reply is null and the failure has already been recorded, so callers only need a
    // null check.
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

// Copies the string before releasing the reply, because a '&' format borrows the text from the
// reply. A null reply gives an empty string.
std::string take_string(GVariant* reply, const char* format) {
  if (reply == nullptr) return "";
  const gchar* text = nullptr;
  g_variant_get(reply, format, &text);
  std::string copy = text != nullptr ? text : "";
  g_variant_unref(reply);
  return copy;
}

// Searches by the same attributes another tool would use. Exactly one item, locked or unlocked,
// must match; its Label must be as shown, and its path must lie under the collection of the
// "default" alias.
TEST_F(KeyringTest, ItemsCarryTheApplicationSchemaAndALabelInTheDefaultCollection) {
  call_ok("secret_set", R"({"name":"onedrive_refresh_token","value":"r"})");
  SecretServiceBus bus;

  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "com.corvane.dupewise");
  g_variant_builder_add(&attributes, "{ss}", "name", "onedrive_refresh_token");
  GVariant* found = bus.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                             g_variant_new("(a{ss})", &attributes), "(aoao)");
  ASSERT_NE(found, nullptr);
  GVariantIter* unlocked = nullptr;
  GVariantIter* locked = nullptr;
  // The two iterators belong to the test and are freed below.
  g_variant_get(found, "(aoao)", &unlocked, &locked);
  std::vector<std::string> paths;
  const gchar* path = nullptr;
  while (g_variant_iter_next(unlocked, "&o", &path)) paths.emplace_back(path);
  while (g_variant_iter_next(locked, "&o", &path)) paths.emplace_back(path);
  g_variant_iter_free(unlocked);
  g_variant_iter_free(locked);
  g_variant_unref(found);
  // SetUp cleared both entries and only one was set, so any other count means a stray or duplicate
  // item.
  ASSERT_EQ(paths.size(), 1u);

  GVariant* reply = bus.call(paths[0].c_str(), "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), "(v)");
  ASSERT_NE(reply, nullptr);
  GVariant* value = nullptr;
  // The boxed value is a new reference and is released below.
  g_variant_get(reply, "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "Dupewise: onedrive_refresh_token");
  g_variant_unref(value);
  g_variant_unref(reply);

  std::string collection = take_string(bus.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                                "ReadAlias", g_variant_new("(s)", "default"), "(o)"),
                                       "(&o)");
  // An empty path means the alias lookup failed.
  ASSERT_FALSE(collection.empty());
  EXPECT_TRUE(paths[0].starts_with(collection + "/")) << paths[0] << " is not in " << collection;
}

// Separate CLI processes share the keyring: serve stores the refresh token, invoke reads it and
// then deletes it, and the fixture's own store then finds it gone.
TEST_F(KeyringTest, DupewiseCliServesTheSecretCommands) {
  const std::string input =
      R"({"id":1,"cmd":"secret_set","args":{"name":"onedrive_refresh_token","value":"M.C5_BAY.0.U.-x"}})"
      "\n"
      R"({"id":2,"cmd":"secret_get","args":{"name":"onedrive_access_token"}})"
      "\n";
  auto first = test_support::run_cli({"serve"}, input);
  ASSERT_EQ(first.status, 0) << first.err;
  // Answers come in completion order; both are null.
  EXPECT_NE(first.out.find(R"({"id":1,"ok":null})"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(R"({"id":2,"ok":null})"), std::string::npos) << first.out;
  // Another process reads what the first stored.
  auto second = test_support::run_cli({"invoke", "secret_get", R"({"name":"onedrive_refresh_token"})"});
  EXPECT_EQ(second.status, 0) << second.err;
  // invoke prints exactly one JSON line, ending with a newline.
  EXPECT_EQ(second.out, "{\"ok\":\"M.C5_BAY.0.U.-x\"}\n");
  auto removed = test_support::run_cli({"invoke", "secret_delete", R"({"name":"onedrive_refresh_token"})"});
  EXPECT_EQ(removed.out, "{\"ok\":null}\n");
  EXPECT_EQ(call_ok("secret_get", R"({"name":"onedrive_refresh_token"})"), "null");
}

// ---- No Secret Service -------------------------------------------------------------------------
// Run by ctest with DBUS_SESSION_BUS_ADDRESS pointing at no bus.

class UnavailableStoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs only when DBUS_SESSION_BUS_ADDRESS is exactly this value, which points at no bus.
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || std::string_view(bus) != "unix:path=/nonexistent") {
      GTEST_SKIP() << "needs DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent: run through ctest";
    }
  }
  shell::SecretStore store;
  Harness harness{Settings::defaults(), store};
};

// GLib's own description of the failure to reach the session bus.
std::string session_bus_error() {
  GError* error = nullptr;
  // The connection is released if one was made, and an empty string comes back when the bus is
  // reachable.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) g_object_unref(bus);
  if (error == nullptr) return "";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// For each of the three commands, the store's message must be GLib's own text for the failed bus
// connection, behind the common prefix.
TEST_P(UnavailableStoreTest, FailsWithTheServiceReason) {
  const std::string reason = session_bus_error();
  ASSERT_FALSE(reason.empty()) << "the session bus is reachable";
  auto answer = harness.call(GetParam(), args_for(GetParam(), R"("onedrive_access_token")"));
  ASSERT_FALSE(answer.ok()) << answer.value();
  EXPECT_EQ(answer.error(), "Credential store unavailable: " + reason);
}

INSTANTIATE_TEST_SUITE_P(Commands, UnavailableStoreTest,
                         ::testing::Values("secret_get", "secret_set", "secret_delete"));

}  // namespace
}  // namespace dupewise::auth
