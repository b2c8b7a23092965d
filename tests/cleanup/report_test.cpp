/*
 * Tests the code that saves a duplicate report as a CSV file in the user's desktop folder.
 * report_file_name builds the file name from the local time in the current zone, and write_report
 * writes the exact bytes there. utf8_lossy turns raw path bytes into UTF-8 text for answers.
 * ReportPieces gathers a report sent as numbered pieces under an id. The later tests drive the
 * save_csv_report, begin_csv_report, append_csv_report and finish_csv_report commands through
 * CommandHarness, swapping the platform's desktop lookup or setting TZ and HOME so that names,
 * folders and error texts can be checked exactly.
 */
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

// Builds a clock instant from whole seconds since the Unix epoch, so test times are exact and
// carry no sub-second part unless a test adds one.
std::chrono::system_clock::time_point at_epoch(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// Reads in binary mode so no newline translation can hide a CR or change the byte count being
// compared.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists only the folder's direct entries, in whatever order the iterator yields; callers use just
// the count.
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

// One name case: a TZ string, the instant in epoch seconds, and the exact file name expected in
// that zone.
struct StampCase {
  const char* tz;
  std::int64_t epoch;
  const char* name;
};

class ReportNameTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(ReportNameTest, UsesTheLocalTimeOfTheCurrentZone) {
  const auto& c = GetParam();
  // Sets TZ for this test only, so report_file_name must convert with that zone rather than the
  // machine's.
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

// If the zone were read once and cached, both calls would give the same name; with UTC0 and JST-9
// the names differ by nine hours.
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

// With TZ at UTC0, the instant 1738314307 gives the name stamped 09-05-07; the file must hold
// kReport byte for byte.
TEST(WriteReport, WritesTheExactBytesWithoutBom) {
  ScopedEnv tz("TZ", "UTC0");
  TempDir desktop;
  auto path = write_report(desktop.path(), kReport, at_epoch(1738314307));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, desktop.path() / "Corvane_Duplicate_Report_2025-01-31_09-05-07.csv");
  const std::string written = read_bytes(*path);
  EXPECT_EQ(written, kReport);
  // A UTF-8 byte order mark at the start would make the content differ from what the page built.
  EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));
  // No CR anywhere, so LF line ends are not widened to CRLF on write.
  EXPECT_EQ(written.find('\r'), std::string::npos);
}

// TZ is left as it is here, since the test checks only that the file exists and is empty, not its
// name.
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
  // 999 ms later still floors to the same second, so both saves produce the same file name.
  const auto same_second = first_time + 999ms;
  ASSERT_TRUE(write_report(desktop.path(), kReport, first_time));
  auto second = write_report(desktop.path(), "short\n", same_second);
  ASSERT_TRUE(second) << second.error();
  // The second save replaces the first rather than adding a numbered copy.
  EXPECT_EQ(files_in(desktop.path()).size(), 1u);
  EXPECT_EQ(read_bytes(*second), "short\n");  // truncated, not overwritten in place
}

// One failing desktop setup and the exact error text write_report must return for it.
struct WriteFailureCase {
  const char* name;
  // Turns a fresh temporary folder into the desktop folder handed to write_report.
  std::filesystem::path (*desktop)(const std::filesystem::path& temp);
  const char* error;
};

class WriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

// The error text is "Failed to write file: " followed by the system's reason, as the three cases
// show.
TEST_P(WriteFailureTest, ReportsThePlatformReason) {
  TempDir temp;
  const auto& c = GetParam();
  // Each case builds its desktop path from a fresh temporary folder, so no case leaves anything
  // behind for another.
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
                                         // A plain file named Desktop sits where the folder should
                                         // be, so the path to the report runs through a
                                         // non-directory.
                                         std::ofstream(temp / "Desktop") << "x";
                                         return temp / "Desktop";
                                       },
                                       "Failed to write file: Not a directory"},
                      WriteFailureCase{"NameTakenByAFolder",
                                       [](const std::filesystem::path& temp) {
                                         // A folder occupies the report's own file name, so
                                         // opening that name as a file fails.
                                         std::filesystem::create_directory(
                                             temp / "Corvane_Duplicate_Report_2025-01-31_09-05-07.csv");
                                         return temp;
                                       },
                                       "Failed to write file: Is a directory"}),
    [](const auto& test) { return std::string(test.param.name); });

