/*
 * Tests for Grouper. Files are fed to Grouper one at a time through add. Files that share a key
 * fall into the same numbered group. In quick mode the key is the case-folded name plus the size,
 * and in deep mode it is the size plus the hash. Grouper reports through an Emit callback. A
 * "duplicate-found" event fires as soon as a group gets its second file, and later growth is
 * reported as "duplicate-updated" when announce_grown is called. Each test records these events
 * with Recorder and compares them with the write_groups JSON, total_duplicates and wasted_space. A
 * table of cases pins down the key rules, and an exhaustive permutation test checks that files
 * with contradicting stronger hashes are never put together, whatever order they arrive in.
 */
#include "scan/grouper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <map>
#include <set>

namespace dupewise::scan {
namespace {

// Builds a file whose path comes from its name and whose timestamp and MIME type are fixed, so
// cases differ only in id, name, size and hash. With no hash given the file has none, which is
// what the quick-mode name and size cases use.
graph::OneDriveFile file(std::string id, std::string name, std::uint64_t size, std::optional<std::string> hash = {}) {
  graph::OneDriveFile f;
  f.id = std::move(id);
  f.name = name;
  f.size = size;
  f.path = "/drive/root:/" + name;
  f.last_modified = "2024-01-01T00:00:00Z";
  f.mime_type = "application/octet-stream";
  f.hash = std::move(hash);
  return f;
}

// A deep-scan file: its quickXorHash (the key's hash) and its stronger hashes.
graph::OneDriveFile hashed(std::string id, std::uint64_t size, const std::optional<std::string>& quick_xor,
                           std::optional<std::string> sha1 = {}, std::optional<std::string> sha256 = {}) {
  // The key's hash falls back from quickXorHash to sha1 and then to sha256, so a file lacking a
  // quickXorHash still carries a hash. For example, hashed("a", 5, {}, kX) gets hash kX, which is
  // what the "quick_compares_quick_xor_only_with_quick_xor" and "where_sha1_is_the_key" cases rely
  // on.
  auto f = file(std::move(id), "f", size, quick_xor ? quick_xor : sha1 ? sha1 : sha256);
  f.sha1_hash = std::move(sha1);
  f.sha256_hash = std::move(sha256);
  return f;
}

// Stronger hashes: X and Y are SHA-1 values (X in both cases), P and Q SHA-256 values.
const std::string kX = "0a4d55a8d778e5022fab701977c5d840bbc486d0";
// The upper-case twins let cases check that hex stronger hashes compare without regard to case.
const std::string kXUpper = "0A4D55A8D778E5022FAB701977C5D840BBC486D0";
const std::string kY = "2aae6c35c94fcfb415dbe95f408b9ce91ee846ed";
const std::string kP = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
const std::string kPUpper = "B94D27B9934D3E08A52E52D7DA7DABFAC484EFE37A5380EE9088F7ACE2EFCDE9";
const std::string kQ = "a948904f2f0f479b8f8197694b30184b0d2ed1c1cd2a1ec0fb85d299a192a447";

// One emitted event: its name and its payload parsed back into JSON.
struct Event {
  std::string name;
  boost::json::value group;
};

struct Recorder {
  std::vector<Event> events;
  // The callback captures this, so the Recorder must stay in place and outlive the Grouper it was
  // handed to. Each payload must be valid JSON, or parse throws inside the Grouper's call.
  Grouper::Emit emit() {
    return [this](std::string_view name, std::string payload) {
      events.push_back({std::string(name), boost::json::parse(payload)});
    };
  }
  // Flattens each event to "name group-id: ids…", for example "duplicate-found group-1: f1 f2", so
  // whole event sequences compare in one expectation.
  std::vector<std::string> summary() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string line = e.name + " " + std::string(e.group.at("group_id").as_string()) + ":";
      for (const auto& f : e.group.at("files").as_array()) line += " " + std::string(f.at("id").as_string());
      out.push_back(line);
    }
    return out;
  }
};

// Serialises the groups with write_groups and parses the text back, so tests inspect structure
// rather than exact text.
boost::json::value groups_of(const Grouper& grouper) {
  json::Writer out;
  grouper.write_groups(out);
  return boost::json::parse(out.str());
}

