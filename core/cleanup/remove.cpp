#include "cleanup/remove.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <optional>
#include <utility>

#include "cleanup/concurrently.hpp"
#include "cleanup/item_reads.hpp"

namespace dupewise::cleanup {

namespace {

bool is_hex(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool equal_hash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (!is_hex(a)) return a == b;  // a quickXorHash is base64: letter case matters
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A hash the file was listed with is there now, and equal.
bool kept(const std::optional<std::string>& listed, const std::optional<std::string>& now) {
  return !listed || (now && equal_hash(*listed, *now));
}

// One id to remove, and what it is checked against.
struct Target {
  std::string id;
  std::optional<graph::OneDriveFile> listed;  // as the scan listed it; absent for an id it does not know
  std::optional<std::string> etag;            // sent as If-Match
  bool read_first = false;                    // read again just before its removal
};

// What is known of an id for its outcome.
struct Known {
  std::optional<graph::OneDriveFile> file;
  std::optional<std::string> kept_id;
};

struct Removal {
  graph::GraphSession& session;
  const RemovalOptions& options;
  std::vector<std::string> removed;
  std::vector<std::string> failed;
  boost::unordered_flat_map<std::string, Known> known;

  bool cancelled() const { return options.cancelled && options.cancelled(); }

  void record(const std::string& id, bool was_removed, std::string_view reason) {
    if (options.outcomes == nullptr) return;
    RemovalOutcome outcome{id, was_removed, std::string(reason), std::nullopt, std::nullopt};
    if (auto found = known.find(id); found != known.end()) {
      outcome.file = found->second.file;
      outcome.kept_id = found->second.kept_id;
    }
    options.outcomes->push_back(std::move(outcome));
  }

  void fail(const std::string& id, std::string_view reason) {
    failed.push_back(id);
    record(id, false, reason);
    if (options.on_failed) options.on_failed(id, std::string(reason));
  }

  // The proof of content an id lacks, if any (told as its failure).
  bool unproven(const std::string& id, const graph::OneDriveFile* listed, const graph::OneDriveFile* kept) {
    if (!options.proof) return false;
    auto refused = options.proof(id, listed, kept);
    if (refused) fail(id, *refused);
    return refused.has_value();
  }

  void succeed(const std::string& id) {
    removed.push_back(id);
    record(id, true, {});
  }

  // The request that removes one target, with If-Match when its eTag is known.
  runtime::Task<void> remove_one(const Target& target) {
    if (cancelled()) {
      fail(target.id, kRemovalCancelled);
      co_return;
    }
    http::Method method = http::Method::del;
    std::string url = session.item_url(target.id);
    if (options.how == graph::Removal::permanent) {
      method = http::Method::post;
      url.append("/permanentDelete");
    }
    http::Headers headers;
    if (target.etag) headers.emplace_back("If-Match", *target.etag);
    auto response = co_await session.send(method, std::move(url), std::move(headers));
    if (!response) {
      fail(target.id, response.error() == graph::kCancelled ? kRemovalCancelled : std::string_view(response.error()));
      co_return;
    }
    const long status = response->status;
    if (status >= 200 && status <= 299) {
      succeed(target.id);
    } else if (status == 412) {
      fail(target.id, kChangedSinceScan);
    } else if (status == 401) {
      fail(target.id, graph::kUnauthorized);
    } else {
      fail(target.id, graph_error_text(status, response->body));
    }
  }

  runtime::Task<void> remove_all(std::vector<Target>& targets) {
    co_await for_each_concurrently(targets.size(), options.max_in_flight,
                                   [&](std::size_t i) -> runtime::Task<void> { co_await remove_one(targets[i]); });
  }

  // Reads a run of targets again and keeps those still as they were listed, with their eTag now.
  runtime::Task<std::vector<Target>> still_as_listed(std::vector<Target> run) {
    std::vector<std::string> ids;
    ids.reserve(run.size());
    for (const auto& target : run) ids.push_back(target.id);
    auto reads = co_await read_items(session, std::move(ids));
    std::vector<Target> ready;
    for (auto& target : run) {
      const ItemRead& read = reads[target.id];
      if (!read.item) {
        fail(target.id, read.error == graph::kCancelled ? std::string(kRemovalCancelled) : read.error);
        continue;
      }
      if (!is_live_file(*read.item)) {
        fail(target.id, target.listed ? kChangedSinceScan : kNotAFile);
        continue;
      }
      auto now = graph::make_file(*read.item);
      if (target.listed) {
        const bool same = target.listed->etag ? now.etag == target.listed->etag : same_content(*target.listed, now);
        if (!same) {
          fail(target.id, kChangedSinceScan);
          continue;
        }
      }
      target.etag = now.etag;
      ready.push_back(std::move(target));
    }
    co_return ready;
  }
};

// A group of the scan as this request touches it.
struct GroupPlan {
  scan::ScanRecords::Involved group;
  std::vector<std::size_t> asked;       // members this request asks to remove
  std::vector<std::size_t> candidates;  // members that may stay, in order
  std::size_t next = 0;                 // the next candidate to read
  bool verified = false;
};

}  // namespace

bool same_content(const graph::OneDriveFile& listed, const graph::OneDriveFile& now) {
  if (listed.size != now.size) return false;
  if (!listed.hash && !listed.sha1_hash && !listed.sha256_hash) {
    if (listed.etag && now.etag) return *listed.etag == *now.etag;
    if (listed.ctag && now.ctag) return *listed.ctag == *now.ctag;
    return false;  // nothing tells whether the content is still the same
  }
  return kept(listed.hash, now.hash) && kept(listed.sha1_hash, now.sha1_hash) &&
         kept(listed.sha256_hash, now.sha256_hash);
}

bool is_live_file(const graph::GraphDriveItem& item) {
  return item.file && !item.folder && !item.package && !item.remoteItem && !item.deleted && !item.root;
}

runtime::Task<std::vector<std::string>> remove_items(graph::GraphSession& session, std::vector<std::string> ids,
                                                     RemovalOptions options) {
  Removal work{session, options, {}, {}, {}};
  // Each id once, in the order given; an empty id names nothing.
  std::vector<std::string> unique;
  {
    boost::unordered_flat_set<std::string> seen;
    for (auto& id : ids) {
      if (!seen.insert(id).second) continue;
      if (id.empty()) {
        work.fail(id, kNoSuchItem);
        continue;
      }
      unique.push_back(std::move(id));
    }
  }
  if (unique.empty()) co_return std::vector<std::string>{};

  scan::ScanRecords::Claim claim;
  if (options.records != nullptr) claim = options.records->claim(unique);
  boost::unordered_flat_set<std::string> busy(claim.busy.begin(), claim.busy.end());
  for (const auto& id : claim.busy) work.fail(id, kAlreadyClaimed);

  // The groups this request touches, and what may stay in each.
  boost::unordered_flat_set<std::string> asked(unique.begin(), unique.end());
  boost::unordered_flat_map<std::string, std::size_t> plan_of;
  std::vector<GroupPlan> plans;
  for (auto& group : claim.groups) {
    GroupPlan plan;
    plan.group = std::move(group);
    for (std::size_t m = 0; m < plan.group.members.size(); ++m) {
      const auto& id = plan.group.members[m].id;
      if (asked.contains(id) && !busy.contains(id)) {
        plan.asked.push_back(m);
        plan_of.emplace(id, plans.size());
        work.known[id].file = plan.group.members[m];
      } else if (!plan.group.taken_elsewhere[m]) {
        plan.candidates.push_back(m);
      }
    }
    if (plan.candidates.empty() && !plan.asked.empty()) {
      // Every copy was asked for: the first one asked for stays.
      const std::size_t keep = plan.asked.front();
      plan.asked.erase(plan.asked.begin());
      plan.candidates.push_back(keep);
      work.fail(plan.group.members[keep].id, kKeptAsLastCopy);
    }
    plans.push_back(std::move(plan));
  }

  // Read the copies that would stay, round after round (the first candidate of every group, then
  // the next one of each group whose candidate failed), and with the first round the ids the scan
  // does not know.
  std::vector<std::string> unknown;
  for (const auto& id : unique) {
    if (!plan_of.contains(id) && !busy.contains(id)) unknown.push_back(id);
  }
  boost::unordered_flat_map<std::string, Target> targets;
  auto fail_group = [&work](const GroupPlan& plan, std::string_view reason) {
    for (auto m : plan.asked) work.fail(plan.group.members[m].id, reason);
  };
  std::vector<std::size_t> pending;
  for (std::size_t p = 0; p < plans.size(); ++p) {
    if (!plans[p].asked.empty()) pending.push_back(p);
  }
  for (bool first = true; !pending.empty() || (first && !unknown.empty()); first = false) {
    if (work.cancelled()) {
      for (auto p : pending) fail_group(plans[p], kRemovalCancelled);
      if (first) {
        for (const auto& id : unknown) work.fail(id, kRemovalCancelled);
      }
      pending.clear();
      unknown.clear();
      break;
    }
    std::vector<std::string> to_read;
    to_read.reserve(pending.size() + (first ? unknown.size() : 0));
    for (auto p : pending) to_read.push_back(plans[p].group.members[plans[p].candidates[plans[p].next]].id);
    if (first) to_read.insert(to_read.end(), unknown.begin(), unknown.end());
    auto reads = co_await read_items(session, std::move(to_read));
    if (first) {
      for (const auto& id : unknown) {
        const ItemRead& read = reads[id];
        if (!read.item) {
          work.fail(id, read.error == graph::kCancelled ? std::string(kRemovalCancelled) : read.error);
        } else if (!is_live_file(*read.item)) {
          work.fail(id, kNotAFile);
        } else if (!work.unproven(id, nullptr, nullptr)) {
          work.known[id].file = graph::make_file(*read.item);
          targets.emplace(id, Target{id, std::nullopt, read.item->eTag, false});
        }
      }
    }
    std::vector<std::size_t> still_pending;
    for (auto p : pending) {
      GroupPlan& plan = plans[p];
      const graph::OneDriveFile& member = plan.group.members[plan.candidates[plan.next]];
      const ItemRead& read = reads[member.id];
      if (read.status == 0 || read.status == 401) {
        // No answer about the copy (cancelled, unauthorized, unreachable): nothing of the group goes.
        fail_group(plan, read.error == graph::kCancelled ? std::string(kRemovalCancelled) : read.error);
        continue;
      }
      if (read.item && is_live_file(*read.item) && same_content(member, graph::make_file(*read.item))) {
        plan.verified = true;
        const auto kept_now = graph::make_file(*read.item);
        for (auto m : plan.asked) {
          const auto& listed = plan.group.members[m];
          work.known[listed.id].kept_id = member.id;
          if (work.unproven(listed.id, &listed, &kept_now)) continue;
          const bool read_first = options.how == graph::Removal::permanent || !listed.etag;
          targets.emplace(listed.id, Target{listed.id, listed, listed.etag, read_first});
        }
        continue;
      }
      if (++plan.next < plan.candidates.size()) {
        still_pending.push_back(p);
      } else {
        fail_group(plan, kKeeperChanged);
      }
    }
    pending = std::move(still_pending);
  }

  // Remove in the order asked: first what goes as it was listed, then what is read again first,
  // a run at a time.
  std::vector<Target> direct;
  std::vector<Target> read_first;
  for (const auto& id : unique) {
    auto found = targets.find(id);
    if (found == targets.end()) continue;
    (found->second.read_first ? read_first : direct).push_back(std::move(found->second));
  }
  co_await work.remove_all(direct);
  for (std::size_t start = 0; start < read_first.size(); start += kPermanentRun) {
    const std::size_t end = std::min(read_first.size(), start + kPermanentRun);
    std::vector<Target> run(std::make_move_iterator(read_first.begin() + static_cast<std::ptrdiff_t>(start)),
                            std::make_move_iterator(read_first.begin() + static_cast<std::ptrdiff_t>(end)));
    if (work.cancelled()) {
      for (const auto& target : run) work.fail(target.id, kRemovalCancelled);
      continue;
    }
    auto ready = co_await work.still_as_listed(std::move(run));
    co_await work.remove_all(ready);
  }

  if (options.records != nullptr) {
    std::vector<std::string> not_removed;
    for (const auto& id : work.failed) {
      if (!busy.contains(id)) not_removed.push_back(id);
    }
    options.records->finish(work.removed, not_removed);
  }
  co_return std::move(work.removed);
}

}  // namespace dupewise::cleanup
