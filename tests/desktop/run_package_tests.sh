#!/usr/bin/env bash
# The Debian package on this machine: installs it with apt-get, checks what it put in place and runs
# the installed /usr/bin/dupewise under Xvfb (splash, main window, the window class the desktop
# entry names, the scheme handler, the demo), then removes it and checks that none of its files
# is left. Needs root (or sudo) and a machine where dupewise is not installed yet.
#
#   run_package_tests.sh <dupewise_*.deb> <folder for screenshots and logs>
set -u

DEB=$(readlink -f "$1")
ARTEFACTS=$(mkdir -p "$2" && readlink -f "$2")
APP_ID=com.corvane.dupewise
ENTRY=/usr/share/applications/$APP_ID.desktop

# A home of its own, set before the private session bus starts, so that the services the bus
# starts (the keyring, the accessibility bus) write there too.
if [ -z "${DUPEWISE_PACKAGE_TESTS_WORK:-}" ]; then
  WORK=$(mktemp -d /tmp/dupewise-package-tests.XXXXXX)
  export HOME=$WORK/home XDG_CACHE_HOME=$WORK/home/.cache XDG_DATA_HOME=$WORK/home/.local/share
  export XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/runtime
  mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1
  unset DUPEWISE_CLIENT_ID DUPEWISE_CLIENT_SECRET DUPEWISE_DEMO DUPEWISE_GRAPH_URL DUPEWISE_LOGIN_URL DUPEWISE_GEO_URL
  exec dbus-run-session -- env DUPEWISE_PACKAGE_TESTS_WORK="$WORK" bash "$0" "$@"
fi
WORK=$DUPEWISE_PACKAGE_TESTS_WORK
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if dpkg-query -W -f='${Status}' dupewise 2>/dev/null | grep -q "install ok installed"; then
  echo "dupewise is installed already; remove it first (apt-get remove dupewise)"
  exit 2
fi

