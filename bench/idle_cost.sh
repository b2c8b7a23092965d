#!/usr/bin/env bash
# The cost of an idle window: CPU (% of one core) and proportional memory (PSS) of the application
# and its WebKit processes together, on each screen, under Xvfb with software rendering, openbox
# and xcompmgr, on a private D-Bus session with an unlocked keyring, against the fake services.
#
#   bench/idle_cost.sh <dupewise executable> [seconds per measurement, default 20]
#
# Screens: the sign-in screen; the sign-in screen waiting for the browser (a spinner runs); the
# dashboard (a stored sign-in the fake accepts); the dashboard with the user guide open; the folder
# screen at the drive's root; the results screen after a quick scan of the whole sample drive.
set -u

BIN=$(readlink -f "${1:?usage: $0 <dupewise executable> [seconds]}")
SECONDS_PER=${2:-20}
HERE=$(dirname "$(readlink -f "$0")")
ROOT=$(dirname "$HERE")
CLI=$(dirname "$BIN")/dupewise-cli

if [ -z "${DUPEWISE_BENCH_BUS:-}" ]; then
  exec dbus-run-session -- env DUPEWISE_BENCH_BUS=1 bash "$0" "$@"
fi

WORK=$(mktemp -d /tmp/dupewise-idle.XXXXXX)
export HOME=$WORK/home XDG_CACHE_HOME=$WORK/home/.cache XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
unset DUPEWISE_UI_DIR DUPEWISE_UI_URL DUPEWISE_DEMO DUPEWISE_TRACE

PIDS=()
APP=
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
wait_until() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

# A keyring for the sign-in, and a "browser" that opens nothing, so the sign-in button is harmless.
printf %s dupewise-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
cat >"$XDG_DATA_HOME/applications/null-browser.desktop" <<EOF2
[Desktop Entry]
Type=Application
Name=Null browser
Exec=true %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF2
xdg-mime default null-browser.desktop x-scheme-handler/http x-scheme-handler/https 2>/dev/null

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_until 10 grep -q . "$WORK/display" || { echo "Xvfb did not start"; exit 2; }
export DISPLAY=":$(head -n1 "$WORK/display")"
openbox >/dev/null 2>&1 &
PIDS+=($!)
xcompmgr >/dev/null 2>&1 &
PIDS+=($!)
wait_until 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || { echo "openbox did not start"; exit 2; }

python3 "$ROOT/tools/fake_services.py" --port 0 --parent-pid $$ >"$WORK/fake.out" 2>/dev/null &
PIDS+=($!)
wait_until 10 grep -q '^PORT ' "$WORK/fake.out" || { echo "the fake services did not start"; exit 2; }
FAKE=http://127.0.0.1:$(sed -n 's/^PORT //p' "$WORK/fake.out")
export DUPEWISE_GRAPH_URL=$FAKE/v1.0 DUPEWISE_LOGIN_URL=$FAKE DUPEWISE_GEO_URL=$FAKE
export DUPEWISE_CLIENT_ID=00000000-0000-4000-8000-00000000d3e0
export DUPEWISE_CLIENT_SECRET=bench-secret-not-a-real-one-00000000000

# The process and every descendant (the WebKit web and network processes).
tree_of() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_of "$child"; done
}
cpu_ticks() {  # utime + stime + cutime + cstime of each listed process, summed
  local total=0 pid
  for pid in "$@"; do
    [ -r /proc/"$pid"/stat ] || continue
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' /proc/"$pid"/stat)))
  done
  echo "$total"
}
pss_kib() {
  local total=0 pid
  for pid in "$@"; do
    [ -r /proc/"$pid"/smaps_rollup ] || continue
    total=$((total + $(awk '/^Pss:/{print $2}' /proc/"$pid"/smaps_rollup)))
  done
  echo "$total"
}
HZ=$(getconf CLK_TCK)

measure() {  # measure <screen name>
  local pids before after pss pid parts=()
  pids=$(tree_of "$APP")
  declare -A start
  for pid in $pids; do start[$pid]=$(cpu_ticks "$pid"); done
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  sleep "$SECONDS_PER"
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  for pid in $pids; do
    parts+=("$(cat /proc/"$pid"/comm 2>/dev/null) $(awk -v t=$(($(cpu_ticks "$pid") - start[$pid])) -v hz="$HZ" -v s="$SECONDS_PER" 'BEGIN { printf "%.2f%%", 100 * t / hz / s }')")
  done
  # shellcheck disable=SC2086
  pss=$(pss_kib $pids)
  awk -v name="$1" -v t=$((after - before)) -v hz="$HZ" -v s="$SECONDS_PER" -v pss="$pss" -v n="$(echo "$pids" | wc -w)" \
    'BEGIN { printf "%-28s CPU %5.2f%% of one core   PSS %6.1f MiB   (%d processes, %d s)\n", name, 100 * t / hz / s, pss / 1024, n, s }'
  printf '%-28s   %s\n' "" "$(IFS=,; echo "${parts[*]}")"
}

main_window() { xdotool search --onlyvisible --name '^Dupewise$' 2>/dev/null | while read -r w; do
  [ "$(xwininfo -id "$w" | awk '/Width:/{print $2}')" = 1000 ] && echo "$w"; done | head -n1; }
click_at() {  # click_at <x> <y> relative to the main window
  local w pos
  w=$(main_window)
  pos=$(xwininfo -id "$w" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x "," y}')
  xdotool mousemove $((${pos%,*} + $1)) $((${pos#*,} + $2)) click 1
  xdotool mousemove 0 799 # away from the window: no hover effects while measuring
}

start_app() {
  "$BIN" >"$WORK/app.out" 2>"$WORK/app.err" &
  APP=$!
  wait_until 30 bash -c '[ -n "$(xdotool search --onlyvisible --name "^Dupewise\$" 2>/dev/null | while read -r w; do xwininfo -id $w | grep -q "Width: 1000" && echo y; done)" ]' ||
    { echo "the main window did not appear"; cat "$WORK/app.err"; exit 1; }
  sleep 5 # the page settles: first paint, start-up commands, the screen's entry animation
}
stop_app() {
  kill "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
  APP=
}

echo "Idle cost, $(nproc) cores, $SECONDS_PER s per screen, LIBGL_ALWAYS_SOFTWARE=1"
start_app
measure "sign-in"
click_at 256 463 # "Sign In Personal"
sleep 2
measure "sign-in, waiting (spinner)"
stop_app

"$CLI" invoke secret_set '{"name":"onedrive_access_token","value":"test-token"}' >/dev/null ||
  { echo "could not store the sign-in"; exit 1; }
start_app
measure "dashboard"
click_at 765 16 # "Help"
sleep 2
measure "dashboard + user guide"
stop_app

start_app
click_at 36 150 # the sidebar's "Folders"
sleep 5
measure "folders"
click_at 732 632 # "Scan Entire Drive"
sleep 1
click_at 431 374 # "Quick Scan" in the mode dialog
sleep 10 # the scan ends and the results settle
measure "results (after a quick scan)"
stop_app
