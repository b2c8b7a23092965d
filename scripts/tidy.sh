#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every C++ source (or the files given) and
# fails on any finding. Needs a configured build folder with compile_commands.json (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ "${1:-}" = "-p" ]; then
  build=$2
  shift 2
fi
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' | grep -v '^ui/' | grep -v '^fuzz/')
fi
# The build uses g++; clang does not know some of its warning flags.
out=$(run-clang-tidy -quiet -p "$build" -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "${files[@]/#/$PWD/}" 2>&1 | sed 's/\x1b\[[0-9;]*m//g') || true
findings=$(printf '%s\n' "$out" | grep -E '^/.*: (warning|error):' | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$out" | grep -vE '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed|Use -header-filter|Error while processing)' >&2
  echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) finding(s)" >&2
  exit 1
fi
echo "clang-tidy: no findings in ${#files[@]} files"
