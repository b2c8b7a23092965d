#!/usr/bin/env bash
# Window tests of the desktop application: runs the real `dupewise` under Xvfb with openbox and
# xcompmgr, on a private D-Bus session, with HOME and XDG_* in a temporary folder, and checks the
# windows (xdotool, xwininfo, xprop), the single instance, the callback URLs and the bridge.
#
#   run_window_tests.sh <dupewise executable> <folder for screenshots and logs>
#
# Needs a build with DUPEWISE_UI_DEV (the bridge trace, DUPEWISE_TRACE=1, is how events reaching
# the page's listeners are observed).
set -u

BIN=$(readlink -f "$1")
ARTEFACTS=$(mkdir -p "$2" && readlink -f "$2")
HERE=$(dirname "$(readlink -f "$0")")

if [ -z "${DUPEWISE_WINDOW_TESTS_BUS:-}" ]; then
  exec dbus-run-session -- env DUPEWISE_WINDOW_TESTS_BUS=1 bash "$0" "$@"
fi

for tool in Xvfb openbox xcompmgr xdotool xwininfo xprop import gdbus xdg-mime xdg-open python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool"; exit 2; }
done

WORK=$(mktemp -d /tmp/dupewise-window-tests.XXXXXX)
export HOME=$WORK/home XDG_CACHE_HOME=$WORK/home/.cache XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A stand-in browser records the web pages the app opens, so no real one is started;
# registered before the app starts, so its view of the handlers holds it from the beginning.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$WORK/browser.log" >"$WORK/browser"
chmod +x "$WORK/browser"
cat >"$XDG_DATA_HOME/applications/dupewise-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$WORK/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
update-desktop-database "$XDG_DATA_HOME/applications" 2>/dev/null
xdg-mime default dupewise-test-browser.desktop x-scheme-handler/https
xdg-mime default dupewise-test-browser.desktop x-scheme-handler/http
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 DUPEWISE_TRACE=1 LIBGL_ALWAYS_SOFTWARE=1
unset DUPEWISE_UI_DIR DUPEWISE_UI_URL DUPEWISE_DEMO

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
pass() { echo "PASS: $1"; }
failed() {
  echo "FAIL: $1"
  FAILURES=$((FAILURES + 1))
}
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then pass "$what"; else failed "$what"; fi
}
now_ms() { date +%s%3N; }
# wait_until <seconds> <command...>: polls every 50 ms.
wait_until() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# ---- The display -----------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_until 10 grep -q . "$WORK/display" || { echo "Xvfb did not start"; exit 2; }
DISPLAY_NUMBER=$(head -n1 "$WORK/display")
export DISPLAY=":$DISPLAY_NUMBER"
openbox >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
xcompmgr >"$WORK/xcompmgr.log" 2>&1 &
PIDS+=($!)
wait_until 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || { echo "openbox did not start"; exit 2; }

# ---- Window queries --------------------------------------------------------------------------
visible_windows() { xdotool search --onlyvisible --name '^Dupewise$' 2>/dev/null; }
all_windows() { xdotool search --name '^Dupewise$' 2>/dev/null; }
size_of() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
position_of() { xwininfo -id "$1" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x "," y}'; }
map_state() { xwininfo -id "$1" | awk '/Map State:/{print $3}'; }
wm_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
window_of_size() {  # window_of_size <WxH>
  local w
  for w in $(all_windows); do [ "$(size_of "$w")" = "$1" ] && echo "$w"; done
}
count() { grep -c . || true; }
# The application's managed windows on screen (tooltips and other popups are override-redirect).
app_windows() {
  local w
  for w in $(visible_windows); do xwininfo -id "$w" | grep -q 'Override Redirect State: no' && echo "$w"; done
}

LOG_OUT=$WORK/app.out
LOG_ERR=$WORK/app.err
trace_has() { grep -qF -- "$1" "$LOG_ERR"; }
trace_count() { grep -cF -- "$1" "$LOG_ERR" || true; }
# The pages' console (traced to the standard streams).
out_has() { grep -qF -- "$1" "$LOG_OUT" "$LOG_ERR"; }

second_launch() {  # second_launch <args...>: runs a second process, answers its exit status
  timeout 20 "$BIN" "$@" >>"$WORK/second.out" 2>>"$WORK/second.err"
}

# ---- 1. Start-up: splash first, main window hidden, then the main window ----------------------
START=$(now_ms)
"$BIN" >"$LOG_OUT" 2>"$LOG_ERR" &
APP=$!
PIDS+=($APP)

