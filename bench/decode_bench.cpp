// Decoding a full children page and writing scan files: the two JSON paths on which a scan's
// throughput rests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "graph/records.hpp"
#include "json/writer.hpp"

namespace {

using dupewise::graph::OneDriveFile;

// An id in Graph's business form: "01BYE5RZ" followed by 26 upper-case letters and digits.
std::string item_id(unsigned n) {
  // Each of the 26 characters is picked by x % 32 from this 32-character alphabet, and x then
  // takes a multiply-and-add step, so the same n always yields the same 34-character id.
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string id = "01BYE5RZ";
  unsigned x = n * 2654435761u + 12345u;
  for (int i = 0; i < 26; ++i) {
    id += alphabet[x % 32];
    x = x * 1103515245u + 12345u;
  }
  return id;
}

// Repeatable text of `length` characters from a 64-character alphabet for a given seed; it fills
// the tokens, tags and hashes so that each item's strings differ in content but not in shape.
std::string base64ish(unsigned seed, std::size_t length) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  unsigned x = seed * 2246822519u + 1u;
  for (std::size_t i = 0; i < length; ++i) {
    // Takes the bits from the eighth upward, because in a step modulo 2^32 the lowest bits of x
    // repeat with short periods.
    text += alphabet[(x >> 7) % 64];
    x = x * 1664525u + 1013904223u;
  }
  return text;
}

// One page of 999 children as Graph sends it without $select: every item with its audit facets,
// parent reference, file facet with two hashes, web and download addresses.
std::string children_page() {
  const char* folders[] = {"Documents", "Photos/2023/Summer trip", "Music", "Desktop/Projects/Reports"};
  const char* types[][2] = {{"jpg", "image/jpeg"},
                            {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                            {"pdf", "application/pdf"},
                            {"mp3", "audio/mpeg"}};
  std::string body =
      R"({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#users('user%40contoso.com')/drive/root/children",)"
      R"("@odata.count":999,"value":[)";
  // Item i takes folder and type i % 4 and copy number i % 7. For i = 5 that gives "IMG_0005 copy
  // (5).docx" in "Photos/2023/Summer trip", modified on day 6, with size 1024 × 6 + 5 × 37 = 6329.
  for (unsigned i = 0; i < 999; ++i) {
    const char* folder = folders[i % 4];
    const auto& type = types[i % 4];
    char name[64];
    std::snprintf(name, sizeof name, "IMG_%04u copy (%u).%s", i, i % 7, type[0]);
    const std::string id = item_id(i);
    // A comma goes before every item except the first, which keeps the value array valid JSON.
    if (i > 0) body += ',';
    body +=
        R"({"@microsoft.graph.downloadUrl":"https://contoso-my.sharepoint.com/personal/user_contoso_com/_layouts/15/download.aspx?UniqueId=)";
    body += base64ish(i, 36);
    body += "&Translate=false&tempauth=v1.";
    body += base64ish(i + 7, 80);
    // The eTag and cTag values carry escaped quotes, so every item holds escape sequences for the
    // decoder to handle.
    body += R"(&ApiVersion=2.0","createdDateTime":"2023-07-14T09:21:47Z","eTag":"\"{)";
    body += base64ish(i + 3, 36);
    body += R"(},2\"","id":")";
    body += id;
    body += R"(","lastModifiedDateTime":"2024-02-0)";
    body += std::to_string(1 + i % 9);
    body += R"(T11:05:12Z","name":")";
    body += name;
    body += R"(","webUrl":"https://contoso-my.sharepoint.com/personal/user_contoso_com/Documents/)";
    body += folder;
    body += '/';
    body += name;
    body += R"(","cTag":"\"c:{)";
    body += base64ish(i + 5, 36);
    body += R"(},3\"","size":)";
    body += std::to_string(1024u * (i + 1) + i * 37u);
    body +=
        R"(,"createdBy":{"user":{"email":"user@contoso.com","id":"efee1b77-fb3b-4f65-99d6-274c11914d12","displayName":"Megan Bowen"}},)"
        R"("lastModifiedBy":{"user":{"email":"user@contoso.com","id":"efee1b77-fb3b-4f65-99d6-274c11914d12","displayName":"Megan Bowen"}},)"
        R"("parentReference":{"driveType":"business","driveId":"b!t18F8ybsHUq1z3LTz8xvZqP8zaSWjkFNhsME-Fepo75dTf9vQKfeRblBZjoSQrd7",)"
        R"("id":"01BYE5RZ56Y2GOVW7725BZO354PWSELRRZ","name":"Documents","path":"/drive/root:/)";
    body += folder;
    body += R"(","siteId":"cf6e2a7a-3b0c-4d7e-8a0f-2b5c1d9e0f11"},"file":{"mimeType":")";
    body += type[1];
    body += R"(","hashes":{"quickXorHash":")";
    body += base64ish(i + 11, 28);
    body += R"(","sha1Hash":")";
    body += base64ish(i + 13, 40);
    body +=
        R"("}},"fileSystemInfo":{"createdDateTime":"2023-07-14T09:21:47Z","lastModifiedDateTime":"2024-02-01T11:05:12Z"},)"
        R"("shared":{"scope":"users"}})";
  }
  // Closes the value array and adds a next-page link, so the body ends as a collection that has
  // more pages.
  body +=
      R"(],"@odata.nextLink":"https://graph.microsoft.com/v1.0/me/drive/root/children?$top=999&$skiptoken=UGFnZWQ9VFJVRSZwX1NvcnRCZWhhdmlvcj0xJnBfRmlsZUxlYWZSZWY9)"
      R"("})";
  return body;
}

