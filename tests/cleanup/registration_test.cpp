#include <gtest/gtest.h>

#include "application/application.hpp"

namespace dupewise::shell {
namespace {

class CommandRegistrationTest : public ::testing::TestWithParam<const char*> {};

// The application's table carries the drive and cleanup commands, each run as a task.
TEST_P(CommandRegistrationTest, IsInTheApplicationsTableAsAnAsyncCommand) {
  const auto table = build_command_table();
  ASSERT_TRUE(table.contains(GetParam()));
  EXPECT_EQ(table.kind(GetParam()), Kind::async);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandRegistrationTest,
                         ::testing::Values("get_drive_info", "list_folders", "delete_files", "move_to_trash",
                                           "save_csv_report", "begin_csv_report", "append_csv_report",
                                           "finish_csv_report"));

}  // namespace
}  // namespace dupewise::shell
