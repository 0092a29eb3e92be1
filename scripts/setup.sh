#!/usr/bin/env bash
# Turns a fresh Debian 12 machine into a Zarno build machine, then configures and builds.
# Idempotent: packages already present are not touched and apt is not called at all when
# nothing is missing.
#
#   scripts/setup.sh                   the packages of the default target, then build/ (without
#                                      the guard pages of the test builds)
#   scripts/setup.sh --i386            the i386 reference as well: Debian's i386 architecture, its
#                                      libraries and g++-multilib, and the build in build-i386/
#   scripts/setup.sh [--i386] --no-build   only install
#
# The default target is the one CMake builds without -DZARNO_ARCH (cmake/target_arch.cmake).
# A native default needs no foreign architecture: only --i386 adds one.
set -euo pipefail

cd "$(dirname "$0")/.."

with_i386=0
build=1
for arg in "$@"; do
  case "$arg" in
    --i386) with_i386=1 ;;
    --no-build) build=0 ;;
    *) echo "usage: scripts/setup.sh [--i386] [--no-build]" >&2; exit 2 ;;
  esac
done

default_arch=$(sed -n 's/^set(ZARNO_DEFAULT_ARCH \([a-z0-9]*\))$/\1/p' cmake/target_arch.cmake)
case "$default_arch" in
  native | i386) ;;
  *) echo "setup: no default target in cmake/target_arch.cmake" >&2; exit 2 ;;
esac
targets=("$default_arch")
[ "$with_i386" = 1 ] && [ "$default_arch" != i386 ] && targets+=(i386)

# Tools and test programs, one architecture.
packages=(
  cmake ninja-build pkg-config
  # The fuzz targets (clang's libFuzzer and sanitizer runtimes), memcheck, FFmpeg's programs
  # that check written files.
  clang-14 libclang-rt-14-dev valgrind ffmpeg
  # The package: cpack finds the binaries with file and their libraries with dpkg-shlibdeps;
  # its test reads the manual pages.
  file dpkg-dev man-db
  # Full load beside the on-screen tests (scripts/stress_on_screen.sh).
  stress-ng
  # Driving the real program in tests: a virtual X server, a small window manager, input,
  # screenshots and the clipboard; a private sound server and a session bus; sounds to play;
  # the desktop file check; fonts.
  xvfb openbox xdotool x11-apps x11-utils xclip pulseaudio pulseaudio-utils dbus dbus-x11
  sox espeak-ng desktop-file-utils fonts-dejavu-core
  # Contact sheets for reviewing the built-in collection by eye (generators/collection/README.md).
  imagemagick
)
# The libraries, for each target that is built.
libraries=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # The independent disassembler and GIF decoder the tests check against.
  libcapstone-dev libgif-dev
  libjpeg62-turbo-dev libavformat-dev libavcodec-dev libswscale-dev
  # The user interface, the plug-in and the standalone host: Qt 6 Widgets (with D-Bus for the
  # screensaver and media players).
  qt6-base-dev qt6-qpa-plugins libgl-dev
  # Sound in: PulseAudio's client library, the FFT, FFmpeg's resampler.
  libpulse-dev libkissfft-dev libswresample-dev
  # The C library's symbols for valgrind.
  libc6-dbg
)
for target in "${targets[@]}"; do
  if [ "$target" = native ]; then
    # g++ brings gcc's sanitizer runtimes, ThreadSanitizer's too; Xbyak (header-only) assembles
    # the x86-64 code generator's code, and asmjit is the other assembler the benchmark
    # measures it against (benchmarks/assembler_benchmarks.cpp).
    packages+=(g++ libxbyak-dev libasmjit-dev "${libraries[@]}")
  else
    packages+=(g++-multilib "${libraries[@]/%/:i386}")
  fi
done
# The benchmark's muparser yardstick, for the default target only: Debian's libmuparser-dev
# cannot be installed for two architectures at once.
if [ "$default_arch" = native ]; then packages+=(libmuparser-dev); else packages+=(libmuparser-dev:i386); fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# NAME is a package of this machine's architecture (or of none, "all"); NAME:i386 the i386 one.
native_arch=$(dpkg --print-architecture)
is_installed() {
  local name=${1%:i386} want="$native_arch|all"
  [ "$name" != "$1" ] && want=i386
  dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null | grep -qE "^($want) ii"
}

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  # Another apt on the machine (an unattended upgrade) holds the lock for a while: wait for it
  # rather than fail.
  as_root apt-get -o DPkg::Lock::Timeout=600 update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    "${missing[@]}"
fi

[ "$build" = 1 ] || exit 0

for target in "${targets[@]}"; do
  if [ "$target" = "$default_arch" ]; then dir=build; else dir=build-$target; fi
  # A tree keeps the target it was first configured for; one made for the other target (before
  # the default changed) is made anew.
  configured=""
  if [ -f "$dir/CMakeCache.txt" ]; then
    configured=$(sed -n 's/^ZARNO_CONFIGURED_ARCH:INTERNAL=//p' "$dir/CMakeCache.txt")
    # Trees from before the target was recorded: -m32 in the flags is i386.
    if [ -z "$configured" ]; then
      if grep -qE '^CMAKE_CXX_FLAGS:STRING=(.* )?-m32( |$)' "$dir/CMakeCache.txt"; then configured=i386; else configured=native; fi
    fi
  fi
  if [ -n "$configured" ] && [ "$configured" != "$target" ]; then
    echo "setup: $dir/ was configured for $configured; configuring it anew for $target"
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNO_ARCH="$target" -DZARNO_GUARD_PAGES=OFF >/dev/null
  cmake --build "$dir"
done
