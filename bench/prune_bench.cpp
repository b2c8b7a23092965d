// Removing one file from a stored result of 1,000,000 files (500,000 groups of two, as a deep scan
// writes them, with their tags kept beside): the drive index's drop() after a removal. Prints the
// wall time of the drop and its peak memory above the idle process (VmHWM reset before it).
//
//   build-release/prune_bench [files]
#include <malloc.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "index/drive_index.hpp"
#include "json/writer.hpp"

namespace {

// A field of /proc/self/status, in KiB.
long status_kib(const std::string& field) {
  // Matches the line that starts with the field name and a colon. strtol skips the spaces and
  // stops at " kB", so "VmRSS:   204800 kB" gives 204800; a missing field gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

void reset_peak() {
  // Resets the peak that VmHWM reports to the current resident size, so the peak read after the
  // drop belongs to the drop alone.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// For n = 5 this yields "01BENCH1000000005!5". The added billion keeps the number part at ten
// digits for any n below 9,000,000,000.
std::string file_id(std::size_t n) { return "01BENCH" + std::to_string(1000000000 + n) + "!" + std::to_string(n % 97); }

}  // namespace

int main(int argc, char** argv) {
  using dupewise::index::DriveIndex;
  // The file count comes from the first argument and defaults to 1,000,000. Each group holds two
  // files, so files / 2 groups are written.
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  char pattern[] = "/tmp/prune_bench.XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  {
    // Kept in a scope of its own, so this index and the JSON text are released before the idle
    // size is measured.
    auto index = std::move(DriveIndex::open(dir, "b!bench")).value();
    dupewise::json::Writer out;
    out.begin_object();
    out.key("total_files_scanned").number(std::uint64_t{files});
    out.key("duplicate_groups").begin_array();
    for (std::size_t g = 0; g < files / 2; ++g) {
      out.begin_object();
      out.key("group_id").string("group-" + std::to_string(g + 1));
      out.key("files").begin_array();
      for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t n = g * 2 + i;
        out.begin_object();
        out.key("id").string(file_id(n));
        out.key("name").string("IMG_" + std::to_string(g) + ".jpg");
        out.key("size").number(std::uint64_t{100000 + g});
        out.key("path").string("/drive/root:/Photos/" + std::to_string(n % 5000) + "/Camera Roll");
        out.key("last_modified").string("2024-05-06T07:08:09Z");
        out.key("mime_type").string("image/jpeg");
        out.key("download_url").null();
        out.key("hash").string("aGVsbG8gd29ybGQgaGFzaCB2YWx1ZQ==");
        out.end_object();
      }
      out.end_array();
      out.key("match_type").string("hash");
      out.end_object();
    }
    out.end_array();
    out.key("total_duplicates").number(std::uint64_t{files / 2});
    out.key("wasted_space").number(std::uint64_t{0});
    out.key("scan_mode").string("deep");
    out.key("skipped_folders").number(std::uint64_t{0});
    out.end_object();
    const std::string json = out.take();
    std::printf("stored result: %zu files, %.1f MB of text\n", files, static_cast<double>(json.size()) / 1e6);
    // The callback hands over every id from 0 to files - 1, each with an etag built around it, and
    // reuses one OneDriveFile. For n = 0 the etag is {01BENCH1000000000!0},1 in quotes.
    auto saved = index->save_result(json, "2026-12-18T00:00:00Z", "deep", std::nullopt, [&](const auto& each) {
      dupewise::graph::OneDriveFile file;
      for (std::size_t n = 0; n < files; ++n) {
        file.id = file_id(n);
        file.etag = "\"{" + file.id + "},1\"";
        each(file);
      }
    });
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
  }
  ::malloc_trim(0);
  // Reopened after malloc_trim has returned freed heap to the system, so VmRSS at this point
  // measures the opened index at rest.
  auto index = std::move(DriveIndex::open(dir, "b!bench")).value();
  const long idle = status_kib("VmRSS");
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  // With 1,000,000 files this drops id 500,001, which is the second file of the group at g =
  // 250,000 (n = g × 2 + i).
  auto dropped = index->drop({file_id(files / 2 + 1)});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM");
  if (!dropped) {
    std::fprintf(stderr, "%s\n", dropped.error().c_str());
    return 1;
  }
  // More drops, for a profiler: `prune_bench FILES N`.
  const std::size_t more = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  // Each extra drop removes the second file of group i, outside the measured time.
  for (std::size_t i = 0; i < more; ++i) (void)index->drop({file_id(i * 2 + 1)});
  // Both values are in KiB, so dividing by 1024 prints MiB.
  std::printf("drop of one file: %.3f s, peak %.1f MiB above idle (%.1f MiB)\n", seconds,
              static_cast<double>(peak - idle) / 1024.0, static_cast<double>(idle) / 1024.0);
  index.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
