#!/usr/bin/env bash
# Turns a fresh Debian 12 machine into a Zarno build machine, then configures and builds.
# Idempotent: packages already present are not touched and apt is not called at all when
# nothing is missing.
#
#   scripts/setup.sh            install what is missing, configure and build (build/, without
#                               the guard pages of the test builds)
#   scripts/setup.sh --no-build only install
set -euo pipefail

cd "$(dirname "$0")/.."

# Everything is built 32-bit, so the libraries are the i386 multiarch copies.
packages=(
  cmake ninja-build g++-multilib pkg-config
  libgtest-dev:i386 libgmock-dev:i386
  libcapstone-dev:i386 libgif-dev:i386
  libbenchmark-dev:i386 libmuparser-dev:i386
  libjpeg62-turbo-dev:i386 libavformat-dev:i386 libavcodec-dev:i386 libswscale-dev:i386 ffmpeg
  clang-14 libclang-rt-14-dev valgrind libc6-dbg:i386
  # The user interface, the plug-in and the standalone host: Qt 6 Widgets (with D-Bus for the
  # screensaver and media players), the X11 platform plug-in and fonts.
  qt6-base-dev:i386 qt6-qpa-plugins:i386 libgl-dev:i386 fonts-dejavu-core
  # Sound in: PulseAudio's client library, the FFT, FFmpeg's resampler.
  libpulse-dev:i386 libkissfft-dev:i386 libswresample-dev:i386
  # Driving the real program in tests: a virtual X server, a small window manager, input,
  # screenshots and the clipboard; a private sound server and a session bus; sounds to play;
  # the desktop file check.
  xvfb openbox xdotool x11-apps x11-utils xclip pulseaudio pulseaudio-utils dbus dbus-x11
  sox espeak-ng desktop-file-utils
  # Contact sheets for reviewing the built-in collection by eye (generators/collection/README.md).
  imagemagick
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  # A name installed for two architectures answers twice.
  [[ "$status" == "install ok installed"* ]] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--no-build" ] && exit 0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNO_GUARD_PAGES=OFF >/dev/null
cmake --build build
