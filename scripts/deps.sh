#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12 / Ubuntu 24.04; with
# --fuzz, also clang and its libFuzzer, which only scripts/fuzz.sh needs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev    # window toolkit
  qt6-charts-dev libqt6opengl6-dev             # the Link Check timeline (Charts needs OpenGL's CMake files)
  libftdi1-dev libusb-1.0-0-dev                # real FTDI chips
  libxcb1-dev                                  # is the X display there before Qt starts
  fonts-noto-cjk                               # Japanese captions
  fonts-wine                                   # Tahoma metrics the window is laid out for
  libgtest-dev                                 # tests
  umockdev libumockdev-dev                     # emulated USB chip in tests
  xvfb xauth xdotool                           # headless window for tests and screenshots
  desktop-file-utils appstream                 # checks of the desktop entry and metainfo
  lintian man-db                               # Debian's checks of the package, its man page
  python3 python3-jsonschema                   # the JSON schema test of kdr740-fifo
  clang-format
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
