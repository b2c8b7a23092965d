// Which service addresses the settings accept: https anywhere, plain http only to a host that is
// the loopback interface without asking a resolver. The user's settings file, below the
// environment.
#include "runtime/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/fake_services.hpp"

namespace dupewise {
namespace {

// One address and whether is_allowed_service_url must accept it.
struct AddressCase {
  const char* url;
  bool allowed;
};

// gtest finds this overload by argument lookup and uses it to show a case in failure output,
// printing only the quoted address.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class LoopbackRuleTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LoopbackRuleTest, AcceptsPlainHttpOnlyToALiteralLoopbackAddress) {
  EXPECT_EQ(is_allowed_service_url(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LoopbackRuleTest,
    ::testing::Values(
        // Loopback, written as an address or as "localhost".
        AddressCase{"http://127.0.0.1:8080/v1.0", true}, AddressCase{"http://127.0.0.1", true},
        AddressCase{"http://127.255.255.255/", true}, AddressCase{"http://127.1.2.3:9", true},
        AddressCase{"http://localhost:5000", true}, AddressCase{"http://[::1]:9/v1.0", true},
        AddressCase{"http://[0:0:0:0:0:0:0:1]/", true},
        // Texts a resolver would be asked about, or that name another address.
        AddressCase{"http://127.0.0.256/v1.0", false}, AddressCase{"http://127.999999999/", false},
        AddressCase{"http://127.1/", false}, AddressCase{"http://127.0.1/", false},
        AddressCase{"http://127.0.0.01/", false}, AddressCase{"http://0177.0.0.1/", false},
        AddressCase{"http://0x7f.0.0.1/", false}, AddressCase{"http://2130706433/", false},
        AddressCase{"http://127.0.0.1./", false}, AddressCase{"http://127.0.0.1.evil.com/v1.0", false},
        AddressCase{"http://127.0.0.1.nip.io/", false}, AddressCase{"http://128.0.0.1/", false},
        AddressCase{"http://126.255.255.255/", false}, AddressCase{"http://0.0.0.0/", false},
        AddressCase{"http://10.0.0.1/", false}, AddressCase{"http://localhost./", false},
        AddressCase{"http://localhost.evil.com", false}, AddressCase{"http://evil.localhost/", false},
        AddressCase{"http://LOCALHOST/", false}, AddressCase{"http://localhos%74/", false},
        AddressCase{"http://127%2E0%2E0%2E1/", false}, AddressCase{"http://[::]/", false},
        AddressCase{"http://[::2]/", false}, AddressCase{"http://[::ffff:127.0.0.1]/", false},
        AddressCase{"http://[v1.fe]/", false}, AddressCase{"http:///v1.0", false},
        // https goes anywhere; other schemes and forms nowhere.
        AddressCase{"https://graph.microsoft.com/v1.0", true}, AddressCase{"https://127.0.0.256/", true},
        AddressCase{"ftp://127.0.0.1", false}, AddressCase{"http://user@127.0.0.1/", false},
        AddressCase{"http://127.0.0.1/?x=1", false}, AddressCase{"127.0.0.1:80", false}, AddressCase{"", false}));

// Neither address here ends in a slash, so the expected message can repeat the address exactly as
// it was given.
TEST(LoopbackRuleCliTest, RefusesAnAddressThatWouldReachAResolver) {
  // The message shows the address without its trailing slash, as the settings keep it.
  for (const char* url : {"http://127.0.0.256/v1.0", "http://127.999999999"}) {
    auto run = test_support::run_cli({"invoke", "get_drive_info", R"({"token":"t"})"}, {},
                                     {{"DUPEWISE_GRAPH_URL", url}, {"no_proxy", "*"}});
    // Exit status 2 with nothing on standard output: the CLI stops on the bad setting before
    // running the command.
    EXPECT_EQ(run.status, 2) << url;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("dupewise-cli: DUPEWISE_GRAPH_URL must be an https address, or http to a "
                                   "loopback host (got \"") +
                           url + "\")\n");
  }
}

}  // namespace
}  // namespace dupewise

