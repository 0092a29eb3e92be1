#!/usr/bin/env bash
# Makes the Debian package of one build tree with `cpack -G DEB`, installs it as a user would
# (`apt-get install ./zarno_*.deb`), checks the installed program, removes it and checks that
# nothing of it is left. Needs root (or sudo) and a machine where no zarno package is installed.
#
#   scripts/test_package.sh              the package of build/
#   scripts/test_package.sh build-i386   the package of another tree
#
# What it checks:
#  - the package: named zarno_<version>_<architecture>.deb for the tree's target, its Depends
#    computed from the binaries' libraries and naming no package of a foreign architecture;
#  - installed: zarno on the PATH at /usr/bin and of the package's version, every file the
#    package lists in place, the desktop file valid, the manual pages found by man and free of
#    warnings, `zarno-render --out x.gif` writing a GIF of 100 frames from the installed copy, and
#    the installed zarno finding its plug-in in /usr/lib/zarno and opening its window (on a
#    private X server, without a sound server);
#  - removed: `dpkg -L zarno` knows the package no more, and none of its files or folders is
#    left; packages that the installation pulled in are removed again.
# About 10 seconds once the tree is built.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "test_package: no build tree $build/; run scripts/setup.sh first" >&2
  exit 2
fi
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
installed() { dpkg-query -W -f='${Status}' zarno 2>/dev/null | grep -q 'install ok installed'; }
if installed; then
  echo "test_package: a zarno package is installed already; remove it first (apt-get remove zarno)" >&2
  exit 2
fi

dir=$(mktemp -d /tmp/zarno-package.XXXXXX)
pids=()
package_installed_here=0
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A failed check leaves no package behind.
  if [ "$package_installed_here" = 1 ] && installed; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q zarno >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "test_package: FAILED: $*" >&2
  for log in "$dir"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -20 "$log" >&2; }
  done
  exit 1
}
start=$SECONDS

# --- The package.
cmake --build "$build" >/dev/null
rm -f "$build"/zarno_*.deb
(cd "$build" && cpack -G DEB >"$dir/cpack.log" 2>&1) || fail "cpack -G DEB"
shopt -s nullglob
debs=("$build"/zarno_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "cpack made ${#debs[@]} packages, not one"
deb=$(realpath "${debs[0]}")
arch=$(sed -n 's/^ZARNO_ARCH:STRING=//p' "$build/CMakeCache.txt")
if [ "$arch" = i386 ]; then expected_arch=i386; else expected_arch=$(dpkg --print-architecture); fi
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "zarno_${version}_${expected_arch}.deb" ] ||
  fail "the package is $(basename "$deb"), not zarno_${version}_${expected_arch}.deb"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$expected_arch" ] || fail "the package's architecture is not $expected_arch"
depends=$(dpkg-deb -f "$deb" Depends)
# The libraries the binaries link: Qt, FFmpeg, the C++ runtime.
for library in libc6 libstdc++6 libqt6widgets6 libavformat libpulse0; do
  [[ "$depends" == *"$library"* ]] || fail "Depends names no $library: $depends"
done
# A package name with an architecture (libfoo:i386); versions may carry an epoch ("7:5.0").
qualified=$(echo "$depends" | tr ',|' '\n\n' | awk '{print $1}' | grep ':' || true)
[ -z "$qualified" ] || fail "Depends names packages of another architecture: $qualified"
echo "test_package: $(basename "$deb"), Depends: $depends"

# Files and folders the package holds, as dpkg lists them ("/." is the root itself).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?\.\?$' | sort >"$dir/contents"
for file in /usr/bin/zarno /usr/bin/zarno-render /usr/lib/zarno/libzarno2.so /usr/lib/zarno/zarnohelp.htm \
            /usr/share/applications/zarno.desktop /usr/share/icons/hicolor/scalable/apps/zarno.svg \
            /usr/share/icons/hicolor/48x48/apps/zarno.png /usr/share/man/man1/zarno.1.gz \
            /usr/share/man/man1/zarno-render.1.gz; do
  grep -qx "$file" "$dir/contents" || fail "the package lacks $file"
done
# Files that are only ours: folders such as /usr/bin belong to other packages as well.
grep zarno "$dir/contents" >"$dir/ours"

# --- Installed.
dpkg -L zarno >/dev/null 2>&1 && fail "dpkg -L knows zarno before it was installed"
dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$dir/packages-before"
package_installed_here=1
(cd "$(dirname "$deb")" && as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "./$(basename "$deb")") >"$dir/apt-install.log" 2>&1 || fail "apt-get install ./$(basename "$deb")"
installed || fail "apt-get install left zarno not installed"
dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$dir/packages-after"

