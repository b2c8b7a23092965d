#include "scan/grouper.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace dupewise::scan {
namespace {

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

struct Event {
  std::string name;
  boost::json::value group;
};

struct Recorder {
  std::vector<Event> events;
  Grouper::Emit emit() {
    return [this](std::string_view name, std::string payload) {
      events.push_back({std::string(name), boost::json::parse(payload)});
    };
  }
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

const auto h = [](const char* text) { return std::optional<std::string>(text); };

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
        GroupingCase{"deep_matches_size_and_hash",
                     Mode::deep,
                     {file("a", "report.pdf", 5, h("H")), file("b", "copy of report.pdf", 5, h("H")),
                      file("c", "report.pdf", 5, h("h")), file("d", "x", 6, h("H")), file("e", "y", 0, h("E")),
                      file("f", "z", 0, h("E")), file("g", "n1", 5), file("i", "n2", 5)},
                     {{"a", "b"}, {"e", "f"}}}),
    [](const ::testing::TestParamInfo<GroupingCase>& param_info) { return std::string(param_info.param.label); });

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
  recorder.events.clear();
  grouper.announce_grown();
  EXPECT_EQ(recorder.summary(), (std::vector<std::string>{"duplicate-updated group-2: b1 b2 b3 b4",
                                                          "duplicate-updated group-1: a1 a2 a3"}));
}

TEST(GrouperSums, WastedSpaceAddsUpInSixtyFourBits) {
  Recorder recorder;
  Grouper grouper(Mode::deep, recorder.emit());
  const std::uint64_t three_gib = 3ull << 30;
  grouper.add(file("a", "big.iso", three_gib, h("Q")));
  grouper.add(file("b", "big (1).iso", three_gib, h("Q")));
  grouper.add(file("c", "big (2).iso", three_gib, h("Q")));
  EXPECT_EQ(grouper.wasted_space(), 2 * three_gib);
}

TEST(GrouperLargeGroups, RepeatedIdsAreSkippedInLargeGroupsToo) {
  Recorder recorder;
  Grouper grouper(Mode::quick, recorder.emit());
  for (int i = 0; i < 100; ++i) grouper.add(file("id" + std::to_string(i), "desktop.ini", 0));
  for (int i = 0; i < 100; i += 7) grouper.add(file("id" + std::to_string(i), "desktop.ini", 0));
  grouper.announce_grown();
  EXPECT_EQ(grouper.total_duplicates(), 99u);
  EXPECT_EQ(groups_of(grouper).at(0).at("files").as_array().size(), 100u);
}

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

}  // namespace
}  // namespace dupewise::scan
