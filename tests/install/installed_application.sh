#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, validates the launcher entry and the AppStream
# metadata, checks that every file is in its XDG place, and starts the installed binary with a fresh
# HOME: it must find its resources under the prefix and make its database.
# Usage: installed_application.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
prefix=/usr
root=$work/root
id=app.ruvello.Ruvello

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null

share=$root$prefix/share
desktop-file-validate "$share/applications/$id.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" >/dev/null ||
  { appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" >&2; fail "the metainfo does not validate"; }

version=$(sed -n 's/^project(Ruvello VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
grep -q "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml" || fail "the metainfo lacks release $version"
grep -q "^Exec=ruvello" "$share/applications/$id.desktop" || fail "the desktop entry does not start ruvello"

for f in "$root$prefix/bin/ruvello" "$share/ruvello/Info.plist" "$share/ruvello/default.ruvello" \
         "$share/icons/hicolor/scalable/apps/$id.svg"; do
  [[ -s $f ]] || fail "missing $f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x$size/apps/$id.png
  [[ -s $png ]] || fail "missing $png"
  # The PNG's header gives its width and height at bytes 16-23.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [[ $dims == "${size}x$size" ]] || fail "$png is $dims, not ${size}x$size"
done

# The installed program with a fresh HOME, off screen and without the session's bus.
home=$work/home
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
env -u RUVELLO_RESOURCES HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$home/runtime/no-bus" \
  "$root$prefix/bin/ruvello" >"$work/out" 2>&1 &
pid=$!
database=$home/data/Ruvello/data2.rvxml
for _ in $(seq 1 600); do
  if [[ -s $database.lock && $(head -n1 "$database.lock") == "$pid" && -s $database ]]; then
    break
  fi
  kill -0 "$pid" 2>/dev/null || { cat "$work/out" >&2; fail "the installed program ended at start-up"; }
  sleep 0.1
done
[[ -s $database ]] || { cat "$work/out" >&2; fail "the installed program made no database"; }
[[ $(head -c 15 "$database") == "SQLite format 3" ]] || fail "the database is not an SQLite file"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { cat "$work/out" >&2; fail "the installed program quit with status $status"; }
echo "installed application: ok"
