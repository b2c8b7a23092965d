/*
 * Registers the content check's commands on a command table, all sharing one cancel flag held by
 * their lambdas. verify_content gathers the scan groups holding the given ids, builds a Graph
 * session from the caller's token and opens a per-drive hash store in the cache folder when it
 * can. It then runs check_groups, emitting progress and per-group events, and answers with every
 * checked group. cancel_content_check only sets the flag, and the two settings commands read or
 * write trust_quick_xor in the state folder.
 */
#include "content/commands.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

#include "content/settings.hpp"
#include "content/verify.hpp"
#include "http/client.hpp"
#include "index/content_hashes.hpp"
#include "json/writer.hpp"

namespace dupewise::content {

namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A command's answer already written as JSON.
struct JsonAnswer {
  std::string text;
  // Callable on an rvalue only, so the text is moved out rather than copied.
  std::string take_json() && { return std::move(text); }
};

// Writes one group as an object with "group_id", "same" (an array of id arrays, one per set) and
// "unproven" (an array of ids).
void write_group(json::Writer& out, const CheckedGroup& group) {
  out.begin_object().key("group_id").string(group.group_id).key("same").begin_array();
  for (const auto& set : group.same) {
    out.begin_array();
    for (const auto& id : set) out.string(id);
    out.end_array();
  }
  out.end_array().key("unproven").begin_array();
  for (const auto& id : group.unproven) out.string(id);
  out.end_array().end_object();
}

JsonAnswer settings_answer(const ContentSettings& settings) {
  json::Writer out;
  out.begin_object().key("trust_quick_xor").boolean(settings.trust_quick_xor).end_object();
  return JsonAnswer{out.take()};
}

// The id of the drive the token reads; "Unauthorized" when the token is refused.
runtime::Task<Result<std::string>> drive_id_of(graph::GraphSession& session) {
  auto drive = co_await session.get_record<graph::GraphDrive>(session.base_url() + "/me/drive?$select=id,driveType",
                                                              graph::kDriveRequest, graph::decode_drive);
  if (!drive) co_return fail(drive.error());
  // A drive answer without an id yields an empty string, which the caller treats as no drive to
  // keep hashes for.
  co_return drive->id.value_or(std::string());
}

void say(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace

void register_content_commands(shell::CommandTable& table, const std::shared_ptr<scan::ScanRecords>& records,
                               graph::RetryPolicy retry,
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  // There is one flag per table, so a cancel reaches whichever verify_content is running, and the
  // flag lives as long as any lambda holding it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The flag is cleared as the check is dispatched, so that a cancel sent right after the start
  // is not swallowed by the start.
  auto clear_flag = [cancel](shell::Context&) { cancel->store(false, std::memory_order_relaxed); };
  table.add_async_started(
      "verify_content", clear_flag,
      [records, cancel, retry, issued_tokens](shell::Context& ctx, std::string token,
                                              std::vector<std::string> ids) -> runtime::Task<Result<JsonAnswer>> {
        auto cancelled = [cancel] { return cancel->load(std::memory_order_relaxed); };
        std::vector<CheckGroup> groups;
        // Without scan records there are no groups, so no drive read happens and check_groups gets
        // an empty list.
        if (records) {
          for (auto& group : records->groups_of(ids)) groups.push_back({std::move(group.id), std::move(group.members)});
        }
        http::Client client;
        graph::SessionHooks hooks;
        hooks.issued_tokens = issued_tokens;
        hooks.cancelled = cancelled;
        hooks.abort_transfers_on_cancel = true;
        graph::GraphSession session(ctx.settings.graph_url, client, std::move(token), retry, std::move(hooks));
        // Owns the store for the whole check, while the options get only a raw pointer, so it must
        // outlive check_groups.
        std::unique_ptr<index::ContentHashes> store;
        if (!groups.empty()) {
          auto drive = co_await drive_id_of(session);
          // Only a refused token ends the command; any other failure to read the drive just means
          // hashes are not kept.
          if (!drive && drive.error() == graph::kUnauthorized) co_return fail(drive.error());
          auto cache = ctx.platform.cache_dir();
          if (drive && !drive->empty() && cache) {
            auto opened = index::ContentHashes::open(*cache / "drives", *drive);
            if (opened) {
              store = std::move(*opened);
            } else {
              say("Content hashes not kept: " + opened.error());
            }
          }
        }
        CheckOptions options;
        options.cancelled = cancelled;
        options.store = store.get();
        options.retry = retry;
        // Captures the event sink by reference, and each progress report becomes one
        // content-progress event with four counts.
        options.on_progress = [&events = ctx.events](const CheckProgress& progress) {
          json::Writer out;
          out.begin_object()
              .key("files_done")
              .number(progress.files_done)
              .key("files_total")
              .number(progress.files_total)
              .key("bytes_done")
              .number(progress.bytes_done)
              .key("bytes_total")
              .number(progress.bytes_total)
              .end_object();
          events.emit(kContentProgress, out.take());
        };
        options.on_group = [&events = ctx.events, records](const CheckedGroup& group) {
          // A group of different contents is split before anyone hears of it, so that a removal
          // asked for after the event already sees the parts.
          if (records && group.same.size() > 1) records->split(group.group_id, group.same);
          json::Writer out;
          write_group(out, group);
          events.emit(kContentChecked, out.take());
        };
        auto result = co_await check_groups(session, client, std::move(groups), ids, std::move(options));
        json::Writer out;
        // The answer repeats every checked group already sent as an event, plus whether the check
        // was cancelled.
        out.begin_object().key("cancelled").boolean(result.cancelled).key("groups").begin_array();
        for (const auto& group : result.groups) write_group(out, group);
        out.end_array().end_object();
        co_return JsonAnswer{out.take()};
      },
      shell::Required<std::string>{"token"}, shell::Required<std::vector<std::string>>{"fileIds"});
  table.add_sync("cancel_content_check", [cancel](shell::Context&) -> Result<std::nullptr_t> {
    // Relaxed order suffices because the flag is a lone boolean polled by the check, and no other
    // data is published through it.
    cancel->store(true, std::memory_order_relaxed);
    return nullptr;
  });
  table.declare_event(std::string(kContentProgress));
  table.declare_event(std::string(kContentChecked));

  table.add_async("get_content_settings", [](shell::Context& ctx) -> runtime::Task<Result<JsonAnswer>> {
    auto folder = ctx.platform.state_dir();
    // Without a state folder the default settings are answered rather than an error.
    co_return settings_answer(folder ? read_settings(*folder) : ContentSettings{});
  });
  table.add_async(
      "set_content_settings",
      [](shell::Context& ctx, bool trust_quick_xor) -> runtime::Task<Result<JsonAnswer>> {
        auto folder = ctx.platform.state_dir();
        // Unlike reading, saving fails when there is no state folder.
        if (!folder) co_return fail("Settings not saved: " + folder.error());
        ContentSettings settings;
        settings.trust_quick_xor = trust_quick_xor;
        if (auto written = write_settings(*folder, settings); !written) {
          co_return fail("Settings not saved: " + written.error());
        }
        co_return settings_answer(settings);
      },
      shell::Required<bool>{"trustQuickXor"});
}

}  // namespace dupewise::content
