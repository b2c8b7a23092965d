// Removal of 5,000 files through dupewise-cli against the fake Graph, 20 ms per request: with ten
// removals in flight the ideal wall time is 5000 / 10 x 20 ms = 10 s. Reports the wall time and
// the fake's peak of requests in flight.
#include <benchmark/benchmark.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "support/fake_services.hpp"

namespace {

using dupewise::test_support::FakeServices;

constexpr int kFiles = 5000;
constexpr double kDelayMs = 20;

// Setup runs with timing paused. The fake is reset and loaded with 5,000 one-byte files, ID00000
// to ID04999, and one delete_files request listing every id is serialized as a single input line.
void BM_RemoveThroughCli(benchmark::State& state) {
  FakeServices fake;
  boost::json::array ids;
  for (auto _ : state) {
    state.PauseTiming();
    fake.reset();
    boost::json::array files;
    ids.clear();
    for (int i = 0; i < kFiles; ++i) {
      char id[16];
      // "ID%05d" needs 8 bytes with the terminator, which fits inside the 16-byte buffer.
      std::snprintf(id, sizeof id, "ID%05d", i);
      ids.emplace_back(id);
      files.push_back(boost::json::object{{"name", std::string(id) + ".bin"}, {"id", id}, {"size", 1}});
    }
    fake.load_drive(files);
    fake.set_delay_ms(kDelayMs);
    boost::json::object request{
        {"id", 1}, {"cmd", "delete_files"}, {"args", boost::json::object{{"token", "test-token"}, {"fileIds", ids}}}};
    const std::string line = boost::json::serialize(request) + "\n";
    state.ResumeTiming();

    // Wall time is measured directly around the CLI run and reported as wall_s, beside the
    // framework's own timing.
    const auto start = std::chrono::steady_clock::now();
    auto run = dupewise::test_support::run_cli({"serve"}, line, fake.environment());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

    state.PauseTiming();
    if (run.status != 0) throw std::runtime_error("dupewise-cli failed: " + run.err);
    const auto answer = boost::json::parse(run.out);
    // The number of entries in the answer's "ok" list is reported as removed.
    const auto removed = answer.at("ok").as_array().size();
    const auto stats = fake.stats();
    state.counters["wall_s"] = wall.count();
    state.counters["removed"] = static_cast<double>(removed);
    state.counters["peak_in_flight"] = stats.at("peak_in_flight").to_number<double>();
    state.counters["requests"] = stats.at("count").to_number<double>();
    // Computed from the constants, so the ideal follows any change to kFiles or kDelayMs.
    state.counters["ideal_s"] = kFiles / 10.0 * kDelayMs / 1000.0;
    state.ResumeTiming();
  }
}

// A single iteration on real time, because the run spawns a process and waits on the fake's
// delays, which this process's CPU time would not show.
BENCHMARK(BM_RemoveThroughCli)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
