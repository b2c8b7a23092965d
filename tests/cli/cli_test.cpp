// dupewise-cli's contract: invoke and serve, the bridge's errors, get_app_info and get_region.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_services.hpp"

namespace dupewise {
namespace {

using test_support::CliResult;
using test_support::FakeServices;
using test_support::run_cli;
namespace js = boost::json;

// Splits on '\n': a final line without a newline still counts, an empty text gives no lines, and
// "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The answer line for each request id (serialized), and the event lines in order.
struct ServeOutput {
  // Keyed by the serialized id, so numeric id 7 is "7" and text id "slow" is "\"slow\""; a later
  // answer with the same id replaces the earlier one, while order keeps both.
  std::map<std::string, js::value> answers;
  std::vector<std::string> order;  // ids in the order their answers came
  std::vector<js::value> events;
};

// Each line must parse as a JSON object. Lines with an "event" field go to events; every other
// line must carry an "id", or at() throws.
ServeOutput parse_serve(const std::string& out) {
  ServeOutput parsed;
  for (const auto& line : lines(out)) {
    auto value = js::parse(line);
    // Re-serializing and comparing rejects pretty-printed lines, or any line whose spacing or
    // escaping differs from boost's compact form.
    EXPECT_EQ(js::serialize(value), line) << "lines are compact JSON";
    auto& object = value.as_object();
    if (object.contains("event")) {
      parsed.events.push_back(value);
    } else {
      auto id = js::serialize(object.at("id"));
      parsed.order.push_back(id);
      parsed.answers[id] = value;
    }
  }
  return parsed;
}

// invoke prints its answer as the last line of standard output, exiting 0 for an ok and 1 for an
// error; extra keys in the args, as with "unused", are ignored.
TEST(CliInvoke, AnswersOkOrErrorAsTheLastLineWithItsExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string last_line;
    int status;
  };
  // The error texts have three shapes: an unknown command, a missing required key, and a key of
  // the wrong JSON type, each naming the key and the command.
  const std::vector<Case> cases = {
      {{"invoke", "get_app_info"}, R"({"ok":{"version":"v1.0.0","engine":"Corv","status":"OPTIMAL"}})", 0},
      {{"invoke", "get_app_info", R"({"unused":1})"},
       R"({"ok":{"version":"v1.0.0","engine":"Corv","status":"OPTIMAL"}})",
       0},
      {{"invoke", "complete_splash"}, R"({"ok":null})", 0},
      {{"invoke", "cancel_scan"}, R"({"ok":null})", 0},
      {{"invoke", "get_drive"}, R"({"error":"Command get_drive not found"})", 1},
      {{"invoke", "get_drive_info", "{}"},
       R"({"error":"invalid args `token` for command `get_drive_info`: command get_drive_info missing required key token"})",
       1},
      {{"invoke", "get_auth_url", R"({"accountType":5})"},
       R"({"error":"invalid args `accountType` for command `get_auth_url`: invalid type: integer `5`, expected a string"})",
       1},
      {{"invoke", "quick_scan", R"({"token":"t","folderIds":"root"})"},
       R"({"error":"invalid args `folderIds` for command `quick_scan`: invalid type: string \"root\", expected a sequence"})",
       1},
  };
  for (const auto& c : cases) {
    CliResult run = run_cli(c.args);
    auto out = lines(run.out);
    // The command name is printed with each failure so a failing case can be told from the others.
    ASSERT_FALSE(out.empty()) << c.args[1] << ": " << run.err;
    EXPECT_EQ(out.back(), c.last_line) << c.args[1];
    EXPECT_EQ(run.status, c.status) << c.args[1];
  }
}

