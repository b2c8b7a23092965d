#!/usr/bin/env bash
# Installs everything, builds the desktop application (Release) and starts it: the demo drive when
# no Microsoft app is configured (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DDUPEWISE_DESKTOP=ON >/dev/null
cmake --build --preset release --target dupewise -j"$(nproc)"
exec scripts/run-app --build build-release "$@"
