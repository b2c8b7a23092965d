// Grouping throughput on one core for a million synthetic files, and the memory the grouping holds
// per file beyond the files' text (and the text itself). `deep_sha1` runs the deep scan on a drive
// whose files also carry sha1Hash (as older content on personal drives does), which the deep scan
// keeps and compares.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "scan/grouper.hpp"

namespace {

using dupewise::graph::OneDriveFile;
using dupewise::scan::Grouper;
using dupewise::scan::Mode;

// A drive of `count` files: about one in ten is a copy of an earlier file (same name, size and
// hashes). With `sha1`, every file also has a sha1Hash in upper-case hex.
std::vector<OneDriveFile> synthetic_drive(std::size_t count, bool sha1) {
  std::mt19937_64 random(42);
  std::vector<OneDriveFile> files;
  files.reserve(count);
  const char* extensions[] = {".jpg", ".pdf", ".docx", ".mp3", ".txt", ".png"};
  for (std::size_t i = 0; i < count; ++i) {
    OneDriveFile f;
    if (i > 100 && random() % 10 == 0) {
      f = files[random() % i];
    } else {
      f.name = "Document " + std::to_string(i) + extensions[i % 6];
      f.size = 1000 + random() % 50'000'000;
      f.hash = "aGFzaC" + std::to_string(random()) + "AAAAAAAAAAAA=";
      f.mime_type = "application/octet-stream";
      f.last_modified = "2024-03-05T10:11:12Z";
      if (sha1) {
        char hex[41];
        std::snprintf(hex, sizeof hex, "%016llX%016llX%08X", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()), static_cast<unsigned>(random()));
        f.sha1_hash = hex;
      }
    }
    f.id = "01BYE5RZ" + std::to_string(1'000'000'000ull + i) + "QWERTYUIOPAS";
    f.path = "/drive/root:/Folder " + std::to_string(i % 5000) + "/" + f.name;
    f.download_url = "https://public.dm.files.1drv.com/y4m" + std::to_string(random()) + std::string(180, 'x');
    files.push_back(std::move(f));
  }
  return files;
}

const std::vector<OneDriveFile>& drive(bool sha1) {
  if (sha1) {
    static const auto files = synthetic_drive(1'000'000, true);
    return files;
  }
  static const auto files = synthetic_drive(1'000'000, false);
  return files;
}

void BM_Grouping(benchmark::State& state, Mode mode, bool sha1) {
  const auto& files = drive(sha1);
  std::size_t held = 0;
  std::size_t text = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    auto grouper = std::make_unique<Grouper>(
        mode, [&](std::string_view, const std::string& payload) { events += payload.size() > 0; });
    for (const auto& f : files) grouper->add(f);
    grouper->announce_grown();
    held = grouper->bytes_held_beyond_text();
    text = grouper->store().text_bytes();
    benchmark::DoNotOptimize(grouper->total_duplicates());
    // Releasing the scan's memory afterwards is not grouping: keep it out of the timing.
    state.PauseTiming();
    grouper.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * files.size()), benchmark::Counter::kIsRate);
  state.counters["bytes_per_file"] = static_cast<double>(held) / static_cast<double>(files.size());
  state.counters["text_per_file"] = static_cast<double>(text) / static_cast<double>(files.size());
}

BENCHMARK_CAPTURE(BM_Grouping, quick, Mode::quick, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Grouping, deep, Mode::deep, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Grouping, deep_sha1, Mode::deep, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
