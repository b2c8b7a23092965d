#!/usr/bin/env bash
# Builds the Debian package: a release build of dupewise and dupewise-cli, then `cpack -G DEB`,
# giving build-release/dupewise_<version>_amd64.deb (the version is project(... VERSION ...)).
# Needs the packages of scripts/install-deps.sh. With --check it also runs lintian (no error
# allowed), desktop-file-validate and appstreamcli validate on the result.
#
#   scripts/package.sh [--check]            JOBS=N sets the build's parallel jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
  esac
done
jobs=${JOBS:-$(nproc)}
started=$SECONDS

for tool in cmake cpack dpkg-shlibdeps dpkg-deb npm; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing; run scripts/install-deps.sh" >&2; exit 2; }
done

version=$(sed -n 's/^project(dupewise VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(sed -n '1s/^dupewise (\([^)]*\)).*/\1/p' packaging/changelog)
if [ "$version" != "$changelog_version" ]; then
  echo "package: packaging/changelog starts at $changelog_version but the project is $version" >&2
  exit 1
fi

# A client secret built into the binary could be read by anyone who installs the package: the
# package takes the sign-in settings from each user's settings file instead.
if grep -qsE '^[^#]*DUPEWISE_CLIENT_SECRET[^)]*"[^"]+"' config.local.cmake ||
  grep -qsE '^DUPEWISE_CLIENT_SECRET:STRING=.+' build-release/CMakeCache.txt; then
  echo "package: a client secret is configured for the build (config.local.cmake or -D);" \
    "it would be readable in the package. Remove it; users put theirs in ~/.config/dupewise/settings.ini" >&2
  exit 1
fi

cmake --preset release -DDUPEWISE_DESKTOP=ON -DDUPEWISE_UI_DEV=OFF -DDUPEWISE_BENCH=OFF -DDUPEWISE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build --preset release -j"$jobs"
for bin in dupewise dupewise-cli; do
  printed=$("build-release/$bin" --version)
  [ "$printed" = "$bin $version" ] || { echo "package: $bin --version printed '$printed'" >&2; exit 1; }
done

deb=build-release/dupewise_${version}_amd64.deb
rm -f "$deb"
# A umask that lets group or others write would end up in the package's directory modes.
(umask 022 && cd build-release && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "package: cpack did not make $deb" >&2; exit 1; }
echo "package: $deb ($(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB," \
  "$((SECONDS - started)) s)"
echo "package: Depends: $(dpkg-deb -f "$deb" Depends)"

if [ "$check" = 1 ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  dpkg-deb -x "$deb" "$tmp"
  desktop-file-validate "$tmp"/usr/share/applications/*.desktop
  appstreamcli validate --no-net --pedantic "$tmp"/usr/share/metainfo/*.metainfo.xml
  # An error fails; warnings and the pedantic and informational tags are shown.
  lintian --fail-on error --display-info --pedantic "$deb"
  echo "package: checks passed ($((SECONDS - started)) s)"
fi
