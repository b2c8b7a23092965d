#include "cleanup/report.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "command_harness.hpp"

namespace dupewise::cleanup {
namespace {

using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::ScopedEnv;
using testing::TempDir;

std::chrono::system_clock::time_point at_epoch(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// A report as the page builds it: header, quoted fields, doubled quotes, non-ASCII text, LF only.
const std::string kReport =
    "Group ID,Match Type,File Name,Path,Size (Bytes),Type,Modified At\n"
    "\"g1\",\"hash\",\"say \"\"cheese\"\".jpg\",\"/drive/root:/Fotos/say \"\"cheese\"\".jpg\",1024,\"image/jpeg\","
    "\"1/31/2025, 9:05:07 AM\"\n"
    "\"g1\",\"hash\",\"Ärger, groß.jpg\",\"/drive/root:/Überall/Ärger, groß.jpg\",1024,\"image/jpeg\",\"N/A\"\n"
    "\"g1\",\"hash\",\"写真 🎉.jpg\",\"/drive/root:/写真 🎉.jpg\",1024,\"image/jpeg\",\"Invalid Date\"\n";

struct StampCase {
  const char* tz;
  std::int64_t epoch;
  const char* name;
};

class ReportNameTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(ReportNameTest, UsesTheLocalTimeOfTheCurrentZone) {
  const auto& c = GetParam();
  ScopedEnv tz("TZ", c.tz);
  EXPECT_EQ(report_file_name(at_epoch(c.epoch)), c.name);
}

// 1738314307 is 2025-01-31 09:05:07 UTC; 1741064767 is 2025-03-04 05:06:07 UTC.
INSTANTIATE_TEST_SUITE_P(
    Zones, ReportNameTest,
    ::testing::Values(StampCase{"UTC0", 1738314307, "Corvane_Duplicate_Report_2025-01-31_09-05-07.csv"},
                      StampCase{"JST-9", 1738314307, "Corvane_Duplicate_Report_2025-01-31_18-05-07.csv"},
                      StampCase{"EST5EDT", 1738314307, "Corvane_Duplicate_Report_2025-01-31_04-05-07.csv"},
                      StampCase{"HST10", 1738314307, "Corvane_Duplicate_Report_2025-01-30_23-05-07.csv"},
                      StampCase{"Pacific/Auckland", 1738314307, "Corvane_Duplicate_Report_2025-01-31_22-05-07.csv"},
                      StampCase{"UTC0", 1741064767, "Corvane_Duplicate_Report_2025-03-04_05-06-07.csv"},
                      StampCase{"UTC0", 0, "Corvane_Duplicate_Report_1970-01-01_00-00-00.csv"}));

TEST(ReportNameChangesWithTz, ZoneIsReadAgainOnEveryCall) {
  const auto when = at_epoch(1738314307);
  std::string utc;
  std::string tokyo;
  {
    ScopedEnv tz("TZ", "UTC0");
    utc = report_file_name(when);
  }
  {
    ScopedEnv tz("TZ", "JST-9");
    tokyo = report_file_name(when);
  }
  EXPECT_NE(utc, tokyo);
}

TEST(WriteReport, WritesTheExactBytesWithoutBom) {
  ScopedEnv tz("TZ", "UTC0");
  TempDir desktop;
  auto path = write_report(desktop.path(), kReport, at_epoch(1738314307));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, desktop.path() / "Corvane_Duplicate_Report_2025-01-31_09-05-07.csv");
  const std::string written = read_bytes(*path);
  EXPECT_EQ(written, kReport);
  EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(written.find('\r'), std::string::npos);
}

TEST(WriteReport, EmptyContentGivesAnEmptyFile) {
  TempDir desktop;
  auto path = write_report(desktop.path(), "", at_epoch(1738314307));
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_EQ(std::filesystem::file_size(*path), 0u);
}

TEST(WriteReport, TwoSavesInOneSecondReplaceTheFirst) {
  TempDir desktop;
  const auto first_time = at_epoch(1738314307);
  const auto same_second = first_time + 999ms;
  ASSERT_TRUE(write_report(desktop.path(), kReport, first_time));
  auto second = write_report(desktop.path(), "short\n", same_second);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(files_in(desktop.path()).size(), 1u);
  EXPECT_EQ(read_bytes(*second), "short\n");  // truncated, not overwritten in place
}

struct WriteFailureCase {
  const char* name;
  // Turns a fresh temporary folder into the desktop folder handed to write_report.
  std::filesystem::path (*desktop)(const std::filesystem::path& temp);
  const char* error;
};

class WriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailureTest, ReportsThePlatformReason) {
  TempDir temp;
  const auto& c = GetParam();
  auto path = write_report(c.desktop(temp.path()), kReport, at_epoch(1738314307));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"MissingFolder",
                                       [](const std::filesystem::path& temp) { return temp / "Desktop"; },
                                       "Failed to write file: No such file or directory"},
                      WriteFailureCase{"FolderIsAFile",
                                       [](const std::filesystem::path& temp) {
                                         std::ofstream(temp / "Desktop") << "x";
                                         return temp / "Desktop";
                                       },
                                       "Failed to write file: Not a directory"},
                      WriteFailureCase{"NameTakenByAFolder",
                                       [](const std::filesystem::path& temp) {
                                         std::filesystem::create_directory(
                                             temp / "Corvane_Duplicate_Report_2025-01-31_09-05-07.csv");
                                         return temp;
                                       },
                                       "Failed to write file: Is a directory"}),
    [](const auto& test) { return std::string(test.param.name); });

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class Utf8LossyTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8LossyTest, ReplacesEachMaximalIllFormedSequence) {
  EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().text);
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LossyTest,
    ::testing::Values(LossyCase{"Ascii", "/home/a/Desktop/x.csv", "/home/a/Desktop/x.csv"},
                      LossyCase{"WellFormed", "/Ärger/写真/🎉", "/Ärger/写真/🎉"},
                      LossyCase{"LoneFF",
                                "a\xFF"
                                "b",
                                "a" + kFffd + "b"},
                      LossyCase{"Latin1Byte", "caf\xE9", "caf" + kFffd},
                      LossyCase{"TruncatedTwoByte", "a\xC3", "a" + kFffd},
                      LossyCase{"TruncatedFourByte",
                                "\xF0\x9F\x98"
                                "x",
                                kFffd + "x"},
                      LossyCase{"Overlong", "\xC0\xAF", kFffd + kFffd},
                      LossyCase{"OverlongThreeByte", "\xE0\x80\x80", kFffd + kFffd + kFffd},
                      LossyCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      LossyCase{"BeyondUnicode", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      LossyCase{"LoneContinuation", "\x80\xBF", kFffd + kFffd}, LossyCase{"Empty", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- save_csv_report through the command table ----------------------------------------------

std::string answer_text(const shell::Answer& answer) {
  EXPECT_TRUE(answer) << answer.error();
  if (!answer) return {};
  return std::string(boost::json::parse(answer.value()).as_string());
}

TEST(SaveCsvReport, WritesIntoTheDesktopAndAnswersThePath) {
  ScopedEnv tz("TZ", "JST-9");
  TempDir desktop;
  CommandHarness core;
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return desktop.path(); };
  boost::json::object args{{"content", kReport}};

  const auto before = std::chrono::system_clock::now();
  auto answer = core.call("save_csv_report", args);
  const auto after = std::chrono::system_clock::now();

  const std::filesystem::path path = answer_text(answer);
  EXPECT_EQ(path.parent_path(), desktop.path());
  std::set<std::string> expected;
  for (auto t = std::chrono::floor<std::chrono::seconds>(before); t <= after; t += 1s) {
    expected.insert(report_file_name(t));
  }
  EXPECT_TRUE(expected.contains(path.filename().string())) << path;
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex(R"(Corvane_Duplicate_Report_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")));
  EXPECT_EQ(read_bytes(path), kReport);
}