struct GroupingCase {
  const char* label;
  Mode mode;
  std::vector<graph::OneDriveFile> files;
  std::vector<std::vector<std::string>> groups;  // ids per group, in discovery order
};

class GroupingTest : public ::testing::TestWithParam<GroupingCase> {};

// The expected group ids run group-1, group-2, … in discovery order, and match_type follows the
// mode. The total_duplicates value must equal the sum of (files − 1) over all groups; for groups
// of 2 and 3 files that is 1 + 2 = 3.
TEST_P(GroupingTest, GroupsByKey) {
  const auto& c = GetParam();
  Recorder recorder;
  Grouper grouper(c.mode, recorder.emit());
  for (const auto& f : c.files) grouper.add(f);
  grouper.announce_grown();
  auto groups = groups_of(grouper).as_array();
  ASSERT_EQ(groups.size(), c.groups.size());
  std::uint32_t duplicates = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g].at("group_id").as_string(), "group-" + std::to_string(g + 1));
    EXPECT_EQ(groups[g].at("match_type").as_string(), c.mode == Mode::quick ? "name_size" : "hash");
    std::vector<std::string> ids;
    for (const auto& f : groups[g].at("files").as_array()) ids.emplace_back(f.at("id").as_string());
    EXPECT_EQ(ids, c.groups[g]);
    duplicates += static_cast<std::uint32_t>(ids.size() - 1);
  }
  EXPECT_EQ(grouper.total_duplicates(), duplicates);
}

// Wraps a literal as an optional hash to keep the table short.
const auto h = [](const char* text) { return std::optional<std::string>(text); };

