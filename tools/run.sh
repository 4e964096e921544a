#!/usr/bin/env bash
# Sets up a Debian machine, builds the project and shows what the host learns from every
# VST2 plug-in installed in /usr/lib/vst.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target vst2-info
shopt -s nullglob
exec build/tools/vst2-info /usr/lib/vst/*.so /usr/lib/vst/*.vst