// Raw input bytes paired with the text utf8_lossy must return for them.
struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class Utf8LossyTest : public ::testing::TestWithParam<LossyCase> {};

// Each maximal ill-formed run becomes one U+FFFD, as the cases show: a truncated but valid prefix
// such as F0 9F 98 yields one replacement, while a byte that can never start or continue a
// sequence at that point yields one of its own.
TEST_P(Utf8LossyTest, ReplacesEachMaximalIllFormedSequence) {
  EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().text);
}

// UTF-8 encoding of U+FFFD, the replacement character.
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
  // Records a failure but still returns an empty text, so the test keeps running; on success the
  // answer is JSON whose string is the saved path.
  EXPECT_TRUE(answer) << answer.error();
  if (!answer) return {};
  return std::string(boost::json::parse(answer.value()).as_string());
}

// JST-9 makes the local stamp differ from UTC, so the name must come from local time.
TEST(SaveCsvReport, WritesIntoTheDesktopAndAnswersThePath) {
  ScopedEnv tz("TZ", "JST-9");
  TempDir desktop;
  CommandHarness core;
  // Replaces the platform's desktop lookup so the file lands in the temporary folder.
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return desktop.path(); };
  boost::json::object args{{"content", kReport}};

  const auto before = std::chrono::system_clock::now();
  auto answer = core.call("save_csv_report", args);
  const auto after = std::chrono::system_clock::now();

  const std::filesystem::path path = answer_text(answer);
  EXPECT_EQ(path.parent_path(), desktop.path());
  std::set<std::string> expected;
  // Collects the name for every whole second from the floored start up to the end, so the check
  // holds even if the clock ticks over during the call.
  for (auto t = std::chrono::floor<std::chrono::seconds>(before); t <= after; t += 1s) {
    expected.insert(report_file_name(t));
  }
  EXPECT_TRUE(expected.contains(path.filename().string())) << path;
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex(R"(Corvane_Duplicate_Report_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")));
  EXPECT_EQ(read_bytes(path), kReport);
}

// No desktop override here, so the command uses the platform's real lookup, which must resolve to
// HOME/Desktop.
TEST(SaveCsvReport, FindsTheDesktopThroughHome) {
  TempDir home;
  std::filesystem::create_directory(home.path() / "Desktop");
  ScopedEnv home_env("HOME", home.path().c_str());
  // Passing nullptr unsets the variable, so the lookup rests on HOME alone.
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  CommandHarness core;
  // The harness accepts arguments as JSON text as well as a JSON object.
  const std::filesystem::path path = answer_text(core.call("save_csv_report", R"({"content":"a,b\n"})"));
  EXPECT_EQ(path.parent_path(), home.path() / "Desktop");
  EXPECT_EQ(read_bytes(path), "a,b\n");
}

TEST(SaveCsvReport, AnswersANonUtf8PathWithReplacementCharacters) {
  TempDir temp;
  // The byte E9 on its own is not valid UTF-8, so the folder name cannot be answered as is.
  const std::filesystem::path desktop = temp.path() / "Bureau\xE9";
  std::filesystem::create_directory(desktop);
  CommandHarness core;
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return desktop; };
  const std::string answered = answer_text(core.call("save_csv_report", R"({"content":"x"})"));
  // The answered path keeps its ASCII part, replaces the bad byte with U+FFFD and continues with
  // the separator and file name.
  EXPECT_TRUE(answered.starts_with((temp.path() / "Bureau").string() + kFffd + "/")) << answered;
  // The file itself is still written into the real folder with the raw bytes in its name.
  EXPECT_EQ(files_in(desktop).size(), 1u);
}

struct CommandFailureCase {
  const char* name;
  const char* home;  // nullptr: HOME unset; "@missing": a home whose Desktop does not exist
  const char* args;
  const char* error;
};

class SaveCsvReportFailureTest : public ::testing::TestWithParam<CommandFailureCase> {};