// Usage errors exit with 2, print nothing on standard output and something on standard error. They
// include no arguments, a missing command, args that are a JSON array or unparsable, and surplus
// arguments.
TEST(CliInvoke, UsageErrorsExitWithTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"invoke"},
                                                                {"invoke", "get_app_info", "[1]"},
                                                                {"invoke", "get_app_info", "{"},
                                                                {"serve", "x"},
                                                                {"invoke", "a", "{}", "extra"},
                                                                {"commands", "x"},
                                                                {"run"}}) {
    CliResult run = run_cli(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(run.err.empty());
  }
}

// The list a page's typed registry is checked against: every name in it must be a command the
// table answers, and the window operations answer null where there are no windows.
TEST(CliCommands, ListsEveryCommandOfTheTableAndEveryEvent) {
  CliResult run = run_cli({"commands"});
  ASSERT_EQ(run.status, 0) << run.err;
  // `commands` prints exactly one newline-terminated line holding the "commands" and "events"
  // arrays.
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  const auto listed = boost::json::parse(run.out).as_object();
  std::vector<std::string> commands;
  for (const auto& name : listed.at("commands").as_array()) commands.emplace_back(name.as_string());
  std::vector<std::string> events;
  for (const auto& name : listed.at("events").as_array()) events.emplace_back(name.as_string());
  // Commands must come sorted, while events are compared in an exact order, so adding an event
  // means updating this list.
  EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
  EXPECT_EQ(events, (std::vector<std::string>{"auth-callback", "auth-error", "content-checked", "content-progress",
                                              "device-code", "duplicate-found", "duplicate-updated", "removal-failed",
                                              "removal-journal-repaired", "removal-waiting", "scan-progress"}));
  // Each of these must be listed; the table may list more without failing here.
  for (const char* expected :
       {"quick_scan",     "deep_scan",      "cancel_scan",           "delete_files",         "move_to_trash",
        "cancel_removal", "verify_content", "cancel_content_check",  "get_content_settings", "set_content_settings",
        "get_drive_info", "list_folders",   "save_csv_report",       "get_auth_url",         "cancel_sign_in",
        "sign_in_device", "save_client_id", "exchange_code",         "refresh_token",        "secret_get",
        "secret_set",     "secret_delete",  "get_app_info",          "get_region",           "complete_splash",
        "exit_app",       "shell:minimize", "shell:toggle_maximize", "shell:start_dragging", "shell:close",
        "shell:open_url"}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
  }

  // Each listed name reaches a command (all but exit_app, which ends the process).
  std::string input;
  // Ids are numbered from 0 in the listed order, skipping exit_app; the loop below repeats the
  // same numbering to find each answer.
  int id = 0;
  for (const auto& name : commands) {
    if (name == "exit_app") continue;
    // Requests carry no args, so a command with required keys answers an args error; only a "not
    // found" answer fails the test.
    input += R"({"id":)" + std::to_string(id++) + R"(,"cmd":")" + name + "\"}\n";
  }
  // A text id checks that an unknown command is still answered with its own id.
  input += "{\"id\":\"unknown\",\"cmd\":\"no_such_command\"}\n";
  // A state folder that does not exist: the removal history is read from nowhere in the user's home.
  CliResult served = run_cli({"serve"}, input,
                             {{"DUPEWISE_GEO_URL", "http://127.0.0.1:1"},
                              {"XDG_STATE_HOME", "/nonexistent/dupewise-test-" + std::to_string(::getpid())}});
  // serve ends with 0 after its input runs out.
  ASSERT_EQ(served.status, 0) << served.err;
  std::map<std::string, std::string> answers;
  std::istringstream lines(served.out);
  for (std::string line; std::getline(lines, line);) {
    const auto answer = boost::json::parse(line).as_object();
    // Event lines carry no "id" and are skipped.
    if (!answer.contains("id")) continue;  // an event line
    answers[boost::json::serialize(answer.at("id"))] = line;
  }
  id = 0;
  for (const auto& name : commands) {
    if (name == "exit_app") continue;
    // operator[] yields an empty string for an id that got no answer, which the next check
    // reports.
    const auto& line = answers[std::to_string(id++)];
    EXPECT_FALSE(line.empty()) << name << " was not answered";
    EXPECT_EQ(line.find("not found"), std::string::npos) << name << ": " << line;
    // Window operations answer null where there are no windows; shell:open_url is left out of this
    // check.
    if (name.starts_with("shell:") && name != "shell:open_url") {
      EXPECT_NE(line.find(R"("ok":null)"), std::string::npos) << line;
    }
  }
  EXPECT_NE(answers[R"("unknown")"].find("Command no_such_command not found"), std::string::npos);
}

