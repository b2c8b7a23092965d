#!/usr/bin/env bash
# The page in an ordinary browser against the real core: builds dupewise-cli and the page, starts
# the fake services with the sample drive (unless DUPEWISE_GRAPH_URL is set: then the services the
# DUPEWISE_* variables name are used), and serves the page on loopback through the relay
# (ui/preview/relay.mjs). Prints "READY http://127.0.0.1:N/" when the page can be loaded; stops
# everything it started on SIGINT or SIGTERM.
#
#   scripts/preview.sh [--port N]
#
# DUPEWISE_PREVIEW_NO_BUILD=1 skips the builds (the browser tests build once before they start it).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

port=0
while (($#)); do
  case "$1" in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    *) echo "usage: $0 [--port N]" >&2; exit 2 ;;
  esac
done
[[ "$port" =~ ^[0-9]+$ ]] || { echo "preview: --port needs a number" >&2; exit 2; }

BUILD=${DUPEWISE_PREVIEW_BUILD:-$ROOT/build}
if [ "${DUPEWISE_PREVIEW_NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake --preset dev >&2
  fi
  cmake --build "$BUILD" --target dupewise-cli -j2 >&2
  (cd "$ROOT/ui" && npx vite build --logLevel warn >&2)
fi
CLI=$BUILD/dupewise-cli
[ -x "$CLI" ] || { echo "preview: $CLI not found" >&2; exit 1; }
[ -f "$ROOT/ui/dist/index.html" ] || { echo "preview: the page is not built (ui/dist)" >&2; exit 1; }

PIDS=()
stop() {
  trap - EXIT INT TERM
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${FAKE_OUT:-}" ] && rm -f "$FAKE_OUT"
}
trap stop EXIT
trap 'stop; exit 0' INT TERM

demo=()
if [ -z "${DUPEWISE_GRAPH_URL:-}" ]; then
  FAKE_OUT=$(mktemp)
  python3 "$ROOT/tools/fake_services.py" --port 0 --sample --parent-pid $$ >"$FAKE_OUT" &
  PIDS+=($!)
  fake_port=
  for _ in $(seq 1 100); do
    fake_port=$(sed -n 's/^PORT //p' "$FAKE_OUT")
    [ -n "$fake_port" ] && break
    kill -0 "${PIDS[0]}" 2>/dev/null || { echo "preview: the fake services did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$fake_port" ] || { echo "preview: the fake services did not report a port" >&2; exit 1; }
  export DUPEWISE_GRAPH_URL=http://127.0.0.1:$fake_port/v1.0
  export DUPEWISE_LOGIN_URL=http://127.0.0.1:$fake_port
  export DUPEWISE_GEO_URL=http://127.0.0.1:$fake_port
  [ -n "${DUPEWISE_PREVIEW_NO_CLIENT_ID:-}" ] || export DUPEWISE_CLIENT_ID=00000000-0000-4000-8000-00000000d3e0
  unset DUPEWISE_CLIENT_SECRET  # the demo's app is a public client: it signs in through loopback
  echo "preview: fake services on port $fake_port (control API: http://127.0.0.1:$fake_port/_control/)" >&2
  demo=(--demo)
fi

node "$ROOT/ui/preview/relay.mjs" --cli "$CLI" --dist "$ROOT/ui/dist" --port "$port" "${demo[@]}" &
PIDS+=($!)
wait "${PIDS[-1]}"
