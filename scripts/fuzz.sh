#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan; fuzz/) and runs each for the given
# number of seconds (default 60). Seeds: fuzz/corpus/<target> and, for the JSON decoder, the Graph
# fixtures; what a run finds is kept in build-fuzz/corpus/<target>, a crashing input in
# build-fuzz/artifacts/. Fails when a target finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
jobs="${JOBS:-$(nproc)}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

run() {
  local target="$1" dict="$2"
  shift 2
  local corpus="build-fuzz/corpus/$target" artifacts="build-fuzz/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  printf '\n==> %s for %s s\n' "$target" "$seconds"
  "build-fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -dict="$dict" \
    -artifact_prefix="$artifacts" -max_len=8192 -timeout=10 -rss_limit_mb=2048 "$corpus" "$@"
}

run json_records_fuzz fuzz/json.dict tests/fixtures/graph-docs
run url_callback_fuzz fuzz/url.dict fuzz/corpus/url_callback
run service_url_fuzz fuzz/url.dict fuzz/corpus/service_url
run stored_result_fuzz fuzz/json.dict fuzz/corpus/stored_result
run loopback_request_fuzz fuzz/url.dict fuzz/corpus/loopback_request