TEST(CliSettings, AServiceAddressOutsideHttpsOrLoopbackIsRefusedAtStart) {
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"DUPEWISE_GRAPH_URL", "http://graph.example.com/v1.0"},
                                                        {"DUPEWISE_LOGIN_URL", "ftp://127.0.0.1"},
                                                        {"DUPEWISE_GEO_URL", "not a url"},
                                                        {"DUPEWISE_GRAPH_URL", "http://127.0.0.1.evil.com/v1.0"}}) {
    CliResult run = run_cli({"invoke", "get_app_info"}, "", {{name, value}});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  // Plain http to the bracketed IPv6 loopback is accepted.
  CliResult ok = run_cli({"invoke", "get_app_info"}, "", {{"DUPEWISE_GRAPH_URL", "http://[::1]:8080/v1.0"}});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// Nine input lines, one of them blank. Unreadable JSON, a non-object line and a line with an odd
// id each get an error answer, so serve goes on after each.
TEST(CliServe, AnswersEveryRequestOnceWithItsIdAndSurvivesBadLines) {
  const std::string input =
      "{\"id\":1,\"cmd\":\"get_app_info\"}\n"
      "{\"id\":\"two\",\"cmd\":\"complete_splash\",\"args\":{}}\n"
      "not json\n"
      "[1,2]\n"
      "{\"id\":{\"k\":[1]},\"cmd\":5}\n"
      "{\"id\":null,\"cmd\":\"nope\"}\n"
      "\n"
      "{\"id\":7,\"cmd\":\"get_drive_info\",\"args\":{\"token\":3}}\n"
      "{\"id\":8,\"cmd\":\"get_app_info\",\"args\":[]}\n";
  CliResult run = run_cli({"serve"}, input);
  EXPECT_EQ(run.status, 0) << run.err;
  auto out = lines(run.out);
  // The blank line gets no answer, so nine lines give eight.
  ASSERT_EQ(out.size(), 8u) << run.out;
  EXPECT_EQ(out[0], R"({"id":1,"ok":{"version":"v1.0.0","engine":"Corv","status":"OPTIMAL"}})");
  EXPECT_EQ(out[1], R"({"id":"two","ok":null})");
  // A line that is not JSON has no id to echo, so its error carries a null id; the same holds for
  // the array line below.
  EXPECT_EQ(js::parse(out[2]).at("id"), nullptr);
  EXPECT_TRUE(js::parse(out[2]).as_object().contains("error"));
  EXPECT_EQ(js::parse(out[3]).at("id"), nullptr);
  // An id of any JSON type, even an object, is echoed back as it came, while a non-text cmd still
  // gets an error.
  EXPECT_EQ(js::serialize(js::parse(out[4]).at("id")), R"({"k":[1]})");
  EXPECT_TRUE(js::parse(out[4]).as_object().contains("error"));
  EXPECT_EQ(out[5], R"({"id":null,"error":"Command nope not found"})");
  // get_drive_info is async: its answer may come after the next line's.
  auto parsed = parse_serve(run.out);
  EXPECT_EQ(
      js::serialize(parsed.answers["7"]),
      R"({"id":7,"error":"invalid args `token` for command `get_drive_info`: invalid type: integer `3`, expected a string"})");
  // args that are present but not an object are refused before the command's own keys are checked.
  EXPECT_EQ(js::serialize(parsed.answers["8"]), R"({"id":8,"error":"request \"args\" must be a JSON object"})");
}