PIDS=()
INSTALLED=0
remove_package() {
  [ "$INSTALLED" = 1 ] || return 0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq dupewise >"$WORK/remove.log" 2>&1
  INSTALLED=0
}
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  remove_package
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
wait_until() {  # wait_until <seconds> <command...>: polls every 50 ms
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# ---- 1. Install ------------------------------------------------------------------------------
START=$(now_ms)
if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$DEB" >"$WORK/install.log" 2>&1; then
  cat "$WORK/install.log"
  echo "FAIL: apt-get install $DEB"
  exit 1
fi
INSTALLED=1
echo "INFO: installed in $(($(now_ms) - START)) ms"
dpkg -L dupewise | sort >"$WORK/files"
VERSION=$(dpkg-query -W -f='${Version}' dupewise)
check "dupewise --version prints the package's version" [ "$(/usr/bin/dupewise --version)" = "dupewise $VERSION" ]
check "dupewise-cli --version prints it too" [ "$(/usr/bin/dupewise-cli --version)" = "dupewise-cli $VERSION" ]
for f in /usr/bin/dupewise /usr/bin/dupewise-cli "$ENTRY" /usr/share/metainfo/$APP_ID.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/$APP_ID.svg /usr/share/icons/hicolor/48x48/apps/$APP_ID.png \
  /usr/share/icons/hicolor/512x512/apps/$APP_ID.png /usr/share/man/man1/dupewise-cli.1.gz \
  /usr/share/doc/dupewise/copyright /usr/share/dupewise/demo/fake_services.py; do
  check "the package installs $f" [ -f "$f" ]
done
check "the package has no maintainer scripts" \
  bash -c "! ls /var/lib/dpkg/info/dupewise.{preinst,postinst,prerm,postrm} 2>/dev/null | grep -q ."
check "the desktop database lists the scheme handler (dpkg's trigger)" \
  grep -q "^x-scheme-handler/corvane-dupewise=.*$APP_ID.desktop" /usr/share/applications/mimeinfo.cache
check "the scheme resolves to the package's desktop entry" \
  [ "$(xdg-mime query default x-scheme-handler/corvane-dupewise)" = "$APP_ID.desktop" ]
check "the desktop entry starts dupewise with the URL" grep -qx 'Exec=dupewise %u' "$ENTRY"

# ---- 2. The installed application under Xvfb ---------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_until 10 grep -q . "$WORK/display" || { echo "Xvfb did not start"; exit 2; }
export DISPLAY=":$(head -n1 "$WORK/display")"
openbox >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
xcompmgr >"$WORK/xcompmgr.log" 2>&1 &
PIDS+=($!)
wait_until 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || { echo "openbox did not start"; exit 2; }

visible_windows() { xdotool search --onlyvisible --name '^Dupewise$' 2>/dev/null; }
size_of() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
map_state() { xwininfo -id "$1" | awk '/Map State:/{print $3}'; }
window_of_size() {  # the first visible window of the application with this size
  local w
  for w in $(visible_windows); do [ "$(size_of "$w")" = "$1" ] && { echo "$w"; return 0; }; done
  return 1
}
has_window() { window_of_size "$1" >/dev/null; }
painted() {  # painted <file>: a capture of the screen with some contrast
  import -window root "$1" 2>/dev/null
  [ "$(convert "$1" -format '%[fx:standard_deviation>0.1]' info: 2>/dev/null)" = 1 ]
}

# A stand-in browser, the user's default for http: it reads the sign-in page it is given and follows
# its "Sign in" link, which (the demo's app being a public client) leads to the application's own
# listener on localhost. What it saw goes to browser.log.
BROWSER_LOG=$WORK/browser.log
mkdir -p "$XDG_DATA_HOME/applications" "$WORK/bin"
cat >"$WORK/bin/stand-in-browser" <<'EOF'
#!/bin/sh
log=${DUPEWISE_PACKAGE_TESTS_WORK:?}/browser.log
echo "OPEN $1" >>"$log"
page=$(curl -sf --noproxy '*' "$1") || { echo "FETCH FAILED" >>"$log"; exit 1; }
link=$(printf '%s\n' "$page" | sed -n 's/.*id="accept" href="\([^"]*\)".*/\1/p' | sed 's/&amp;/\&/g')
echo "LINK $link" >>"$log"
curl -s --noproxy '*' "$link" >>"$log" 2>&1
echo >>"$log"
EOF
chmod +x "$WORK/bin/stand-in-browser"
printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Stand-in browser" "Exec=$WORK/bin/stand-in-browser %u" \
  "MimeType=x-scheme-handler/http;x-scheme-handler/https;" "NoDisplay=true" \
  >"$XDG_DATA_HOME/applications/stand-in-browser.desktop"
xdg-mime default stand-in-browser.desktop x-scheme-handler/http
xdg-mime default stand-in-browser.desktop x-scheme-handler/https

START=$(now_ms)
/usr/bin/dupewise >"$WORK/app.out" 2>"$WORK/app.err" &
APP=$!
PIDS+=($APP)
check "the splash appears (400x225)" wait_until 30 has_window 400x225
echo "INFO: splash after $(($(now_ms) - START)) ms"
check "then the main window is shown (1000x700)" wait_until 30 has_window 1000x700
MAIN=$(window_of_size 1000x700)
check "the splash is gone" wait_until 10 bash -c "! xdotool search --onlyvisible --name '^Dupewise\$' | while read -r w; do xwininfo -id \$w; done | grep -q 'Width: 400'"
check "the main window paints its page" wait_until 15 painted "$ARTEFACTS/main.png"
sleep 3
import -window root "$ARTEFACTS/main.png"
WM_CLASS=$(xprop -id "${MAIN:-0}" WM_CLASS 2>/dev/null | sed -n 's/.*= "\(.*\)", "\(.*\)"/\2/p')
check "the window class ($WM_CLASS) is the desktop entry's StartupWMClass" \
  grep -qx "StartupWMClass=$WM_CLASS" "$ENTRY"
# The title bar's yellow "Demo" badge, left of the window's centre: red high, blue low.
demo_badge() {
  import -window root "$WORK/badge.png" 2>/dev/null
  convert "$WORK/badge.png" -crop 40x10+320+69 +repage -format '%[fx:mean.r > 0.5 && mean.b < 0.3]' info: 2>/dev/null
}
check "without a Microsoft app the window does not say Demo" [ "$(demo_badge)" = 0 ]

# ---- 3. The demo from the package ------------------------------------------------------------
services() { pgrep -P "$APP" -f /usr/share/dupewise/demo/fake_services.py; }
services_answer() {
  local port
  port=$(sed -n 's/^dupewise: demo, services on 127.0.0.1:\([0-9]*\)$/\1/p' "$1" | tail -n1)
  curl -sf --noproxy '*' "http://127.0.0.1:${port:-0}/json/" | grep -q '"country_name"'
}
# "Try the demo" on the sign-in screen (the notice's button, right of the centre): the application
# starts again as the demo, in the same process.
xdotool mousemove --window "$MAIN" 873 250 click 1
check "Try the demo starts the bundled services with python3" wait_until 20 services
check "the demo's services answer on loopback" wait_until 10 services_answer "$WORK/app.err"
check "the demo's main window is shown" wait_until 30 has_window 1000x700
demo_shown() { [ "$(demo_badge)" = 1 ]; }
check "the window says Demo (demo.png)" wait_until 20 demo_shown
cp "$WORK/badge.png" "$ARTEFACTS/demo.png"

# Signing in to the demo: "Sign In Personal" (left half, below the centre) opens the stand-in
# browser, whose answer reaches the application through its loopback listener, not a second launch.
MAIN=$(window_of_size 1000x700)
PORT=$(sed -n 's/^dupewise: demo, services on 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/app.err" | tail -n1)
xdotool mousemove --window "$MAIN" 256 463 click 1
check "the sign-in opened the stand-in browser" \
  wait_until 20 grep -q "^OPEN http://127.0.0.1:$PORT/consumers/oauth2/v2.0/authorize?" "$BROWSER_LOG"
check "whose link led to the application's listener on localhost" \
  wait_until 10 grep -q "^LINK http://localhost:[0-9]*?code=" "$BROWSER_LOG"
check "which answered with its own page" \
  wait_until 10 grep -q "Signed in. You can close this tab and return to Dupewise." "$BROWSER_LOG"
signed_in() {  # the code exchanged without a secret, then the dashboard read the drive
  curl -sf --noproxy '*' "http://127.0.0.1:${PORT:-0}/_control/requests" | python3 -c '
import json, sys
requests = json.load(sys.stdin)["requests"]
token = [i for i, r in enumerate(requests) if r["path"].endswith("/oauth2/v2.0/token") and r["status"] == 200
         and "code_verifier=" in r["body"] and "redirect_uri=http%3A%2F%2Flocalhost%3A" in r["body"]]
secret = [r for r in requests if "client_secret" in r["body"]]
drive = [i for i, r in enumerate(requests) if r["path"].startswith("/v1.0/me/drive") and r["status"] == 200]
sys.exit(0 if token and not secret and drive and drive[-1] > token[0] else 1)'
}
check "the application exchanged the code without a secret and read the drive (signed-in.png)" \
  wait_until 20 signed_in
sleep 1
import -window root "$ARTEFACTS/signed-in.png"
check "no second instance was started for the sign-in" [ "$(pgrep -c -f '^/usr/bin/dupewise( |$)')" = 1 ]
SERVICES=$(services)
kill "$APP" 2>/dev/null
wait "$APP" 2>/dev/null
check "the services end with the application" wait_until 10 bash -c "! kill -0 ${SERVICES:-0} 2>/dev/null"

/usr/bin/dupewise --demo >"$WORK/demo.out" 2>"$WORK/demo.err" &
APP=$!
PIDS+=($APP)
check "dupewise --demo starts them too" wait_until 20 services
check "and they answer" wait_until 10 services_answer "$WORK/demo.err"
kill "$APP" 2>/dev/null
wait "$APP" 2>/dev/null
check "running the demo wrote nothing beside its files" \
  bash -c "[ -z \"\$(find /usr/share/dupewise -newer '$WORK/files' -o -name __pycache__)\" ]"

# ---- 4. Remove -------------------------------------------------------------------------------
for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
wait 2>/dev/null
PIDS=()
remove_package
check "apt-get remove removes the package" \
  bash -c "! dpkg-query -W -f='\${Status}' dupewise 2>/dev/null | grep -q 'ok installed'"
LEFT=$(while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done <"$WORK/files")
check "no file of the package is left${LEFT:+: $LEFT}" [ -z "$LEFT" ]
check "no folder of its own is left" [ ! -e /usr/share/dupewise ]
check "the scheme no longer resolves to it" \
  bash -c "! grep -q '$APP_ID.desktop' /usr/share/applications/mimeinfo.cache"

cp "$WORK"/*.out "$WORK"/*.err "$WORK"/*.log "$ARTEFACTS/" 2>/dev/null
if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all package checks passed"