namespace dupewise {
namespace {

// ---- The settings file ------------------------------------------------------------------------

class SettingsFileTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so tests running in parallel or side
  // by side do not share a folder. The leading remove_all clears anything left by an earlier run
  // that stopped before TearDown.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dupewise-settings-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "dupewise");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The mode is set after writing so that the file ends up with exactly the given permissions. The
  // return value is the file's path, ready for read_settings_file.
  std::string write(const std::string& text, std::filesystem::perms mode) {
    const auto path = dir_ / "dupewise" / "settings.ini";
    std::ofstream(path) << text;
    std::filesystem::permissions(path, mode);
    return path.string();
  }

  std::filesystem::path dir_;
};

// kOwnerOnly is 0600, and kWorldReadable adds group and others read, giving 0644.
constexpr auto kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
constexpr auto kWorldReadable = kOwnerOnly | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

TEST(SettingsFileParseTest, ReadsNamesAndValuesSkippingCommentsAndBlankLines) {
  // The expected map shows several rules. Space around the name and value is trimmed, including a
  // trailing \r. Surrounding double quotes are removed. The value is split at the first '=' only.
  // '#' and ';' lines and blank lines are skipped. A last line without a newline is still read,
  // and an empty value is kept as "".
  auto values = parse_settings_file(
      "# Microsoft app\n"
      "\n"
      "  DUPEWISE_CLIENT_ID = 11111111-2222-3333-4444-555555555555  \r\n"
      "; the callback page\n"
      "DUPEWISE_REDIRECT_URI=\"https://example.com/cb?x=a=b\"\n"
      "DUPEWISE_GEO_URL=",
      "settings.ini");
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(*values, (std::map<std::string, std::string>{{"DUPEWISE_CLIENT_ID", "11111111-2222-3333-4444-555555555555"},
                                                         {"DUPEWISE_REDIRECT_URI", "https://example.com/cb?x=a=b"},
                                                         {"DUPEWISE_GEO_URL", ""}}));
}

TEST(SettingsFileParseTest, TheLastOfARepeatedNameWins) {
  auto values = parse_settings_file("DUPEWISE_CLIENT_ID=a\nDUPEWISE_CLIENT_ID=b\n", "f");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at("DUPEWISE_CLIENT_ID"), "b");
}

TEST(SettingsFileParseTest, AnUnknownNameFailsWithTheLineButNotTheValue) {
  auto values = parse_settings_file("DUPEWISE_CLIENT_ID=a\n\nDUPEWISE_CLIENT_SECRT=hunter2\n", "/x/settings.ini");
  ASSERT_FALSE(values);
  EXPECT_NE(values.error().find("/x/settings.ini, line 3: unknown setting \"DUPEWISE_CLIENT_SECRT\""),
            std::string::npos)
      << values.error();
  EXPECT_EQ(values.error().find("hunter2"), std::string::npos);
}

TEST(SettingsFileParseTest, ALineWithoutAnEqualsSignFailsWithoutShowingIt) {
  auto values = parse_settings_file("DUPEWISE_CLIENT_ID=a\nhunter2\n", "settings.ini");
  ASSERT_FALSE(values);
  // The whole message is compared, proving that the offending line's text is not in it.
  EXPECT_EQ(values.error(), "settings.ini, line 2: expected NAME=VALUE");
}

TEST(SettingsFilePathTest, FollowsXdgConfigHomeThenHome) {
  // XDG_CONFIG_HOME is used only when it is an absolute path; a relative value falls back to
  // HOME/.config. With neither set, the result is an empty string.
  EXPECT_EQ(settings_file_path("/c", "/h"), "/c/dupewise/settings.ini");
  EXPECT_EQ(settings_file_path("relative", "/h"), "/h/.config/dupewise/settings.ini");
  EXPECT_EQ(settings_file_path(nullptr, "/h"), "/h/.config/dupewise/settings.ini");
  EXPECT_EQ(settings_file_path(nullptr, nullptr), "");
}

TEST_F(SettingsFileTest, AMissingFileGivesNoValues) {
  // A file that does not exist is a success with an empty map, not an error.
  auto values = read_settings_file((dir_ / "dupewise" / "absent.ini").string());
  ASSERT_TRUE(values) << values.error();
  EXPECT_TRUE(values->empty());
}