// get_region's answer is held back 400 ms by the fake. "fast" answering first shows commands run
// at once, and "slow" still being answered shows serve waits for running commands before it exits
// at end of input.
TEST(CliServe, RunsCommandsConcurrentlyAndWaitsForThemAtTheEndOfInput) {
  FakeServices fake;
  fake.canned("GET", "/json/",
              js::object{{"status", 200}, {"json", js::object{{"country_name", "Norway"}}}, {"delay_ms", 400}});
  const std::string input =
      "{\"id\":\"slow\",\"cmd\":\"get_region\"}\n"
      "{\"id\":\"fast\",\"cmd\":\"get_app_info\"}\n";
  CliResult run = run_cli({"serve"}, input, fake.environment());
  EXPECT_EQ(run.status, 0) << run.err;
  auto parsed = parse_serve(run.out);
  ASSERT_EQ(parsed.order.size(), 2u) << run.out;
  EXPECT_EQ(parsed.order[0], "\"fast\"");
  EXPECT_EQ(js::serialize(parsed.answers["\"slow\""]), R"({"id":"slow","ok":"Norway"})");
}

// exit_app ends the process before the next line is answered, yet the exit status is 0.
TEST(CliServe, ExitAppEndsTheProcessWithStatusZero) {
  const std::string input =
      "{\"id\":1,\"cmd\":\"exit_app\"}\n"
      "{\"id\":2,\"cmd\":\"get_app_info\"}\n";
  CliResult run = run_cli({"serve"}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("\"id\":2"), std::string::npos) << "nothing after exit_app runs";
}

TEST(CliServe, ScanEventsAndSubfolderErrorsTravelAsLines) {
  FakeServices fake;
  // a/x.txt and b/X.TXT share size and content and differ only in the case of their names;
  // "locked" is an empty folder.
  fake.load_drive(js::array{
      js::object{{"name", "a"}, {"children", js::array{js::object{{"name", "x.txt"}, {"size", 1}, {"content", "x"}}}}},
      js::object{{"name", "b"}, {"children", js::array{js::object{{"name", "X.TXT"}, {"size", 1}, {"content", "x"}}}}},
      js::object{{"name", "locked"}, {"children", js::array{}}}});
  // Listing locked's children answers 401, so the scan skips that folder and counts it, yet still
  // answers ok.
  fake.canned("GET", "/v1.0/me/drive/items/" + fake.item_id("/locked") + "/children*",
              js::object{{"status", 401}, {"json", js::object{{"error", js::object{{"code", "x"}}}}}});
  const std::string input = "{\"id\":1,\"cmd\":\"quick_scan\",\"args\":{\"token\":\"test-token\",\"folderIds\":[\"" +
                            fake.item_id("/") + "\"]}}\n";
  CliResult run = run_cli({"serve"}, input, fake.environment());
  EXPECT_EQ(run.status, 0);
  // The subfolder's error goes to standard error as text, not to standard output as a line.
  EXPECT_EQ(run.err, "Subfolder error: Unauthorized\n");
  auto parsed = parse_serve(run.out);
  // Exactly three events: a progress event, one duplicate found for the pair, and the final
  // progress event traced below.
  ASSERT_EQ(parsed.events.size(), 3u) << run.out;
  EXPECT_EQ(parsed.events[0].at("event"), "scan-progress");
  EXPECT_EQ(parsed.events[1].at("event"), "duplicate-found");
  EXPECT_EQ(
      js::serialize(parsed.events[2]),
      R"({"event":"scan-progress","payload":{"current":2,"total":2,"phase":"complete","message":"Quick scan complete!"}})");
  auto result = parsed.answers["1"].at("ok");
  EXPECT_EQ(result.at("total_files_scanned"), 2);
  EXPECT_EQ(result.at("skipped_folders"), 1);
}

