#!/usr/bin/env bash
# Installs, through apt, whatever of the project's Debian packages is missing.
# Run as root (or with sudo available). Prints nothing to do when all are there.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config dpkg-dev file procps
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  libx11-dev libxcomposite-dev zlib1g-dev libsndfile1-dev xvfb xauth xdotool x11-utils imagemagick python3
  python3-mido python3-numpy python3-soundfile sox
  gobjc++ libgnustep-gui-dev gnustep-back0.29 gnustep-back0.29-cairo
  gsettings-desktop-schemas
  lintian desktop-file-utils librsvg2-bin man-db locales
  pybind11-dev python3-dev python3-numpy python3-pytest python3-mido python3-soundfile
  python3-distributed
  dpf-plugins-vst amsynth
  lsp-plugins-vst iem-plugin-suite-vst zynaddsubfx-vst dragonfly-reverb-vst zam-plugins
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