// The machine is shared: the fastest repetition is the best estimate of what the code can do.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void BM_DecodeChildrenPage(benchmark::State& state) {
  // The page is built once, outside the timed loop, so only decoding is measured.
  const std::string body = children_page();
  for (auto _ : state) {
    auto page = dupewise::graph::decode_drive_item_collection(body);
    // A failed decode, or a count other than 999, stops the run with an error instead of timing
    // the wrong work.
    if (!page.ok() || page->value.size() != 999) {
      state.SkipWithError(page.ok() ? "wrong item count" : page.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
// Adds a "min" statistic, computed by fastest, to the aggregates of repeated runs.
BENCHMARK(BM_DecodeChildrenPage)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Decoding and turning every file of the page into a scan file, as the recursive listing does.
void BM_DecodePageToFiles(benchmark::State& state) {
  const std::string body = children_page();
  for (auto _ : state) {
    // The page is decoded again in each iteration because the loop below moves items out of it, so
    // a decoded page cannot serve the next pass.
    auto page = dupewise::graph::decode_drive_item_collection(body);
    std::vector<OneDriveFile> files;
    files.reserve(page->value.size());
    for (auto& item : page->value) {
      // Only items that is_listed_file accepts become scan files, and each one is handed to
      // make_file by move.
      if (dupewise::graph::is_listed_file(item)) files.push_back(dupewise::graph::make_file(std::move(item)));
    }
    benchmark::DoNotOptimize(files);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodePageToFiles)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_WriteFiles(benchmark::State& state) {
  // The file count comes from the benchmark's argument, which is 100,000 as registered below.
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<OneDriveFile> files(count);
  // Built before timing. Even i gets a download address and i not divisible by 5 gets a hash, so
  // the output mixes present and absent optional fields. The names contain quote characters for
  // the writer to escape.
  for (std::size_t i = 0; i < count; ++i) {
    OneDriveFile& f = files[i];
    f.id = item_id(static_cast<unsigned>(i));
    f.name = "IMG_" + std::to_string(i) + " \"copy\".jpg";
    f.size = 1024u * i + 17u;
    f.path = "/drive/root:/Photos/2023/Summer trip/" + f.name;
    f.last_modified = "2024-02-01T11:05:12Z";
    f.mime_type = "image/jpeg";
    if (i % 2 == 0) f.download_url = "https://public.bn.files.1drv.com/y4m" + base64ish(static_cast<unsigned>(i), 120);
    if (i % 5 != 0) f.hash = base64ish(static_cast<unsigned>(i) + 1u, 28);
  }
  // Holds the length of the previous output. The first pass reserves nothing and grows its buffer;
  // later passes reserve that full length up front.
  std::size_t bytes = 0;
  for (auto _ : state) {
    dupewise::json::Writer out;
    out.reserve(bytes);
    out.begin_array();
    for (const OneDriveFile& f : files) write_json(out, f);
    out.end_array();
    bytes = out.str().size();
    benchmark::DoNotOptimize(out.str().data());
  }
  // Reports both bytes and files per second, using the length of the last output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_WriteFiles)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