// The sign-in commands and the scan meet in the application's wiring: a token that refresh_token
// issues while a scan runs is the one the scan goes on with after a 401 (one from exchange_code, a
// new sign-in, never is: tests/cli/session_test.cpp).
TEST(CliServe, AScanGoesOnWithATokenRefreshTokenIssuedWhileItRuns) {
  FakeServices fake;
  js::array files;
  for (int i = 0; i < 40; ++i) files.push_back(js::object{{"name", "f" + std::to_string(i)}, {"size", 1}});
  // The drive holds 40 one-byte files in one folder.
  fake.load_drive(js::array{js::object{{"name", "d"}, {"children", files}}});
  fake.set_tokens({"old"});
  fake.add_code("code-1");
  // The feed serves its items in pages of 10, so the scan has to follow continuation pages.
  fake.control_json("POST", "delta", js::object{{"page_size", 10}, {"repeat_every", 0}, {"deleted", 0}});
  // A continuation page of the feed answers 401, which is where the scan must take up the token
  // that refresh_token issued.
  fake.canned("GET", "/v1.0/me/drive/root/delta?$top=999&token=*", js::object{{"status", 401}, {"json", js::object{}}});
  auto env = fake.environment();
  env["DUPEWISE_CLIENT_ID"] = "6731de76-14a6-49ae-97bc-6eba6914391e";
  env["DUPEWISE_CLIENT_SECRET"] = std::string(40, 's');
  env["DUPEWISE_REDIRECT_URI"] = "https://corvane.com/auth/app/callback.php";
  // A sign-in before the scan gives the refresh token that renews the access token during it.
  CliResult signed_in = run_cli({"invoke", "exchange_code", R"({"code":"code-1","accountType":"personal"})"}, {}, env);
  ASSERT_EQ(signed_in.status, 0) << signed_in.err;
  const std::string refresh(js::parse(signed_in.out).at("ok").at("refresh_token").as_string());
  fake.clear_requests();
  // Every fake answer is delayed 300 ms, so refresh_token's new token is issued while the scan's
  // first page is still pending.
  fake.set_delay_ms(300);  // the token is renewed while the first page is on its way
  const std::string input = R"({"id":1,"cmd":"quick_scan","args":{"token":"old","folderIds":["root"]}})"
                            "\n"
                            R"({"id":2,"cmd":"refresh_token","args":{"refreshToken":")" +
                            refresh +
                            R"(","accountType":"personal"}})"
                            "\n";
  CliResult run = run_cli({"serve"}, input, env);
  EXPECT_EQ(run.status, 0) << run.err;
  auto parsed = parse_serve(run.out);
  ASSERT_TRUE(parsed.answers["2"].as_object().contains("ok")) << run.out;
  const std::string issued(parsed.answers["2"].at("ok").at("access_token").as_string());
  ASSERT_TRUE(parsed.answers["1"].as_object().contains("ok")) << run.out;
  EXPECT_EQ(parsed.answers["1"].at("ok").at("total_files_scanned"), 40);
  EXPECT_EQ(parsed.answers["1"].at("ok").at("skipped_folders"), 0);
  // The drive's id (for its index) and the feed's first page go with the old token; the 401 that
  // follows is sent again with the renewed one.
  std::vector<std::string> bearers;
  for (const auto& r : fake.requests()) {
    if (r.at("path").as_string().starts_with("/v1.0/"))
      bearers.emplace_back(r.at("headers").at("Authorization").as_string());
  }
  // The first three Graph requests carry the old token; every request after the 401 carries the
  // issued one.
  EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer old", "Bearer old", "Bearer old", "Bearer " + issued,
                                               "Bearer " + issued, "Bearer " + issued, "Bearer " + issued}));
  // The issued access token appears in no event, not in the scan's answer and not on standard
  // error.
  for (const auto& event : parsed.events) EXPECT_EQ(js::serialize(event).find(issued), std::string::npos);
  EXPECT_EQ(js::serialize(parsed.answers["1"]).find(issued), std::string::npos);
  EXPECT_EQ(run.err.find(issued), std::string::npos);
}