[ "$(command -v zarno)" = /usr/bin/zarno ] || fail "zarno on the PATH is '$(command -v zarno || true)', not /usr/bin/zarno"
[ "$(zarno --version)" = "zarno $version" ] || fail "zarno --version says '$(zarno --version)', the package is $version"
dpkg -L zarno | grep -v '^/\.$' | sort >"$dir/listed"
for file in $(cat "$dir/contents"); do
  grep -qx "$file" "$dir/listed" || fail "dpkg -L zarno does not list $file"
  [ -e "$file" ] || fail "$file is not installed"
done
desktop-file-validate /usr/share/applications/zarno.desktop >"$dir/desktop-file-validate.log" 2>&1 ||
  fail "desktop-file-validate"
for page in zarno zarno-render; do
  [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page"
  # man's warnings go to standard error; the page itself is thrown away.
  MANWIDTH=80 man --warnings "$page" 2>"$dir/man-$page.log" >/dev/null || fail "man $page"
  [ ! -s "$dir/man-$page.log" ] || fail "man $page warns"
done

# The installed renderer, in a data directory of its own.
mkdir -p "$dir/render" "$dir/home"
(cd "$dir/render" && ZARNO_HOME="$dir/home" zarno-render --quiet --out x.gif) >"$dir/zarno-render.log" 2>&1 ||
  fail "zarno-render --out x.gif"
[ "$(head -c 6 "$dir/render/x.gif")" = GIF89a ] || fail "x.gif is no GIF89a file"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$dir/render/x.gif")
[ "$frames" = 100 ] || fail "x.gif has $frames frames, not 100"

# The installed zarno on a private X server: its window's title ("Zarno - <bene>") appears only
# once the plug-in from /usr/lib/zarno is loaded, its window made and its first bene compiled.
mkdir -p "$dir/run" "$dir/zarno-home"
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
echo 'autospawn = no' >"$dir/client.conf"
DISPLAY=":$(head -1 "$dir/display")" QT_QPA_PLATFORM=xcb ZARNO_HOME="$dir/zarno-home" XDG_RUNTIME_DIR="$dir/run" \
  PULSE_SERVER="unix:$dir/no-sound-server" PULSE_CLIENTCONFIG="$dir/client.conf" DBUS_SESSION_BUS_ADDRESS=disabled: \
  zarno >"$dir/zarno.log" 2>&1 &
zarno_pid=$!
pids+=("$zarno_pid")
title=""
for _ in $(seq 300); do
  title=$(DISPLAY=":$(head -1 "$dir/display")" xdotool search --name '^Zarno - ' getwindowname 2>/dev/null | head -1 || true)
  [ -n "$title" ] && break
  kill -0 "$zarno_pid" 2>/dev/null || fail "the installed zarno ended"
  sleep 0.1
done
[ -n "$title" ] || fail "the installed zarno opened no window in 30 seconds"
grep -q ' /usr/lib/zarno/libzarno2.so$' "/proc/$zarno_pid/maps" || fail "zarno did not load /usr/lib/zarno/libzarno2.so"
echo "test_package: the installed zarno shows '$title'"
kill "$zarno_pid"
wait "$zarno_pid" 2>/dev/null || true

# --- Removed.
as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q zarno >"$dir/apt-remove.log" 2>&1 ||
  fail "apt-get remove zarno"
package_installed_here=0
dpkg -L zarno >/dev/null 2>&1 && fail "dpkg -L still knows zarno after apt-get remove"
for file in $(cat "$dir/ours"); do
  [ ! -e "$file" ] || fail "$file is left after apt-get remove"
done
# What apt brought in for the package goes again, so the machine is as it was.
pulled_in=$(comm -13 "$dir/packages-before" "$dir/packages-after" | grep -vx 'zarno:[a-z0-9]*' || true)
if [ -n "$pulled_in" ]; then
  echo "test_package: removing what the installation pulled in: $(echo $pulled_in)"
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q $pulled_in >"$dir/apt-remove-pulled-in.log" 2>&1 ||
    fail "apt-get remove of the packages the installation pulled in"
fi
dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$dir/packages-end"
cmp -s "$dir/packages-before" "$dir/packages-end" || fail "the installed packages differ from before: $(diff "$dir/packages-before" "$dir/packages-end" | tr '\n' ' ')"
rm -f "$deb"
echo "test_package: installed, checked and removed $(basename "$deb") in $((SECONDS - start)) s"