// Every case must fail, return exactly its text and leave the temporary home empty.
TEST_P(SaveCsvReportFailureTest, FailsWithOneText) {
  const auto& c = GetParam();
  TempDir home;
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  // Only whether home is null matters: any other value points HOME at the empty temporary home,
  // which has no Desktop in it.
  ScopedEnv home_env("HOME", c.home == nullptr ? nullptr : home.path().c_str());
  CommandHarness core;
  auto answer = core.call("save_csv_report", c.args);
  ASSERT_FALSE(answer) << answer.value();
  EXPECT_EQ(answer.error(), c.error);
  // An empty home shows that the desktop folder is not created and no file is written anywhere
  // under home.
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

// A failing desktop lookup has its own reason placed after the fixed prefix, unchanged.
TEST(SaveCsvReport, ThePlatformsReasonFollowsTheDesktopPrefix) {
  CommandHarness core;
  core.platform.desktop = []() -> Result<std::filesystem::path> { return fail("no desktop on this seat"); };
  auto answer = core.call("save_csv_report", R"({"content":"x"})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not find Desktop: no desktop on this seat");
}

// ---- A report in pieces ------------------------------------------------------------------------

TEST(ReportPieces, JoinsThePiecesInOrder) {
  // Default limit; the id is 32 lowercase hex characters.
  ReportPieces pieces;
  const std::string id = pieces.begin();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  ASSERT_TRUE(pieces.append(id, 0, kReport.substr(0, 10)));
  // An empty piece still counts toward the number of pieces given to finish.
  ASSERT_TRUE(pieces.append(id, 1, ""));
  ASSERT_TRUE(pieces.append(id, 2, kReport.substr(10)));
  // Finish takes the piece count, here 3, and joins the pieces by index.
  auto whole = pieces.finish(id, 3);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, kReport);
  // Finished: the id is closed.
  EXPECT_EQ(pieces.finish(id, 3).error(), "Report not begun");
}

// Two appends may run at once: the numbers, not the arrival, give the order.
TEST(ReportPieces, JoinsPiecesThatArriveInAnyOrder) {
  ReportPieces pieces;
  const std::string id = pieces.begin();
  // Arrival order 2, 0, 1 still gives the text a, b, c.
  ASSERT_TRUE(pieces.append(id, 2, "c\n"));
  ASSERT_TRUE(pieces.append(id, 0, "a\n"));
  ASSERT_TRUE(pieces.append(id, 1, "b\n"));
  EXPECT_EQ(*pieces.finish(id, 3), "a\nb\nc\n");
}

TEST(ReportPieces, ANewBeginDropsTheReportBegunBefore) {
  ReportPieces pieces;
  const std::string first = pieces.begin();
  ASSERT_TRUE(pieces.append(first, 0, "old"));
  // Only one report is open at a time: begin closes the earlier id and drops its pieces.
  const std::string second = pieces.begin();
  EXPECT_NE(first, second);
  EXPECT_EQ(pieces.append(first, 1, "x").error(), "Report not begun");
  ASSERT_TRUE(pieces.append(second, 0, "new"));
  EXPECT_EQ(*pieces.finish(second, 1), "new");
}

// One misuse of an open report and the error text it must produce.
struct PiecesMisuse {
  const char* name;
  // Runs against a report begun with id `id` and its first piece "a" appended; answers the error.
  std::string (*misuse)(ReportPieces& pieces, const std::string& id);
  const char* error;
};

class ReportPiecesMisuseTest : public ::testing::TestWithParam<PiecesMisuse> {};

