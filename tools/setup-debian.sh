#!/usr/bin/env bash
# Installs, through apt, whatever of the project's Debian packages is missing.
#   tools/setup-debian.sh          what building and running the application needs (tools/run.sh)
#   tools/setup-debian.sh --tests  everything the tests need as well (tools/run-tests.sh)
# Run as root (or with sudo available). Prints nothing to do when all are there.
set -euo pipefail

# Building the library and the application with its demo companion, and running it, also on a
# virtual display with a screenshot (tools/run.sh). Installed without the packages these only
# recommend: nothing here needs them.
app_packages=(
  build-essential cmake procps libx11-dev
  gobjc++ libgnustep-gui-dev gnustep-back0.29 gnustep-back0.29-cairo
  gsettings-desktop-schemas librsvg2-bin
  xvfb xauth xdotool x11-utils imagemagick
)

# Everything, for the tests, the tools, the benchmarks, the packaging checks and the API
# reference; installed with what the packages recommend.
packages=(
  build-essential cmake g++ pkg-config dpkg-dev file procps
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  libx11-dev libxcomposite-dev libxtst-dev zlib1g-dev libsndfile1-dev xvfb xauth xdotool x11-utils imagemagick python3
  python3-mido python3-numpy python3-soundfile sox
  gobjc++ libgnustep-gui-dev gnustep-back0.29 gnustep-back0.29-cairo
  gsettings-desktop-schemas
  lintian desktop-file-utils librsvg2-bin man-db doxygen locales
  pybind11-dev python3-dev python3-pytest python3-distributed python3-mypy
  dpf-plugins-vst amsynth
  lsp-plugins-vst iem-plugin-suite-vst zynaddsubfx-vst dragonfly-reverb-vst zam-plugins
)

apt_options=(--no-install-recommends)
case "${1:-}" in
  --tests) apt_options=() ;;
  "") packages=("${app_packages[@]}") ;;
  *)
    echo "usage: tools/setup-debian.sh [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: ${missing[*]} are missing; run this as root (there is no sudo here)" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${apt_options[@]}" "${missing[@]}"