// A file's download address read again (a result kept in the drive index has none): a file's
// address, null for a folder, Graph's error for an id that is not there.
TEST(CliGraph, ADownloadAddressIsReadAgainByFileId) {
  FakeServices fake;
  fake.load_drive(
      js::array{js::object{{"name", "F"}, {"children", js::array{js::object{{"name", "a.txt"}, {"size", 3}}}}}});
  // The test reads and checks get_download_url's answer for one file, one folder, one unknown id
  // and an empty id.
  const std::string file = fake.item_id("/F/a.txt");
  auto invoke = [&](const std::string& id) {
    const std::string args = js::serialize(js::object{{"token", "test-token"}, {"fileId", id}});
    return lines(run_cli({"invoke", "get_download_url", args}, "", fake.environment()).out).back();
  };
  const auto answer = js::parse(invoke(file)).as_object();
  ASSERT_TRUE(answer.contains("ok")) << js::serialize(answer);
  // On the fake's download host: a loopback port of its own, as Graph's addresses are on another host.
  const std::string address(answer.at("ok").as_string());
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  EXPECT_TRUE(address.ends_with("/download/" + file)) << address;
  // The prefix up to "/v1.0" is the fake Graph's base address, and the download address must not
  // start with it.
  EXPECT_FALSE(address.starts_with(fake.graph_url().substr(0, fake.graph_url().find("/v1.0")) + "/")) << address;
  // A folder has no download address and answers null with no error.
  EXPECT_EQ(invoke(fake.item_id("/F")), R"({"ok":null})");
  // An unknown id gives Graph's 404 in the answer's error text.
  EXPECT_EQ(invoke("no-such-id"), R"({"error":"List files failed: Microsoft Graph answered 404"})");
  EXPECT_TRUE(js::parse(invoke("")).as_object().contains("error"));
}

TEST(CliGraph, AScanUnderARequestBudgetReadsEveryFile) {
  FakeServices fake;
  fake.generate(120, 1200, 0.1, 5);
  // The fake sets a request rate, a burst and a limit on requests in flight; the scan must still
  // read every file and skip no folder.
  fake.control_json("POST", "budget", js::object{{"rate", 60}, {"burst", 10}, {"max_in_flight", 4}});
  fake.set_delay_ms(5);
  const std::string input = "{\"id\":1,\"cmd\":\"deep_scan\",\"args\":{\"token\":\"test-token\",\"folderIds\":[\"" +
                            fake.item_id("/") + "\"]}}\n";
  CliResult run = run_cli({"serve"}, input, fake.environment());
  EXPECT_EQ(run.status, 0) << run.err;
  auto parsed = parse_serve(run.out);
  auto result = parsed.answers["1"].at("ok");
  EXPECT_EQ(result.at("total_files_scanned"), 1200);
  EXPECT_EQ(result.at("skipped_folders"), 0);
  // peak_in_flight is the fake's count of the most requests open at one time, which must stay at
  // or below 16.
  EXPECT_LE(fake.stats().at("peak_in_flight").to_number<int>(), 16);
}