// Each case is named by its label through the lambda at the end. Some of the cases need a trace.
// In name_digits_do_not_blur_into_size, plain concatenation of name and size would give "x123" for
// all three files, yet no group is expected. In deep_matches_size_and_hash, c differs from a and b
// only in the case of its hash ("h"), d differs in size, and g and i have no hash, so only a and b
// group. In empty_ids_are_not_compared, two files with empty ids do form a group, even though a
// repeated non-empty id is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingTest,
    ::testing::Values(
        GroupingCase{"case_is_ignored",
                     Mode::quick,
                     {file("a", "Photo.JPG", 10), file("b", "photo.jpg", 10), file("c", "photo.jpg", 11)},
                     {{"a", "b"}}},
        GroupingCase{"unicode_lowering",
                     Mode::quick,
                     {file("a", "ΟΔΟΣ.TXT", 1), file("b", "οδοσ.txt", 1), file("c", "ÄRGER", 2), file("d", "ärger", 2),
                      file("e", "ΟΔΟΣ", 3), file("f", "οδος", 3)},
                     {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        GroupingCase{"name_digits_do_not_blur_into_size",
                     Mode::quick,
                     {file("a", "x_1", 23), file("b", "x", 123), file("c", "x_12", 3)},
                     {}},
        GroupingCase{
            "discovery_order",
            Mode::quick,
            {file("a1", "a", 1), file("b1", "b", 1), file("b2", "b", 1), file("a2", "a", 1), file("a3", "a", 1)},
            {{"b1", "b2"}, {"a1", "a2", "a3"}}},
        GroupingCase{"a_repeated_id_is_not_its_own_copy",
                     Mode::quick,
                     {file("a", "x", 1), file("a", "x", 1), file("b", "y", 2), file("c", "y", 2), file("b", "y", 2)},
                     {{"b", "c"}}},
        GroupingCase{"empty_ids_are_not_compared", Mode::quick, {file("", "x", 1), file("", "x", 1)}, {{"", ""}}},
        GroupingCase{
            "deep_matches_size_and_hash",
            Mode::deep,
            {file("a", "report.pdf", 5, h("H")), file("b", "copy of report.pdf", 5, h("H")),
             file("c", "report.pdf", 5, h("h")), file("d", "x", 6, h("H")), file("g", "n1", 5), file("i", "n2", 5)},
            {{"a", "b"}}},
        // Removing an empty file frees nothing, and empty files often mark something on purpose.
        GroupingCase{"empty_files_are_never_grouped_deep",
                     Mode::deep,
                     {file("e", "y", 0, h("E")), file("f", "z", 0, h("E")), file("g", "y", 0, h("E"))},
                     {}},
        GroupingCase{"empty_files_are_never_grouped_quick",
                     Mode::quick,
                     {file("e", "desktop.ini", 0), file("f", "desktop.ini", 0), file("g", "Desktop.ini", 0)},
                     {}},
        // The quick scan matches names and sizes, but hashes Graph gave that differ still tell files apart.
        GroupingCase{
            "quick_splits_differing_sha1", Mode::quick, {hashed("a", 5, "Q", kX), hashed("b", 5, "Q", kY)}, {}},
        GroupingCase{"quick_splits_differing_quick_xor",
                     Mode::quick,
                     {hashed("a", 5, "AAAAAAAAAAAAAAAAAAAAAAAAAAA="), hashed("b", 5, "BAAAAAAAAAAAAAAAAAAAAAAAAAA="),
                      hashed("c", 5, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=")},
                     {{"a", "c"}}},
        GroupingCase{"quick_groups_where_hashes_agree_or_are_missing",
                     Mode::quick,
                     {hashed("a", 5, "Q", kX), hashed("b", 5, {}), hashed("c", 5, "Q"), hashed("d", 5, {}, kXUpper)},
                     {{"a", "b", "c", "d"}}},
        // A sha1Hash standing in for the key's hash is not a quickXorHash: it contradicts none.
        GroupingCase{"quick_compares_quick_xor_only_with_quick_xor",
                     Mode::quick,
                     {hashed("a", 5, {}, kX), hashed("b", 5, "Q", kX)},
                     {{"a", "b"}}},
        // Same size and quickXorHash, different stronger hashes: never one group.
        GroupingCase{"sha1_differs", Mode::deep, {hashed("a", 5, "Q", kX), hashed("b", 5, "Q", kY)}, {}},
        GroupingCase{"sha256_differs", Mode::deep, {hashed("a", 5, "Q", {}, kP), hashed("b", 5, "Q", {}, kQ)}, {}},
        GroupingCase{"sha256_differs_under_equal_sha1",
                     Mode::deep,
                     {hashed("a", 5, "Q", kX, kP), hashed("b", 5, "Q", kX, kQ)},
                     {}},
        GroupingCase{"each_sha1_makes_its_own_group",
                     Mode::deep,
                     {hashed("x1", 5, "Q", kX), hashed("y1", 5, "Q", kY), hashed("x2", 5, "Q", kX),
                      hashed("y2", 5, "Q", kY), hashed("x3", 5, "Q", kX)},
                     {{"x1", "x2", "x3"}, {"y1", "y2"}}},
        GroupingCase{"hex_case_is_ignored",
                     Mode::deep,
                     {hashed("a", 5, "Q", kX, kPUpper), hashed("b", 5, "Q", kXUpper, kP), hashed("c", 5, "Q", kXUpper)},
                     {{"a", "b", "c"}}},
        GroupingCase{"hex_case_is_ignored_where_sha1_is_the_key",
                     Mode::deep,
                     {hashed("a", 5, {}, kX), hashed("b", 5, {}, kXUpper), hashed("c", 5, {}, {}, kP),
                      hashed("d", 5, {}, {}, kPUpper)},
                     {{"a", "b"}, {"c", "d"}}},
        GroupingCase{
            "quick_xor_keeps_its_case",
            Mode::deep,
            {hashed("a", 5, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", kX), hashed("b", 5, "aaaaaaaaaaaaaaaaaaaaaaaaaaa=", kX)},
            {}},
        GroupingCase{"without_stronger_hashes_still_group",
                     Mode::deep,
                     {hashed("a", 5, "Q"), hashed("b", 5, "Q"), hashed("c", 5, "Q", kX)},
                     {{"a", "b", "c"}}},
        GroupingCase{"a_known_sha1_then_a_contradiction",
                     Mode::deep,
                     {hashed("n", 5, "Q"), hashed("x", 5, "Q", kX), hashed("y", 5, "Q", kY), hashed("m", 5, "Q")},
                     {{"n", "x", "m"}}},
        GroupingCase{"without_sha1_joins_the_oldest_sub_group",
                     Mode::deep,
                     {hashed("x1", 5, "Q", kX), hashed("y1", 5, "Q", kY), hashed("y2", 5, "Q", kY),
                      hashed("n1", 5, "Q"), hashed("n2", 5, "Q", {}, kP)},
                     {{"y1", "y2"}, {"x1", "n1", "n2"}}},
        GroupingCase{"a_shared_hash_beats_an_older_silent_sub_group",
                     Mode::deep,
                     {hashed("p", 5, "Q", {}, kP), hashed("yq", 5, "Q", kY, kQ), hashed("y", 5, "Q", kY)},
                     {{"yq", "y"}}},
        GroupingCase{"sha1_only_and_sha256_only_meet",
                     Mode::deep,
                     {hashed("x", 5, "Q", kX), hashed("p", 5, "Q", {}, kP), hashed("yp", 5, "Q", kY, kP),
                      hashed("xq", 5, "Q", kX, kQ), hashed("yp2", 5, "Q", kY, kPUpper), hashed("xp", 5, "Q", kX, kP)},
                     {{"x", "p", "xp"}, {"yp", "yp2"}}},
        GroupingCase{"a_repeated_id_is_skipped_in_every_sub_group",
                     Mode::deep,
                     {hashed("a", 5, "Q", kX), hashed("b", 5, "Q", kY), hashed("a", 5, "Q", kY)},
                     {}},
        GroupingCase{"odd_hash_text_is_compared_ignoring_case",
                     Mode::deep,
                     {hashed("a", 5, "Q", "Not-Hex"), hashed("b", 5, "Q", "not-hex"), hashed("c", 5, "Q", "other")},
                     {{"a", "b"}}}),
    [](const ::testing::TestParamInfo<GroupingCase>& param_info) { return std::string(param_info.param.label); });

// Every arrival order of one key's files whose stronger hashes partly contradict: no event and no
// group of the result ever holds two contradicting files, the result is what the last events
// said, and the files without stronger hashes join the group of the key's first file.
TEST(GrouperStrongerHashes, NoArrivalOrderPutsContradictingFilesTogether) {
  // The test's own model of stronger hashes, kept separate from Grouper: each id's sha1 and
  // sha256, lower-cased.
  struct Known {
    std::optional<std::string> sha1, sha256;
  };
  // All seven files share size 5 and quickXorHash "Q". x1 and x2 agree on sha1 up to case, y1
  // contradicts them, and yq agrees with y1 but adds a sha256. n1 and n2 carry no stronger hash,
  // and p1 has only a sha256.
  const std::vector<graph::OneDriveFile> files = {
      hashed("x1", 5, "Q", kX), hashed("x2", 5, "Q", kXUpper), hashed("y1", 5, "Q", kY),    hashed("n1", 5, "Q"),
      hashed("n2", 5, "Q"),     hashed("p1", 5, "Q", {}, kP),  hashed("yq", 5, "Q", kY, kQ)};
  std::map<std::string, Known> known;
  // Each char is converted to unsigned char before std::tolower, because passing a negative char
  // value would be undefined.
  auto lower = [](std::optional<std::string> text) {
    if (text)
      std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  for (const auto& f : files) known[f.id] = {lower(f.sha1_hash), lower(f.sha256_hash)};
  // Two files contradict only when both carry the same kind of hash and the values differ; a
  // missing hash contradicts nothing. For example, x1 and y1 contradict, while x1 and p1 or x1 and
  // n1 do not.
  auto contradict = [&](const std::string& a, const std::string& b) {
    const Known &ka = known.at(a), &kb = known.at(b);
    return (ka.sha1 && kb.sha1 && *ka.sha1 != *kb.sha1) || (ka.sha256 && kb.sha256 && *ka.sha256 != *kb.sha256);
  };
  auto ids_of = [](const boost::json::value& group) {
    std::vector<std::string> ids;
    for (const auto& f : group.at("files").as_array()) ids.emplace_back(f.at("id").as_string());
    return ids;
  };

  // The order starts sorted, so next_permutation walks all 7! arrival orders before returning
  // false.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::size_t orders = 0;
  do {
    ++orders;
    std::string label;
    for (auto i : order) label += files[i].id + " ";
    // Puts the arrival order into every failure message from this iteration.
    SCOPED_TRACE(label);
    Recorder recorder;
    Grouper grouper(Mode::deep, recorder.emit());
    for (auto i : order) {
      grouper.add(files[i]);
      // Announcing only after even-indexed files varies the point at which updates interleave with
      // adds from one order to the next.
      if (i % 2 == 0) grouper.announce_grown();  // announce at varying points
    }
    grouper.announce_grown();

    // Keyed by group_id, later events overwrite earlier ones, so the map ends up holding the last
    // announced state of each group.
    std::map<std::string, boost::json::value> last_event;
    for (const auto& event : recorder.events) {
      const auto ids = ids_of(event.group);
      for (std::size_t a = 0; a < ids.size(); ++a) {
        for (std::size_t b = a + 1; b < ids.size(); ++b) ASSERT_FALSE(contradict(ids[a], ids[b])) << event.name;
      }
      last_event[std::string(event.group.at("group_id").as_string())] = event.group;
    }
    const auto groups = groups_of(grouper).as_array();
    // Every final group must have been announced at least once, and no announced group may vanish.
    ASSERT_EQ(groups.size(), last_event.size());
    std::set<std::string> grouped;
    std::uint32_t duplicates = 0;
    for (const auto& group : groups) {
      EXPECT_EQ(group, last_event.at(std::string(group.at("group_id").as_string())));
      const auto ids = ids_of(group);
      duplicates += static_cast<std::uint32_t>(ids.size() - 1);
      // A false second from insert means the id was already seen in an earlier group.
      for (const auto& id : ids) EXPECT_TRUE(grouped.insert(id).second) << id << " is in two groups";
      // Files without stronger hashes are expected in the group of whichever file arrived first,
      // whatever that file's hashes are.
      if (std::find(ids.begin(), ids.end(), files[order[0]].id) != ids.end()) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), "n1"), ids.end());
        EXPECT_NE(std::find(ids.begin(), ids.end(), "n2"), ids.end());
      }
    }
    EXPECT_TRUE(grouped.contains("n1"));
    EXPECT_EQ(grouper.total_duplicates(), duplicates);
    // Every file has size 5, so each duplicate wastes 5 bytes.
    EXPECT_EQ(grouper.wasted_space(), 5u * duplicates);
  } while (std::next_permutation(order.begin(), order.end()) && !::testing::Test::HasFailure());
  // 5040 = 7! confirms that every order ran and that none failed early.
  EXPECT_EQ(orders, 5040u);
}

// Five same-name files: only the second add fires an event at once, and f3–f5 are held until
// announce_grown, which reports group-1 once with all five. The pair p1/p2 is found immediately,
// so it comes before that update. Totals are 4 + 1 = 5 duplicates and 4·7 + 1 = 29 bytes wasted.
TEST(GrouperEvents, FoundIsImmediateAndGrowthIsAnnouncedOncePerRound) {
  Recorder recorder;
  Grouper grouper(Mode::quick, recorder.emit());
  for (int i = 1; i <= 5; ++i) grouper.add(file("f" + std::to_string(i), "same.txt", 7));
  EXPECT_EQ(recorder.summary(), std::vector<std::string>{"duplicate-found group-1: f1 f2"});
  grouper.add(file("p1", "pair", 1));
  grouper.add(file("p2", "pair", 1));
  grouper.announce_grown();
  grouper.announce_grown();  // nothing grew since
  EXPECT_EQ(recorder.summary(),
            (std::vector<std::string>{"duplicate-found group-1: f1 f2", "duplicate-found group-2: p1 p2",
                                      "duplicate-updated group-1: f1 f2 f3 f4 f5"}));
  EXPECT_EQ(grouper.total_duplicates(), 5u);
  EXPECT_EQ(grouper.wasted_space(), 4u * 7 + 1);
}

// Group b grows (b3) before group a grows (a3), then b grows again (b4). The updates follow the
// order of first growth, so group-2 comes first and appears once with all four of its files.
TEST(GrouperEvents, GrownGroupsAreAnnouncedInTheOrderTheyFirstGrew) {
  Recorder recorder;
  Grouper grouper(Mode::quick, recorder.emit());
  for (const char* n : {"a", "b"}) {
    grouper.add(file(std::string(n) + "1", n, 1));
    grouper.add(file(std::string(n) + "2", n, 1));
  }
  grouper.add(file("b3", "b", 1));
  grouper.add(file("a3", "a", 1));
  grouper.add(file("b4", "b", 1));
  // Drops the two found events so only the updates are compared.
  recorder.events.clear();
  grouper.announce_grown();
  EXPECT_EQ(recorder.summary(), (std::vector<std::string>{"duplicate-updated group-2: b1 b2 b3 b4",
                                                          "duplicate-updated group-1: a1 a2 a3"}));
}

TEST(GrouperSums, WastedSpaceAddsUpInSixtyFourBits) {
  Recorder recorder;
  Grouper grouper(Mode::deep, recorder.emit());
  // Three such files waste 2 × 3 GiB = 6442450944 bytes, which is more than a 32-bit counter can
  // hold.
  const std::uint64_t three_gib = 3ull << 30;
  grouper.add(file("a", "big.iso", three_gib, h("Q")));
  grouper.add(file("b", "big (1).iso", three_gib, h("Q")));
  grouper.add(file("c", "big (2).iso", three_gib, h("Q")));
  EXPECT_EQ(grouper.wasted_space(), 2 * three_gib);
}

TEST(GrouperLargeGroups, RepeatedIdsAreSkippedInLargeGroupsToo) {
  Recorder recorder;
  Grouper grouper(Mode::quick, recorder.emit());
  for (int i = 0; i < 100; ++i) grouper.add(file("id" + std::to_string(i), "desktop.ini", 1));
  // Re-adds ids 0, 7, …, 98, which are 15 repeats. None of them may join the group again or count
  // as a duplicate, so the totals stay at 100 files and 99 duplicates.
  for (int i = 0; i < 100; i += 7) grouper.add(file("id" + std::to_string(i), "desktop.ini", 1));
  grouper.announce_grown();
  EXPECT_EQ(grouper.total_duplicates(), 99u);
  EXPECT_EQ(groups_of(grouper).at(0).at("files").as_array().size(), 100u);
}

// Pins the exact text: the field order inside each file, the escaped quotes in the name and path,
// download_url written as null when absent, and match_type after files.
TEST(GrouperOutput, GroupsAreWrittenWithTheirFilesInKeyOrder) {
  Recorder recorder;
  Grouper grouper(Mode::deep, recorder.emit());
  auto a = file("A", "a \"q\".txt", 3, h("X"));
  a.download_url = "https://dl/a";
  grouper.add(a);
  grouper.add(file("B", "b.txt", 3, h("X")));
  json::Writer out;
  grouper.write_groups(out);
  EXPECT_EQ(
      out.str(),
      R"([{"group_id":"group-1","files":[{"id":"A","name":"a \"q\".txt","size":3,"path":"/drive/root:/a \"q\".txt",)"
      R"("last_modified":"2024-01-01T00:00:00Z","mime_type":"application/octet-stream","download_url":"https://dl/a",)"
      R"("hash":"X"},{"id":"B","name":"b.txt","size":3,"path":"/drive/root:/b.txt","last_modified":"2024-01-01T00:00:00Z",)"
      R"("mime_type":"application/octet-stream","download_url":null,"hash":"X"}],"match_type":"hash"}])");
}

// The room reserved for the result is enough for text without escapes, and not far beyond it.
TEST(GrouperOutput, TheSizeHintCoversWhatIsWritten) {
  // The groups_json_size hint must be at least 2 even with no groups.
  for (const Mode mode : {Mode::quick, Mode::deep}) {
    Grouper grouper(mode, [](std::string_view, std::string) {});
    EXPECT_GE(grouper.groups_json_size(), 2u);
    for (int i = 0; i < 300; ++i) {
      // Forty name, size and hash combinations spread over 300 files make many sizeable groups.
      // Every third file gets a download URL and every fifth loses its hash, so the hint must
      // follow these optional fields too.
      auto f = file("id-" + std::to_string(i), "photo " + std::to_string(i % 40) + ".jpg",
                    std::uint64_t{123456789} + static_cast<std::uint64_t>(i % 40),
                    std::optional<std::string>("X" + std::to_string(i % 40)));
      if (i % 3 == 0) f.download_url = "https://dl/" + std::to_string(i);
      if (i % 5 == 0) f.hash.reset();
      grouper.add(f);
    }
    json::Writer out;
    grouper.write_groups(out);
    ASSERT_GT(out.str().size(), 1000u);
    EXPECT_GE(grouper.groups_json_size(), out.str().size());
    // The hint may overshoot the written size, but by no more than half.
    EXPECT_LE(grouper.groups_json_size(), out.str().size() * 3 / 2);
  }
}

}  // namespace
}  // namespace dupewise::scan
