#!/usr/bin/env bash
# Installs everything, then runs every check and test: formatting, the layering of the includes,
# the C++ build (warnings as errors), clang-tidy, the C++ tests, the UI's lint, types and tests, and
# the browser tests against the preview. With --sanitize it also builds and runs the C++ tests under
# AddressSanitizer + UBSan; with --fuzz it runs each libFuzzer target for 60 seconds; with --package
# it builds the Debian package (scripts/package.sh --check: release build, cpack, lintian), installs
# it with apt-get, runs the installed application's window checks and removes it again
# (tests/desktop/run_package_tests.sh; needs root or sudo). Each step prints the seconds since the
# start.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
fuzz=0
package=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --fuzz) fuzz=1 ;;
    --package) package=1 ;;
    *) echo "usage: $0 [--sanitize] [--fuzz] [--package]" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
started=$SECONDS
step() { printf '\n==> [%d s] %s\n' "$((SECONDS - started))" "$*"; }

step "Installing dependencies"
scripts/install-deps.sh

step "Checking C++ formatting"
scripts/format.sh --check

step "Checking the layers (no include runs up a layer; only commands files include the bridge)"
python3 scripts/check-layers.py

step "Building (warnings as errors)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"

# clang-tidy runs beside the C++ tests: they spend most of their time waiting on services and
# timers, so the two together take little longer than the tests alone.
step "C++ tests, and clang-tidy over every C++ source beside them"
tidy_log=$(mktemp)
scripts/tidy.sh >"$tidy_log" 2>&1 &
tidy_pid=$!
tests_status=0
ctest --preset dev -j"$jobs" --timeout 600 || tests_status=$?
tidy_status=0
wait "$tidy_pid" || tidy_status=$?
cat "$tidy_log"
rm -f "$tidy_log"
[ "$tests_status" -eq 0 ] || { echo "C++ tests failed" >&2; exit 1; }
[ "$tidy_status" -eq 0 ] || { echo "clang-tidy found problems" >&2; exit 1; }

if [ -f ui/package.json ]; then
  step "UI: lint, formatting, types, tests"
  (cd ui && npm run --silent lint && npm run --silent format:check && npm run --silent typecheck && npm test --silent)

  step "UI: browser tests (chromium against the preview)"
  (cd ui && npx vite build --logLevel warn && npm run --silent test:e2e)
fi

# The package's release build runs in the background, niced and on one job, beside the fuzz
# targets: each runs on one core for a fixed time, so the other core is idle and no test's timing
# is disturbed (beside the sanitizer tests, a throttling test missed its 60 ms margin once).
# Without --fuzz it runs in its own step at the end.
package_pid=""
package_log=$(mktemp)
# A failing step ends the script: the background build (its own session) ends with it.
trap '[ -z "$package_pid" ] || kill -- -"$package_pid" 2>/dev/null; rm -f "$package_log"' EXIT
start_package_build() {
  [ "$package" = 1 ] && [ -z "$package_pid" ] || return 0
  step "Debian package: release build, cpack and lintian in the background (nice, one job)"
  JOBS=1 setsid nice -n 10 bash -c 'started=$SECONDS; status=0; scripts/package.sh --check || status=$?
    echo "package.sh took $((SECONDS - started)) s in the background"; exit "$status"' >"$package_log" 2>&1 &
  package_pid=$!
}

if [ "$sanitize" = 1 ]; then
  step "C++ tests under AddressSanitizer + UBSan"
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs" --timeout 900
fi

if [ "$fuzz" = 1 ]; then
  start_package_build
  step "Fuzz targets (libFuzzer + AddressSanitizer + UBSan), 60 s each"
  JOBS="$jobs" scripts/fuzz.sh 60
fi

if [ "$package" = 1 ]; then
  if [ -n "$package_pid" ]; then
    step "Debian package: waiting for its build"
    package_status=0
    wait "$package_pid" || package_status=$?
    package_pid=""
    grep -vE '^\[[0-9]+/[0-9]+\] ' "$package_log"
    [ "$package_status" -eq 0 ] || { echo "the package build or its checks failed" >&2; exit 1; }
  else
    step "Debian package: release build, cpack and lintian"
    JOBS="$jobs" scripts/package.sh --check
  fi
  step "Debian package: install, the installed application's window checks, remove"
  version=$(sed -n 's/^project(dupewise VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  tests/desktop/run_package_tests.sh "build-release/dupewise_${version}_amd64.deb" build-release/package-tests
fi

step "All checks passed"