if wait_until 30 bash -c '[ -n "$(xdotool search --onlyvisible --name "^Dupewise\$" 2>/dev/null)" ]'; then
  SPLASH_MS=$(($(now_ms) - START))
  pass "a window appears (${SPLASH_MS} ms after exec)"
else
  failed "a window appears"
  echo "--- trace"; cat "$LOG_ERR"; exit 1
fi
SPLASH=$(app_windows | head -n1)
check "only the splash is visible at first" [ "$(app_windows | count)" -eq 1 ]
wait_until 5 bash -c "[ \"\$(xwininfo -id $SPLASH | awk '/Width:/{w=\$2} /Height:/{h=\$2} END{print w \"x\" h}')\" = 400x225 ]"
check "the splash is 400x225" [ "$(size_of "$SPLASH")" = "400x225" ]
check "the splash is kept above (_NET_WM_STATE_ABOVE)" bash -c "xprop -id $SPLASH _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
check "the splash is undecorated (Motif hints: no decorations)" \
  bash -c "xprop -id $SPLASH _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0, 0x0'"
check "the splash is centred" [ "$(position_of "$SPLASH")" = "440,287" ]
MAIN=$(window_of_size 1000x700 | head -n1)
check "the main window exists, 1000x700" [ -n "$MAIN" ]
check "the main window is hidden during the splash" [ "$(map_state "${MAIN:-0}")" = "IsUnMapped" ]

# The splash's picture, caught while the splash is up (a blank capture has no contrast).
splash_painted() {
  import -window root -crop 400x225+440+287 "$WORK/splash.png" 2>/dev/null
  [ "$(convert "$WORK/splash.png" -format '%[fx:standard_deviation>0.1]' info: 2>/dev/null)" = 1 ]
}
splash_done() { trace_has "window splashscreen closed"; }
wait_until 30 trace_has "loaded splashscreen"
SPLASH_SHOWN=0
SPLASH_DEADLINE=$(($(now_ms) + 15000))
while ! splash_done && [ "$(now_ms)" -lt "$SPLASH_DEADLINE" ]; do
  if splash_painted; then
    SPLASH_SHOWN=1
    cp "$WORK/splash.png" "$ARTEFACTS/splash.png"
    break
  fi
  sleep 0.2
done
check "the splash shows its picture before it closes (splash.png)" [ "$SPLASH_SHOWN" -eq 1 ]
if wait_until 30 trace_has "loaded main dupewise-app://app/index.html"; then
  LOADED_MS=$(($(now_ms) - START))
  pass "the main page loads behind the splash (${LOADED_MS} ms after exec)"
else
  failed "the main page loads behind the splash"
fi
check "the main page reaches the core (get_app_info)" wait_until 10 trace_has "command main get_app_info -> ok"

check "the splash page calls complete_splash" wait_until 15 trace_has "command splashscreen complete_splash -> ok"
check "the main window is shown after the splash" wait_until 5 bash -c "[ \"\$(xwininfo -id $MAIN | awk '/Map State:/{print \$3}')\" = IsViewable ]"
check "the splash window is gone" wait_until 5 bash -c "[ -z \"\$(xdotool search --name '^Dupewise\$' | grep -x $SPLASH)\" ]"
check "the main window has the focus" wait_until 5 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $MAIN ]"
check "the main window is centred" [ "$(position_of "$MAIN")" = "140,50" ]
check "the main window is undecorated" bash -c "xprop -id $MAIN _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0, 0x0'"
check "the main window is not kept above" bash -c "! xprop -id $MAIN _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
check "the main window's minimum size is 800x600" bash -c "xprop -id $MAIN WM_NORMAL_HINTS | grep -q 'minimum size: 800 by 600'"
# The main window's first paint after it is shown: a capture with some contrast.
main_painted() {
  import -window root "$ARTEFACTS/main.png" 2>/dev/null
  [ "$(convert "$ARTEFACTS/main.png" -format '%[fx:standard_deviation>0.1]' info: 2>/dev/null)" = 1 ]
}
check "the main window paints its page (main.png)" wait_until 15 main_painted

