#!/bin/sh
# Runs a command against a private, unlocked Secret Service: a fresh D-Bus session bus with its own
# gnome-keyring whose files live under <dir> (emptied first), never the user's own keyring.
#   with_private_keyring.sh <dir> <command> [<args>...]
set -eu
if [ "$#" -lt 2 ]; then
  echo "usage: $0 <dir> <command> [<args>...]" >&2
  exit 2
fi
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/data" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" DUPEWISE_PRIVATE_KEYRING=1
exec dbus-run-session -- sh -c \
  'printf %s dupewise-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
