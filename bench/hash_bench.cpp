// The content hashes on one core: quickXorHash alone (goal: at least 1 GB/s), SHA-256 alone, and
// both over the same pieces as a download feeds them (16 KiB, the transfer's usual piece).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "content/hashes.hpp"

namespace {

// Fills the string eight bytes at a time from a fixed seed, so every run hashes the same data. If
// the size is not a multiple of 8, the last bytes stay zero.
std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(1);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto word = random();
    bytes.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
  }
  return bytes;
}

// Each pass feeds 64 MiB in 16 KiB pieces, which makes 4096 update calls per pass.
constexpr std::size_t kBuffer = 64 << 20;
constexpr std::size_t kPiece = 16 << 10;

template <class Feed>
void run(benchmark::State& state, Feed feed) {
  const std::string data = random_bytes(kBuffer);
  // The hash object lives across iterations, so updates keep accumulating and the digest is taken
  // once, after the timed loop.
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kPiece) feed(std::string_view(data).substr(at, kPiece));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_QuickXor(benchmark::State& state) {
  dupewise::content::QuickXorHash hash;
  run(state, [&](std::string_view piece) { hash.update(piece); });
  benchmark::DoNotOptimize(hash.digest());
}

void BM_Sha256(benchmark::State& state) {
  dupewise::content::Sha256 hash;
  run(state, [&](std::string_view piece) { hash.update(piece); });
  benchmark::DoNotOptimize(hash.finish_hex());
}

// Bytes processed counts the buffer once, even though both hashes read it.
void BM_BothHashes(benchmark::State& state) {
  dupewise::content::QuickXorHash quick;
  dupewise::content::Sha256 sha;
  run(state, [&](std::string_view piece) {
    quick.update(piece);
    sha.update(piece);
  });
  benchmark::DoNotOptimize(quick.digest());
}

BENCHMARK(BM_QuickXor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BothHashes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