# ---- 2. The page's own title bar --------------------------------------------------------------
click_at() {  # click_at <x> <y> relative to the main window
  local pos
  pos=$(position_of "$MAIN")
  xdotool mousemove $((${pos%,*} + $1)) $((${pos#*,} + $2)) click 1
}
WIDTH=1000
click_at $((WIDTH - 72)) 16
check "the Maximize button maximizes" wait_until 5 bash -c "xprop -id $MAIN _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT"
WIDTH=$(size_of "$MAIN")
WIDTH=${WIDTH%x*}
click_at $((WIDTH - 72)) 16
check "pressing it again restores the size" wait_until 5 bash -c "[ \"\$(xwininfo -id $MAIN | awk '/Width:/{w=\$2} /Height:/{h=\$2} END{print w \"x\" h}')\" = 1000x700 ]"
WIDTH=1000
sleep 0.5
BEFORE=$(position_of "$MAIN")
xdotool mousemove $((${BEFORE%,*} + 400)) $((${BEFORE#*,} + 30)) mousedown 1
sleep 0.4
xdotool mousemove_relative -- 60 40
sleep 0.2
xdotool mousemove_relative -- 60 40
sleep 0.4
xdotool mouseup 1
check "dragging the title bar moves the window" \
  wait_until 5 bash -c "[ \"\$(xwininfo -id $MAIN | awk '/Absolute upper-left X:/{x=\$4} /Absolute upper-left Y:/{y=\$4} END{print x \",\" y}')\" != $BEFORE ]"
echo "INFO: window moved from $BEFORE to $(position_of "$MAIN")"
click_at $((WIDTH - 120)) 16
check "the Minimize button minimizes" wait_until 5 bash -c "xprop -id $MAIN _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN"

# ---- 3. Second launch ------------------------------------------------------------------------
second_launch
check "a second launch exits with status 0" [ $? -eq 0 ]
check "the second launch shows the main window again" \
  wait_until 5 bash -c "! xprop -id $MAIN _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN && [ \"\$(xwininfo -id $MAIN | awk '/Map State:/{print \$3}')\" = IsViewable ]"
check "the second launch focuses the main window" wait_until 5 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $MAIN ]"
check "no second window is opened" [ "$(app_windows)" = "$MAIN" ]
check "the running instance is still the one process" kill -0 "$APP"

# ---- 4. Callback URLs ------------------------------------------------------------------------
# An event reaching the page's auth-callback listener is traced as
#   event main auth-callback "<code>" listeners=1
reached() { trace_has "event main auth-callback \"$1\" listeners=1"; }
never_reached() { ! trace_has "auth-callback \"$1\""; }

second_launch 'corvane-dupewise://auth/callback?code=AbC%2B1&state=x'
check "second launch: percent escapes are decoded (AbC+1)" wait_until 10 reached 'AbC+1'
second_launch 'corvane-dupewise:?code=a+b'
check "second launch: the scheme: form without // is read, + is a space (a b)" wait_until 10 reached 'a b'
second_launch 'https://example.com/cb?code=other-scheme' 'corvane-dupewise://auth?error=access_denied' \
  'corvane-dupewise://auth' 'corvane-dupewise://auth?code=one&code=two'
check "second launch: the last value of a repeated code wins (two)" wait_until 10 reached 'two'
check "second launch: another scheme emits nothing" never_reached 'other-scheme'
check "second launch: no event without a code (only the one above)" [ "$(trace_count 'event main auth-callback')" -eq 3 ]
check "second launch: a bad argument does not stop the next" [ "$(trace_count 'second launch with 4 argument')" -eq 1 ]

cat >"$XDG_DATA_HOME/applications/dupewise-test.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Dupewise
Exec=$BIN %u
MimeType=x-scheme-handler/corvane-dupewise;
EOF
update-desktop-database "$XDG_DATA_HOME/applications" 2>/dev/null
xdg-mime default dupewise-test.desktop x-scheme-handler/corvane-dupewise
check "the scheme handler is registered" [ "$(xdg-mime query default x-scheme-handler/corvane-dupewise)" = dupewise-test.desktop ]
xdg-open 'corvane-dupewise://auth/callback?code=from%20xdg+open&state=s' >>"$WORK/second.out" 2>&1
check "xdg-open delivers a callback URL to the running instance" wait_until 15 reached 'from xdg open'

open_urls() {  # the desktop's URL-open delivery (org.freedesktop.Application.Open)
  local list="[" url
  for url in "$@"; do list+="'$url',"; done
  list="${list%,}]"
  gdbus call --session --dest com.corvane.dupewise --object-path /com/corvane/dupewise \
    --method org.freedesktop.Application.Open "$list" '{}' >/dev/null
}
open_urls 'corvane-dupewise:?code=no-slashes'
open_urls 'corvane-dupewise://auth?code=valid-but-list-refused' 'not a url'
open_urls 'corvane-dupewise://auth' 'corvane-dupewise://auth?error=denied'
open_urls 'CORVANE-DUPEWISE://auth?code=first' 'corvane-dupewise://auth?code=x&code=second'
check "opened URLs: two callbacks in one list arrive in order" wait_until 10 reached 'second'
check "opened URLs: the scheme is compared in lower case" reached 'first'
check "opened URLs: first before second" \
  bash -c "[ \$(grep -n 'auth-callback \"first\"' '$LOG_ERR' | cut -d: -f1) -lt \$(grep -n 'auth-callback \"second\"' '$LOG_ERR' | cut -d: -f1) ]"
check "opened URLs: the scheme: form without // emits nothing" never_reached 'no-slashes'
check "opened URLs: a list with an invalid URL is ignored whole" never_reached 'valid-but-list-refused'
check "opened URLs: the main window keeps the focus" [ "$(xdotool getactivewindow 2>/dev/null)" = "$MAIN" ]
sleep 0.5
import -window root "$ARTEFACTS/main-after-callbacks.png"

# ---- 5. exit_app through the page's Close button and dialog ----------------------------------
check "no command was refused from the application's own page" [ "$(trace_count 'refused a message')" -eq 0 ]
click_at $((WIDTH - 24)) 16
sleep 0.8
import -window root "$ARTEFACTS/exit-dialog.png"
xdotool key Tab Return
if wait_until 10 bash -c "! kill -0 $APP 2>/dev/null"; then
  wait "$APP"
  STATUS=$?
  check "exit_app ends the application with status 0" [ "$STATUS" -eq 0 ]
else
  failed "exit_app ends the application"
fi
check "exit_app was invoked by the page" trace_has "command main exit_app -> ok"
check "leaving opens the product's page in the browser" \
  wait_until 10 grep -qx 'https://dupewise.example.com/' "$WORK/browser.log"

# ---- 6. Only the application's top-level page may call ----------------------------------------
PAGES_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$PAGES_PORT" --bind 127.0.0.1 --directory "$HERE/window_pages" >"$WORK/pages.log" 2>&1 &
PIDS+=($!)
wait_until 10 bash -c "exec 9<>/dev/tcp/127.0.0.1/$PAGES_PORT" 2>/dev/null
LOG_OUT=$WORK/frames.out
LOG_ERR=$WORK/frames.err
DUPEWISE_UI_URL="http://127.0.0.1:$PAGES_PORT" "$BIN" >"$LOG_OUT" 2>"$LOG_ERR" &
APP=$!
PIDS+=($APP)
wait_until 30 out_has "TOP invoke ok"
check "the top-level page of the application's origin may call" out_has 'TOP invoke ok {"version"'
check "frames get no bridge" wait_until 15 bash -c "[ \$(cat '$LOG_OUT' '$LOG_ERR' | grep -c 'bridge undefined') -eq 2 ]"
check "a foreign-origin (sandboxed) frame's message is refused" wait_until 10 out_has "FRAME sandboxed refused"
check "a same-origin frame's message without the token is refused" wait_until 10 out_has "FRAME 127.0.0.1:$PAGES_PORT refused"
check "no frame message was accepted" bash -c "! grep -q 'accepted' '$LOG_OUT' '$LOG_ERR'"
check "a foreign-origin frame cannot reach the top page's bridge" out_has "FRAME sandboxed top bridge blocked"
check "the core refused both frame messages" [ "$(trace_count 'refused a message in main')" -eq 2 ]
check "only the top page's command ran" [ "$(trace_count 'command main get_app_info')" -eq 1 ]
check "a plain-http frame is not loaded" trace_has "refused navigation to http://localhost:$PAGES_PORT/frame.html in main"
check "the main frame does not navigate away from the application" \
  wait_until 10 trace_has "refused navigation to http://localhost:$PAGES_PORT/elsewhere.html in main"
check "the page is still the application's" bash -c "! grep -q 'loaded main http://localhost' '$LOG_ERR'"
kill "$APP" 2>/dev/null
wait "$APP" 2>/dev/null

echo "INFO: artefacts in $ARTEFACTS"
cp "$WORK"/*.out "$WORK"/*.err "$ARTEFACTS/" 2>/dev/null
if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all window checks passed"
