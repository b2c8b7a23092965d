// Writing one setting into the user's settings file, as the sign-in screen's setup does: the other
// lines kept, the file readable by its owner only, replaced whole; the client ID's shape.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/settings.hpp"
#include "support/fake_services.hpp"

namespace dupewise {
namespace {

class SettingWriterTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place and creates a new directory, so each test gets its own
  // folder. The dupewise subfolder is not created here, which lets the first test check that
  // write_setting makes it.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dupewise-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "dupewise" / "settings.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Read in binary mode so \r\n line ends are compared exactly as written.
  std::string read() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Masking with 07777 drops the file-type bits from st_mode, leaving the permission, setuid,
  // setgid and sticky bits, so a plain owner-only file reads as 0600.
  unsigned mode() const {
    struct stat info {};
    EXPECT_EQ(::stat(file_.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // The mode is set after writing so an existing file takes the requested permissions.
  void write(const std::string& text, unsigned mode) const {
    std::filesystem::create_directories(dir_ / "dupewise");
    std::ofstream(file_, std::ios::binary) << text;
    ::chmod(file_.c_str(), mode);
  }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(SettingWriterTest, MakesTheFolderAndAFileOnlyItsOwnerMayRead) {
  ASSERT_TRUE(write_setting(file_, "DUPEWISE_CLIENT_ID", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  EXPECT_EQ(read(), "DUPEWISE_CLIENT_ID=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n");
  EXPECT_EQ(mode(), 0600u);
  auto values = read_settings_file(file_);
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->at("DUPEWISE_CLIENT_ID"), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
}

// The expected result shows several rules. The first line for the name is rewritten in place as
// NAME=value, without the old spaces or quotes. The later duplicate is dropped. The comment that
// mentions the name stays. The first line's \r\n and the last line without a newline are kept. The
// mode drops from 0644 to 0600.
TEST_F(SettingWriterTest, KeepsEveryOtherLineAndReplacesOnlyTheSettingsOwn) {
  const std::string before =
      "# my settings\r\n"
      "DUPEWISE_GRAPH_URL=https://graph.example/v1.0\n"
      "  DUPEWISE_CLIENT_ID = \"old\"\n"
      "; DUPEWISE_CLIENT_ID=a comment stays\n"
      "\n"
      "DUPEWISE_CLIENT_ID=older\n"
      "DUPEWISE_REDIRECT_URI=https://example.com/cb";  // no line break at the end
  write(before, 0644);
  ASSERT_TRUE(write_setting(file_, "DUPEWISE_CLIENT_ID", "new"));
  EXPECT_EQ(read(),
            "# my settings\r\n"
            "DUPEWISE_GRAPH_URL=https://graph.example/v1.0\n"
            "DUPEWISE_CLIENT_ID=new\n"
            "; DUPEWISE_CLIENT_ID=a comment stays\n"
            "\n"
            "DUPEWISE_REDIRECT_URI=https://example.com/cb");
  EXPECT_EQ(mode(), 0600u);

  ASSERT_TRUE(write_setting(file_, "DUPEWISE_CLIENT_SECRET", "s"));
  // A name not yet in the file is appended, and a line break is inserted first because the last
  // line had none.
  EXPECT_TRUE(read().ends_with("DUPEWISE_REDIRECT_URI=https://example.com/cb\nDUPEWISE_CLIENT_SECRET=s\n"));
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "dupewise")) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(SettingWriterTest, RefusesAnUnknownNameOrALineBreakAndLeavesTheFile) {
  write("DUPEWISE_CLIENT_ID=kept\n", 0600);
  EXPECT_FALSE(write_setting(file_, "DUPEWISE_COLOUR", "x"));
  // A value containing a newline is refused, and the error does not quote the value.
  auto broken = write_setting(file_, "DUPEWISE_CLIENT_ID", "a\nDUPEWISE_GRAPH_URL=http://evil");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().find("evil"), std::string::npos);
  // Neither refusal touched the file.
  EXPECT_EQ(read(), "DUPEWISE_CLIENT_ID=kept\n");
}

TEST(GuidTest, TakesOnlyThe36CharacterForm) {
  // Upper and lower case hex are both accepted in the 8-4-4-4-12 layout.
  for (const char* good : {"6731de76-14a6-49ae-97bc-6eba6914391e", "6731DE76-14A6-49AE-97BC-6EBA6914391E"}) {
    EXPECT_TRUE(is_guid(good)) << good;
  }
  // The refused forms are empty, 35 and 37 characters, no dashes, braces, an underscore for a
  // dash, a non-hex 'g', and a leading space.
  for (const char* bad : {"", "6731de76-14a6-49ae-97bc-6eba6914391", "6731de76-14a6-49ae-97bc-6eba6914391e0",
                          "6731de7614a649ae97bc6eba6914391e", "{6731de76-14a6-49ae-97bc-6eba6914391e}",
                          "6731de76-14a6-49ae-97bc_6eba6914391e", "g731de76-14a6-49ae-97bc-6eba6914391e",
                          " 731de76-14a6-49ae-97bc-6eba6914391e"}) {
    EXPECT_FALSE(is_guid(bad)) << bad;
  }
}

// Through dupewise-cli: the ID goes into the file lower-cased and the next start is configured.
TEST_F(SettingWriterTest, SaveClientIdWritesTheFileTheNextStartReads) {
  write("DUPEWISE_GEO_URL=https://geo.example\n", 0644);
  // The empty DUPEWISE_CLIENT_ID in the environment would override the file, so it is left out of
  // the last run. That run must then find the saved ID in the file.
  const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", dir_.string()}, {"DUPEWISE_CLIENT_ID", ""}};
  auto refused = test_support::run_cli({"invoke", "save_client_id", R"({"clientId":"not-a-guid"})"}, {}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("A client ID looks like"), std::string::npos) << refused.out;
  // A refused ID gives status 1 with its message on standard output and leaves the file unchanged.
  EXPECT_EQ(read(), "DUPEWISE_GEO_URL=https://geo.example\n");

  auto saved = test_support::run_cli(
      {"invoke", "save_client_id", R"({"clientId":" 6731DE76-14A6-49AE-97BC-6EBA6914391E "})"}, {}, env);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "{\"ok\":\"" + file_ + "\"}\n");
  EXPECT_EQ(read(), "DUPEWISE_GEO_URL=https://geo.example\nDUPEWISE_CLIENT_ID=6731de76-14a6-49ae-97bc-6eba6914391e\n");
  EXPECT_EQ(mode(), 0600u);

  auto setup = test_support::run_cli({"invoke", "get_sign_in_setup"}, {}, {{"XDG_CONFIG_HOME", dir_.string()}});
  EXPECT_NE(setup.out.find(R"("configured":true)"), std::string::npos) << setup.out;
}

}  // namespace
}  // namespace dupewise