TEST_F(SettingsFileTest, ASecretOthersMayReadIsRefused) {
  const auto path = write("DUPEWISE_CLIENT_SECRET=hunter2\n", kWorldReadable);
  auto values = read_settings_file(path);
  ASSERT_FALSE(values);
  // The message names the file twice, the second time inside the chmod 600 command the user can
  // run.
  EXPECT_EQ(values.error(), path + " holds DUPEWISE_CLIENT_SECRET and other users may read it: run chmod 600 " + path);
}

TEST_F(SettingsFileTest, ASecretOnlyTheOwnerMayReadIsTaken) {
  auto values = read_settings_file(write("DUPEWISE_CLIENT_SECRET=hunter2\n", kOwnerOnly));
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->at("DUPEWISE_CLIENT_SECRET"), "hunter2");
}

TEST_F(SettingsFileTest, AFileWithoutASecretMayBeReadable) {
  // Without DUPEWISE_CLIENT_SECRET, a 0644 file is accepted, so the permission check applies only
  // to files holding the secret.
  auto values = read_settings_file(write("DUPEWISE_CLIENT_ID=abc\n", kWorldReadable));
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->at("DUPEWISE_CLIENT_ID"), "abc");
}

// Through dupewise-cli: the file configures the Microsoft app, the environment wins over it, and
// the sign-in screen learns where the file is.
TEST_F(SettingsFileTest, TheFileConfiguresTheAppAndTheEnvironmentWins) {
  write("DUPEWISE_CLIENT_ID=from-the-file\n", kWorldReadable);
  const std::string setup =
      std::string(R"({"ok":{"configured":true,"settings_file":")") + dir_.string() + "/dupewise/settings.ini\"}}\n";
  auto run = test_support::run_cli({"invoke", "get_sign_in_setup"}, {}, {{"XDG_CONFIG_HOME", dir_.string()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, setup);

  // An environment value wins even when it is empty: the client ID read from the file is
  // overridden by "", and the app reports configured false.
  run = test_support::run_cli({"invoke", "get_sign_in_setup"}, {},
                              {{"XDG_CONFIG_HOME", dir_.string()}, {"DUPEWISE_CLIENT_ID", ""}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"({"ok":{"configured":false,)"), std::string::npos) << run.out;
}

// The file's http address to a non-loopback host is refused with the same exit status 2 as an
// environment value. In the second run, an https address in the environment replaces it and the
// command succeeds.
TEST_F(SettingsFileTest, AServiceAddressInTheFileIsCheckedLikeTheEnvironment) {
  write("DUPEWISE_GRAPH_URL=http://10.0.0.1/v1.0\n", kWorldReadable);
  auto run = test_support::run_cli({"invoke", "get_app_info"}, {}, {{"XDG_CONFIG_HOME", dir_.string()}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("DUPEWISE_GRAPH_URL must be an https address"), std::string::npos) << run.err;

  run = test_support::run_cli({"invoke", "get_app_info"}, {},
                              {{"XDG_CONFIG_HOME", dir_.string()}, {"DUPEWISE_GRAPH_URL", "https://graph.example"}});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(SettingsFileTest, TheCliRefusesToStartOnASecretOthersMayRead) {
  write("DUPEWISE_CLIENT_SECRET=hunter2\n", kWorldReadable);
  auto run = test_support::run_cli({"invoke", "get_app_info"}, {}, {{"XDG_CONFIG_HOME", dir_.string()}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("other users may read it"), std::string::npos) << run.err;
  // The refusal must not echo the secret's value on standard error.
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
}

TEST(StartDemoTest, TheHeadlessFrontEndHasNoDemoToStart) {
  // The headless CLI answers with status 1 and an error object on standard output, not an exit on
  // standard error.
  auto run = test_support::run_cli({"invoke", "start_demo"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "{\"error\":\"The demo runs in the desktop application: start dupewise --demo\"}\n");
}

}  // namespace
}  // namespace dupewise