TEST(CliGraph, RemovalsAndDriveInfoThroughTheCli) {
  FakeServices fake;
  fake.load_drive(js::array{js::object{{"name", "a"}, {"id", "A"}, {"size", 1}},
                            js::object{{"name", "b"}, {"id", "B"}, {"size", 1}}});
  // Of "A", ".." and "", only A is removed; ".." is sent percent-encoded as %2E%2E and reads as
  // nothing, and "" is never requested.
  CliResult deleted =
      run_cli({"invoke", "delete_files", R"({"token":"test-token","fileIds":["A","..",""]})"}, "", fake.environment());
  // Each run answers only the ids it removed.
  EXPECT_EQ(lines(deleted.out).back(), R"({"ok":["A"]})");
  CliResult trashed =
      run_cli({"invoke", "move_to_trash", R"({"token":"test-token","fileIds":["B"]})"}, "", fake.environment());
  EXPECT_EQ(lines(trashed.out).back(), R"({"ok":["B"]})");
  std::vector<std::string> seen;
  for (const auto& r : fake.requests()) {
    seen.push_back(std::string(r.at("method").as_string()) + " " + std::string(r.at("path").as_string()));
  }
  // Ids of no scan are read first (together, in one batch) and only files are removed, each only
  // if it is still as it was read; ".." names nothing and is never removed. The drive is asked for
  // its id and type, for the journal.
  const std::string select =
      "?$select=id,name,size,eTag,cTag,file,folder,package,remoteItem,root,deleted,"
      "lastModifiedDateTime,parentReference";
  const std::string drive = "GET /v1.0/me/drive?$select=id,driveType";
  // The first run asks the drive for its id and type, then reads A and "..", and only then sends
  // A's permanentDelete; the second run asks the drive again, reads B and sends its DELETE.
  EXPECT_EQ(seen, (std::vector<std::string>{drive, "POST /v1.0/$batch", "GET /v1.0/me/drive/items/A" + select,
                                            "GET /v1.0/me/drive/items/%2E%2E" + select,
                                            "POST /v1.0/me/drive/items/A/permanentDelete", drive,
                                            "GET /v1.0/me/drive/items/B" + select, "DELETE /v1.0/me/drive/items/B"}));
  // Every request that changes an item carries If-Match, so a removal applies only while the item
  // is as it was read.
  for (const auto& r : fake.requests()) {
    if (r.at("path").as_string().starts_with("/v1.0/me/drive/items/") && r.at("method").as_string() != "GET") {
      EXPECT_TRUE(r.at("headers").as_object().contains("If-Match")) << js::serialize(r);
    }
  }
  // Only A was deleted for good; B went by DELETE and is not in the fake's purged list.
  EXPECT_EQ(js::serialize(fake.control_json("GET", "purged")), R"({"items":["A"]})");

  // A 500 on /v1.0/me makes get_drive_info answer that status in its error text and exit with 1.
  fake.canned("GET", "/v1.0/me", js::object{{"status", 500}, {"json", js::object{{"error", js::object{}}}}});
  CliResult info = run_cli({"invoke", "get_drive_info", R"({"token":"test-token"})"}, "", fake.environment());
  EXPECT_EQ(lines(info.out).back(), R"({"error":"User request failed: 500 Internal Server Error"})");
  EXPECT_EQ(info.status, 1);
}