// Every misuse fails with its text and drops the report: nothing of it can be finished afterwards.
TEST_P(ReportPiecesMisuseTest, FailsAndDropsTheReport) {
  const auto& c = GetParam();
  ReportPieces pieces;
  const std::string id = pieces.begin();
  // Every case starts from the same state: one open report holding piece 0 as "a".
  ASSERT_TRUE(pieces.append(id, 0, "a"));
  EXPECT_EQ(c.misuse(pieces, id), c.error);
  // Calls naming an unknown id must leave the open report alone, so finishing it with one piece
  // still gives "a".
  const bool kept_open = std::string_view(c.name).starts_with("Unknown");
  // Any other misuse closes the report, so a later finish reports it as not begun.
  auto after = pieces.finish(id, 1);
  if (kept_open) {
    // A stranger's call does not touch the open report.
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, "a");
  } else {
    EXPECT_EQ(after.error(), "Report not begun");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPiecesMisuseTest,
    ::testing::Values(
        PiecesMisuse{"UnknownIdAppend",
                     [](ReportPieces& p, const std::string&) { return p.append("feedbeef", 1, "b").error(); },
                     "Report not begun"},
        PiecesMisuse{"UnknownIdEmpty", [](ReportPieces& p, const std::string&) { return p.append("", 1, "b").error(); },
                     "Report not begun"},
        PiecesMisuse{"UnknownIdFinish",
                     [](ReportPieces& p, const std::string&) { return p.finish("feedbeef", 1).error(); },
                     "Report not begun"},
        PiecesMisuse{"PieceSentTwice",
                     [](ReportPieces& p, const std::string& id) { return p.append(id, 0, "a").error(); },
                     "Report piece 0 sent twice"},
        PiecesMisuse{"PieceMissing",
                     [](ReportPieces& p, const std::string& id) {
                       // Pieces 0 and 2 are present but 1 is absent, so finish with 3 counts only
                       // 2 of 3.
                       EXPECT_TRUE(p.append(id, 2, "c"));
                       return p.finish(id, 3).error();
                     },
                     "Report incomplete: 2 of 3 pieces"},
        PiecesMisuse{"FinishedEarly", [](ReportPieces& p, const std::string& id) { return p.finish(id, 2).error(); },
                     "Report incomplete: 1 of 2 pieces"},
        PiecesMisuse{"FinishedWithFewerPieces",
                     [](ReportPieces& p, const std::string& id) { return p.finish(id, 0).error(); },
                     "Report piece 0 beyond 0 pieces"},
        PiecesMisuse{"PieceBeyondTheCount",
                     [](ReportPieces& p, const std::string& id) {
                       // Pieces 0 and 5 are present; with a count of 2, piece 5 is out of range,
                       // and that is reported rather than the count of pieces.
                       EXPECT_TRUE(p.append(id, 5, "f"));
                       return p.finish(id, 2).error();
                     },
                     "Report piece 5 beyond 2 pieces"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ReportPieces, ATextBeyondTheLimitIsRefused) {
  // Limit of 8 bytes over the whole report: 5 plus 3 reaches exactly 8 and is allowed, and one
  // more byte makes 9 and is refused.
  ReportPieces pieces(8);
  const std::string id = pieces.begin();
  ASSERT_TRUE(pieces.append(id, 0, "12345"));
  ASSERT_TRUE(pieces.append(id, 1, "678"));
  EXPECT_EQ(pieces.append(id, 2, "9").error(), "Report too large");
  // Going over the limit also drops the report.
  EXPECT_EQ(pieces.finish(id, 2).error(), "Report not begun");
}

// ---- The report in pieces through the command table -------------------------------------------

// Sends `text` as begin, one append per piece and finish; the finish's answer.
shell::Answer send_in_pieces(CommandHarness& core, const std::vector<std::string>& texts) {
  // Begin takes no arguments and answers the new id as a JSON string.
  auto begun = core.call("begin_csv_report", boost::json::object{});
  if (!begun) return begun;
  const std::string id(boost::json::parse(begun.value()).as_string());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    boost::json::object args{{"reportId", id}, {"index", i}, {"content", texts[i]}};
    auto added = core.call("append_csv_report", args);
    if (!added) return added;
    // A successful append answers JSON null.
    EXPECT_EQ(added.value(), "null");
  }
  // Finish passes the piece count; a failing begin or append returns early with its own error.
  return core.call("finish_csv_report", boost::json::object{{"reportId", id}, {"pieces", texts.size()}});
}

TEST(ReportInPieces, WritesTheSameBytesAsTheOneShotCommand) {
  ScopedEnv tz("TZ", "UTC0");
  TempDir one_shot;
  TempDir in_pieces;
  CommandHarness core;
  // First save the whole report in one shot into its own folder, then the same text in pieces into
  // another folder.
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return one_shot.path(); };
  const std::filesystem::path whole =
      answer_text(core.call("save_csv_report", boost::json::object{{"content", kReport}}));
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return in_pieces.path(); };
  // Cut inside a quoted field, inside a multi-byte character's neighbourhood and at a line end.
  const std::size_t cut1 = kReport.find("cheese");
  const std::size_t cut2 = kReport.find("Ärger");
  const std::vector<std::string> texts{kReport.substr(0, cut1), kReport.substr(cut1, cut2 - cut1), "",
                                       kReport.substr(cut2)};
  // The desktop lookup now points at the second folder, so the pieced report cannot overwrite the
  // one-shot file even if both get the same second's name.
  const std::filesystem::path pieced = answer_text(send_in_pieces(core, texts));
  EXPECT_EQ(pieced.parent_path(), in_pieces.path());
  EXPECT_TRUE(std::regex_match(pieced.filename().string(),
                               std::regex(R"(Corvane_Duplicate_Report_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")));
  EXPECT_EQ(read_bytes(pieced), read_bytes(whole));
  EXPECT_EQ(read_bytes(pieced), kReport);
}

