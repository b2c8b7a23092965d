#include "cleanup/commands.hpp"

#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "cleanup/journal.hpp"
#include "cleanup/proof.hpp"
#include "cleanup/removal_lock.hpp"
#include "cleanup/remove.hpp"
#include "cleanup/report.hpp"
#include "cleanup/restore.hpp"
#include "content/settings.hpp"
#include "http/client.hpp"
#include "index/content_hashes.hpp"
#include "index/drive_index.hpp"
#include "json/writer.hpp"
#include "scan/file_store.hpp"

namespace dupewise::cleanup {

namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The drive a removal acts on, for its journal lines: {id, driveType}, empty when unknown.
runtime::Task<std::pair<std::string, std::string>> drive_of(graph::GraphSession& session) {
  std::string url = session.base_url() + "/me/drive?$select=id,driveType";
  auto drive =
      co_await session.get_record<graph::GraphDrive>(std::move(url), graph::kDriveRequest, graph::decode_drive);
  if (!drive) co_return std::pair<std::string, std::string>{};
  co_return std::pair{drive->id.value_or(std::string()), drive->driveType.value_or(std::string())};
}

// One removal command's lines share its session: an id of its own and the time it started.
struct JournalSession {
  std::string id = new_session_id();
  std::string started = utc_now();
};

JournalEntry entry_of(const RemovalOutcome& outcome, const JournalSession& session,
                      const std::pair<std::string, std::string>& drive, graph::Removal how) {
  JournalEntry entry;
  entry.time = utc_now();
  entry.session = session.id;
  entry.session_time = session.started;
  entry.drive_id = drive.first;
  entry.drive_type = drive.second;
  entry.mode = how == graph::Removal::permanent ? "permanent" : "bin";
  entry.id = outcome.id;
  if (outcome.file) {
    const auto& file = *outcome.file;
    entry.name = file.name;
    entry.path = file.path;
    entry.size = file.size;
    // `hash` is the quickXorHash unless a stronger hash stands in for it.
    if (file.hash && scan::quick_xor_of(std::string_view(*file.hash))) entry.quick_xor_hash = file.hash;
    entry.sha1_hash = file.sha1_hash;
    entry.sha256_hash = file.sha256_hash;
    entry.etag = file.etag;
  }
  entry.kept_id = outcome.kept_id;
  entry.outcome = outcome.removed ? "removed" : "failed";
  if (!outcome.removed) entry.reason = outcome.reason;
  return entry;
}

// Writes journal lines; a journal that cannot be written is said on standard error, and the
// command still answers what it did.
void write_journal(shell::Context& ctx, const std::vector<JournalEntry>& entries) {
  auto folder = ctx.platform.state_dir();
  Status written = folder ? Journal(*folder).append(entries) : Status(fail(folder.error()));
  if (!written) {
    const std::string line = "Removal journal not written: " + written.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// A removal's journal: each id's line written as soon as its outcome is known, so that a removal
// ended halfway (killed, crashed) leaves what it did; on disk for good when the removal ends.
class RemovalJournal {
 public:
  explicit RemovalJournal(shell::Context& ctx) {
    auto folder = ctx.platform.state_dir();
    if (folder) {
      journal_.emplace(*folder);
    } else {
      said_ = true;
      const std::string line = "Removal journal not written: " + folder.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  void write(const JournalEntry& entry) {
    if (journal_) say(journal_->append({entry}, false));
  }
  void sync() {
    if (journal_) say(journal_->sync());
  }

 private:
  // Said once: a journal that cannot be written fails alike for every line.
  void say(const Status& status) {
    if (status || said_) return;
    said_ = true;
    const std::string line = "Removal journal not written: " + status.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  std::optional<Journal> journal_;
  bool said_ = false;
};

// The journal's history; lines it had to set aside are said in a removal-journal-repaired event.
Result<std::vector<JournalEntry>> read_history(shell::Context& ctx, Journal& journal,
                                               std::optional<std::size_t> limit) {
  JournalRepair repair;
  auto history = journal.history(limit, &repair);
  if (repair.skipped > 0 || !repair.aside.empty()) {
    json::Writer out;
    out.begin_object().key("skipped").number(static_cast<std::uint64_t>(repair.skipped));
    out.key("aside").begin_array();
    for (const auto& path : repair.aside) out.string(path);
    out.end_array().end_object();
    ctx.events.emit(kJournalRepaired, out.take());
  }
  return history;
}

// Removed ids leave the drive's index (and its stored result); an index that cannot be written is
// said on standard error (its next refresh brings it up to date all the same).
void forget_in_index(shell::Context& ctx, const std::string& drive_id, const std::vector<std::string>& removed) {
  if (drive_id.empty() || removed.empty()) return;
  auto cache = ctx.platform.cache_dir();
  if (!cache) return;
  auto opened = index::DriveIndex::open_existing(*cache / "drives", drive_id);
  if (opened && !*opened) return;
  Status dropped = opened ? (*opened)->drop(removed) : Status(fail(opened.error()));
  if (!dropped) {
    const std::string line = "Drive index not updated: " + dropped.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

// What a removal checks the proof of content against: the content hashes kept in the drive's index
// and the user's choice to trust quickXorHash. Without a readable index, nothing downloaded counts.
struct RemovalProof {
  std::shared_ptr<index::ContentHashes> store;
  std::function<std::optional<std::string>(const std::string&, const graph::OneDriveFile*, const graph::OneDriveFile*)>
      check;
};

RemovalProof removal_proof(shell::Context& ctx, const std::string& drive_id, const scan::ScanRecords* records) {
  RemovalProof proof;
  ProofCheck check;
  check.records = records;
  if (auto state = ctx.platform.state_dir()) check.trust_quick_xor = content::read_settings(*state).trust_quick_xor;
  auto cache = ctx.platform.cache_dir();
  if (!drive_id.empty() && cache) {
    if (auto opened = index::ContentHashes::open(*cache / "drives", drive_id)) proof.store = std::move(*opened);
  }
  check.store = proof.store.get();
  proof.check = [check, keep = proof.store](const std::string& id, const graph::OneDriveFile* listed,
                                            const graph::OneDriveFile* kept) { return check(id, listed, kept); };
  return proof;
}

// Writes a report into the platform's desktop folder under its time-stamped name; the path as text.
Result<std::string> save_report(shell::Context& ctx, std::string_view content) {
  auto desktop = ctx.platform.desktop_dir();
  if (!desktop) return fail("Could not find Desktop: " + desktop.error());
  auto path = write_report(*desktop, content, std::chrono::system_clock::now());
  if (!path) return fail(path.error());
  return utf8_lossy(path->native());
}

void add_removal_command(shell::CommandTable& table, std::string name, graph::Removal how,
                         const std::shared_ptr<scan::ScanRecords>& records, const CancelFlag& cancel,
                         graph::RetryPolicy retry, const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  // The flag is cleared as the removal is dispatched, so a cancel_removal sent right after the start
  // is never swallowed by the removal's own start.
  auto clear_flag = [cancel](shell::Context&) { cancel->store(false, std::memory_order_relaxed); };
  table.add_async_started(
      std::move(name), clear_flag,
      [how, records, cancel, retry, issued_tokens](shell::Context& ctx, std::string token, std::vector<std::string> ids)
          -> runtime::Task<Result<std::vector<std::string>>> {
        const JournalSession journal_session;
        auto cancelled = [cancel] { return cancel->load(std::memory_order_relaxed); };
        http::Client client;
        graph::SessionHooks hooks;
        hooks.issued_tokens = issued_tokens;
        hooks.cancelled = cancelled;
        graph::GraphSession session(ctx.settings.graph_url, client, std::move(token), retry, std::move(hooks),
                                    kMaxRemovalsInFlight);
        RemovalOptions options;
        options.how = how;
        options.records = records.get();
        options.cancelled = cancelled;
        options.on_failed = [&events = ctx.events](const std::string& id, const std::string& reason) {
          json::Writer out;
          out.begin_object().key("id").string(id).key("reason").string(reason).end_object();
          events.emit(kRemovalFailed, out.take());
        };
        RemovalJournal journal(ctx);
        // Not a conditional expression around the co_await: GCC 12 miscompiles its temporaries.
        std::pair<std::string, std::string> drive;
        if (!ids.empty()) drive = co_await drive_of(session);
        options.on_outcome = [&journal, &journal_session, &drive, how](const RemovalOutcome& outcome) {
          journal.write(entry_of(outcome, journal_session, drive, how));
        };
        // From the claim of its files to its last request the removal holds its drive's lock, so
        // that a removal in another process cannot take the copy this one keeps.
        RemovalLock drive_lock;
        auto state = ctx.platform.state_dir();
        if (!ids.empty() && state) {
          auto on_wait = [&events = ctx.events] {
            json::Writer out;
            out.begin_object().key("message").string(kWaitingForRemoval).end_object();
            events.emit(kRemovalWaiting, out.take());
          };
          const auto wait = retry.second * kRemovalLockWaitSeconds;
          auto locked = co_await lock_drive_for_removal(*state, drive.first, wait, on_wait, cancelled);
          if (!locked) co_return fail(locked.error());
          drive_lock = std::move(*locked);
        }
        const RemovalProof proof = removal_proof(ctx, drive.first, records.get());
        options.proof = proof.check;
        auto removed = co_await remove_items(session, std::move(ids), std::move(options));
        journal.sync();
        forget_in_index(ctx, drive.first, removed);
        co_return removed;
      },
      shell::Required<std::string>{"token"}, shell::Required<std::vector<std::string>>{"fileIds"});
}

}  // namespace

void register_cleanup_commands(shell::CommandTable& table, const std::shared_ptr<scan::ScanRecords>& records,
                               graph::RetryPolicy retry,
                               const std::shared_ptr<const graph::IssuedTokens>& issued_tokens) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // move_to_trash puts the items into the drive's recycle bin; delete_files removes them for good.
  add_removal_command(table, "delete_files", graph::Removal::permanent, records, cancel, retry, issued_tokens);
  add_removal_command(table, "move_to_trash", graph::Removal::recycle, records, cancel, retry, issued_tokens);
  table.add_sync("cancel_removal", [cancel](shell::Context&) -> Result<std::nullptr_t> {
    cancel->store(true, std::memory_order_relaxed);
    return nullptr;
  });
  table.declare_event(std::string(kRemovalFailed));
  table.declare_event(std::string(kRemovalWaiting));
  table.declare_event(std::string(kJournalRepaired));

  table.add_async(
      "get_removal_history",
      [](shell::Context& ctx, std::optional<std::uint64_t> limit) -> runtime::Task<Result<std::vector<JournalEntry>>> {
        auto folder = ctx.platform.state_dir();
        if (!folder) co_return std::vector<JournalEntry>{};
        std::optional<std::size_t> most;
        if (limit) most = static_cast<std::size_t>(*limit);
        Journal journal(*folder);
        co_return read_history(ctx, journal, most);
      },
      shell::Optional<std::uint64_t>{"limit"});

  table.add_async(
      "restore_items",
      [records, retry, issued_tokens](shell::Context& ctx, std::string token,
                                      std::vector<std::string> ids) -> runtime::Task<Result<std::vector<std::string>>> {
        http::Client client;
        graph::SessionHooks hooks;
        hooks.issued_tokens = issued_tokens;
        graph::GraphSession session(ctx.settings.graph_url, client, std::move(token), retry, std::move(hooks),
                                    kMaxRemovalsInFlight);
        auto outcome = co_await restore_items(session, std::move(ids));
        if (records) records->restored(outcome.restored);
        // Each restored id's line repeats what the journal knew of it.
        auto folder = ctx.platform.state_dir();
        if (folder && !outcome.restored.empty()) {
          Journal journal(*folder);
          auto known = read_history(ctx, journal, std::nullopt);
          boost::unordered_flat_map<std::string, JournalEntry> latest;
          if (known) {
            for (auto& previous : *known) latest.emplace(previous.id, std::move(previous));
          }
          std::vector<JournalEntry> entries;
          for (const auto& id : outcome.restored) {
            auto found = latest.find(id);
            JournalEntry entry = found != latest.end() ? std::move(found->second) : JournalEntry{};
            entry.id = id;
            entry.time = utc_now();
            entry.outcome = "restored";
            entry.reason.reset();
            entries.push_back(std::move(entry));
          }
          write_journal(ctx, entries);
        }
        for (const auto& [id, reason] : outcome.failed) {
          std::string line = "Restore failed for ";
          line.append(id).append(": ").append(reason).append("\n");
          std::fputs(line.c_str(), stderr);
        }
        co_return std::move(outcome.restored);
      },
      shell::Required<std::string>{"token"}, shell::Required<std::vector<std::string>>{"fileIds"});

  table.add_async(
      "save_csv_report",
      [](shell::Context& ctx, std::string content) -> runtime::Task<Result<std::string>> {
        co_return save_report(ctx, content);
      },
      shell::Required<std::string>{"content"});

  // A large report in pieces: begin_csv_report answers its id, append_csv_report (reportId,
  // index, content) adds the pieces in order, finish_csv_report (reportId, pieces) writes the
  // whole text as save_csv_report does and answers the path.
  auto pieces = std::make_shared<ReportPieces>();
  table.add_async("begin_csv_report",
                  [pieces](shell::Context&) -> runtime::Task<Result<std::string>> { co_return pieces->begin(); });
  table.add_async(
      "append_csv_report",
      [pieces](shell::Context&, std::string id, std::uint64_t index,
               std::string content) -> runtime::Task<Result<std::nullptr_t>> {
        auto added = pieces->append(id, index, std::move(content));
        if (!added) co_return fail(added.error());
        co_return nullptr;
      },
      shell::Required<std::string>{"reportId"}, shell::Required<std::uint64_t>{"index"},
      shell::Required<std::string>{"content"});
  table.add_async(
      "finish_csv_report",
      [pieces](shell::Context& ctx, std::string id, std::uint64_t count) -> runtime::Task<Result<std::string>> {
        auto content = pieces->finish(id, count);
        if (!content) co_return fail(content.error());
        co_return save_report(ctx, *content);
      },
      shell::Required<std::string>{"reportId"}, shell::Required<std::uint64_t>{"pieces"});
}

}  // namespace dupewise::cleanup