TEST(SaveCsvReport, FindsTheDesktopThroughHome) {
  TempDir home;
  std::filesystem::create_directory(home.path() / "Desktop");
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  CommandHarness core;
  const std::filesystem::path path = answer_text(core.call("save_csv_report", R"({"content":"a,b\n"})"));
  EXPECT_EQ(path.parent_path(), home.path() / "Desktop");
  EXPECT_EQ(read_bytes(path), "a,b\n");
}

TEST(SaveCsvReport, AnswersANonUtf8PathWithReplacementCharacters) {
  TempDir temp;
  const std::filesystem::path desktop = temp.path() / "Bureau\xE9";
  std::filesystem::create_directory(desktop);
  CommandHarness core;
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return desktop; };
  const std::string answered = answer_text(core.call("save_csv_report", R"({"content":"x"})"));
  EXPECT_TRUE(answered.starts_with((temp.path() / "Bureau").string() + kFffd + "/")) << answered;
  EXPECT_EQ(files_in(desktop).size(), 1u);
}

struct CommandFailureCase {
  const char* name;
  const char* home;  // nullptr: HOME unset; "@missing": a home whose Desktop does not exist
  const char* args;
  const char* error;
};

class SaveCsvReportFailureTest : public ::testing::TestWithParam<CommandFailureCase> {};

TEST_P(SaveCsvReportFailureTest, FailsWithOneText) {
  const auto& c = GetParam();
  TempDir home;
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home_env("HOME", c.home == nullptr ? nullptr : home.path().c_str());
  CommandHarness core;
  auto answer = core.call("save_csv_report", c.args);
  ASSERT_FALSE(answer) << answer.value();
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));  // the desktop folder is not created
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveCsvReportFailureTest,
    ::testing::Values(
        CommandFailureCase{"HomeUnset", nullptr, R"({"content":"x"})", "Could not find Desktop: HOME is not set"},
        CommandFailureCase{"DesktopMissing", "@missing", R"({"content":"x"})",
                           "Failed to write file: No such file or directory"},
        CommandFailureCase{"ContentMissing", "@missing", R"({})",
                           "invalid args `content` for command `save_csv_report`: command save_csv_report missing "
                           "required key content"},
        CommandFailureCase{"ContentNotText", "@missing", R"({"content":7})",
                           "invalid args `content` for command `save_csv_report`: invalid type: integer `7`, "
                           "expected a string"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SaveCsvReport, ThePlatformsReasonFollowsTheDesktopPrefix) {
  CommandHarness core;
  core.platform.desktop = []() -> Result<std::filesystem::path> { return fail("no desktop on this seat"); };
  auto answer = core.call("save_csv_report", R"({"content":"x"})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not find Desktop: no desktop on this seat");
}

}  // namespace
}  // namespace dupewise::cleanup