struct PiecedCommandFailure {
  const char* name;
  const char* command;
  // Only the first "@id" in args is replaced before the call.
  const char* args;  // "@id" stands for the id begin_csv_report answered
  const char* error;
};

class ReportInPiecesFailureTest : public ::testing::TestWithParam<PiecedCommandFailure> {};

// A failed call writes nothing into the desktop folder.
TEST_P(ReportInPiecesFailureTest, FailsWithOneTextAndWritesNothing) {
  // Each case starts with a begun report holding piece 0 as "a\n", then makes one failing call.
  const auto& c = GetParam();
  TempDir desktop;
  CommandHarness core;
  core.platform.desktop = [&]() -> Result<std::filesystem::path> { return desktop.path(); };
  // Begin is sent with args as JSON text.
  const std::string id(boost::json::parse(core.call("begin_csv_report", "{}").value()).as_string());
  ASSERT_TRUE(core.call("append_csv_report", boost::json::object{{"reportId", id}, {"index", 0}, {"content", "a\n"}}));
  std::string args = c.args;
  // Swaps the three-character placeholder for the real id, so cases that need the open report can
  // refer to it.
  if (auto at = args.find("@id"); at != std::string::npos) args.replace(at, 3, id);
  auto answer = core.call(c.command, args);
  ASSERT_FALSE(answer) << answer.value();
  EXPECT_EQ(answer.error(), c.error);
  // The desktop folder stays empty, so no failing call writes a file, even a partial one.
  EXPECT_TRUE(std::filesystem::is_empty(desktop.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportInPiecesFailureTest,
    ::testing::Values(
        PiecedCommandFailure{"AppendNotBegun", "append_csv_report", R"({"reportId":"0f","index":1,"content":"x"})",
                             "Report not begun"},
        PiecedCommandFailure{"FinishNotBegun", "finish_csv_report", R"({"reportId":"0f","pieces":1})",
                             "Report not begun"},
        PiecedCommandFailure{"PieceSentTwice", "append_csv_report", R"({"reportId":"@id","index":0,"content":"x"})",
                             "Report piece 0 sent twice"},
        PiecedCommandFailure{"FinishWithPiecesMissing", "finish_csv_report", R"({"reportId":"@id","pieces":2})",
                             "Report incomplete: 1 of 2 pieces"},
        PiecedCommandFailure{"IndexNotANumber", "append_csv_report", R"({"reportId":"@id","index":"1","content":"x"})",
                             "invalid args `index` for command `append_csv_report`: invalid type: string \"1\", "
                             "expected a non-negative whole number"},
        PiecedCommandFailure{"ContentMissing", "append_csv_report", R"({"reportId":"@id","index":1})",
                             "invalid args `content` for command `append_csv_report`: command append_csv_report "
                             "missing required key content"},
        PiecedCommandFailure{"PiecesMissing", "finish_csv_report", R"({"reportId":"@id"})",
                             "invalid args `pieces` for command `finish_csv_report`: command finish_csv_report "
                             "missing required key pieces"}),
    [](const auto& test) { return std::string(test.param.name); });

// Begin and one append go through, and the failing desktop lookup reaches the caller with the same
// prefix the one-shot command uses.
TEST(ReportInPieces, ThePlatformsReasonFollowsTheDesktopPrefix) {
  CommandHarness core;
  core.platform.desktop = []() -> Result<std::filesystem::path> { return fail("no desktop on this seat"); };
  auto answer = send_in_pieces(core, {"x"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not find Desktop: no desktop on this seat");
}

}  // namespace
}  // namespace dupewise::cleanup