TEST(CliRegion, CountryNameOrGlobalOrTheClientsError) {
  FakeServices fake;
  struct Case {
    int status;
    const char* body;
    const char* last_line;
  };
  // Only a text country_name is answered, a non-ASCII name passing through unchanged. A null or
  // numeric name, an array body, a missing key, a 429 and a bare string body each answer "Global"
  // with status 0.
  const std::vector<Case> cases = {
      {200, R"({"ip":"1.2.3.4","country_name":"Côte d'Ivoire"})", R"({"ok":"Côte d'Ivoire"})"},
      {200, R"({"country_name":null})", R"({"ok":"Global"})"},
      {200, R"({"country_name":7})", R"({"ok":"Global"})"},
      {200, R"(["Norway"])", R"({"ok":"Global"})"},
      {200, R"({"ip":"1.2.3.4"})", R"({"ok":"Global"})"},
      {429, R"({"error":true,"reason":"RateLimited"})", R"({"ok":"Global"})"},
      {200, "\"Norway\"", R"({"ok":"Global"})"},
  };
  for (const auto& c : cases) {
    fake.set_geo(c.status, c.body);
    CliResult run = run_cli({"invoke", "get_region"}, "", fake.environment());
    ASSERT_FALSE(lines(run.out).empty()) << run.err;
    EXPECT_EQ(lines(run.out).back(), c.last_line) << c.body;
    EXPECT_EQ(run.status, 0);
  }
  // A body that is not JSON is an error with status 1, unlike the 429 case, which answers
  // "Global".
  fake.set_geo(200, "<html>busy</html>");
  CliResult html = run_cli({"invoke", "get_region"}, "", fake.environment());
  EXPECT_EQ(html.status, 1);
  auto error = js::parse(lines(html.out).back()).at("error").as_string();
  EXPECT_TRUE(error.starts_with("error decoding response body")) << error;

  // The test expects an error line and status 1 when the geo service cannot be reached at this
  // address.
  CliResult down = run_cli({"invoke", "get_region"}, "", {{"DUPEWISE_GEO_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(lines(down.out).back().find("error"), std::string::npos);
}

// A second_launch request emits one auth-callback event per code found in arguments of the app's
// own scheme, then the answer. Codes are percent-decoded (%2B becomes '+') and '+' becomes a
// space. Other schemes, flags and scheme URLs without a code are ignored, a repeated code yields
// its last value, and an error parameter yields an auth-error event with an empty description.
TEST(CliServe, ASecondLaunchEmitsTheCallbackCodesBeforeItsAnswer) {
  struct Case {
    std::string arguments;  // the JSON list sent
    std::vector<std::string> codes;
    std::vector<std::string> errors;  // auth-error payloads, after the codes
  };
  const std::vector<Case> cases = {
      {R"(["corvane-dupewise://auth/callback?code=AbC%2B1&state=x"])", {"AbC+1"}, {}},
      {R"(["corvane-dupewise:?code=a+b"])", {"a b"}, {}},
      {R"(["https://example.com/cb?code=other","corvane-dupewise://auth?error=access_denied",)"
       R"("corvane-dupewise://auth","corvane-dupewise://auth?code=one&code=two","--flag"])",
       {"two"},
       {R"({"error":"access_denied","description":""})"}},
      {R"(["corvane-dupewise://a?code=1","corvane-dupewise://b?code=2"])", {"1", "2"}, {}},
      {R"([])", {}, {}},
  };
  for (const auto& c : cases) {
    CliResult run = run_cli({"serve"}, "{\"id\":9,\"second_launch\":" + c.arguments + "}\n");
    EXPECT_EQ(run.status, 0) << run.err;
    auto out = lines(run.out);
    // One line per code, one per error, then the answer, so nothing else may be printed.
    ASSERT_EQ(out.size(), c.codes.size() + c.errors.size() + 1) << run.out;
    // Errors follow all codes even when, as in the third case, the error URL comes first in the
    // list.
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(js::parse(out[c.codes.size() + i]),
                js::parse(R"({"event":"auth-error","payload":)" + c.errors[i] + "}"))
          << c.arguments;
    }
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(js::parse(out[i]),
                js::parse(R"({"event":"auth-callback","payload":)" + js::serialize(js::value(c.codes[i])) + "}"))
          << c.arguments;
    }
    EXPECT_EQ(out.back(), R"({"id":9,"ok":null})") << c.arguments;
  }
}

// A string, a list holding a number, and a list holding null among texts are each refused.
TEST(CliServe, ASecondLaunchThatIsNotAListOfTextsIsRefused) {
  for (const std::string bad :
       {R"("corvane-dupewise://a?code=1")", R"([1])", R"(["corvane-dupewise://a?code=1",null])"}) {
    CliResult run = run_cli({"serve"}, "{\"id\":3,\"second_launch\":" + bad + "}\n");
    // The refusal is the whole output, so no event is emitted for the valid URL in the last case.
    EXPECT_EQ(run.out, "{\"id\":3,\"error\":\"\\\"second_launch\\\" must be a list of texts\"}\n") << bad;
  }
}

}  // namespace
}  // namespace dupewise
