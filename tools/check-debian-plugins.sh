#!/usr/bin/env bash
# Runs vst2-info --check over every VST2 plug-in file of Debian's VST2 packages, listed from the
# packages' own file lists, in parallel, against the expected-failure list in tests/.
# Run it where an X display is (the test command runs it under Xvfb).
#
# usage: tools/check-debian-plugins.sh --list
#        tools/check-debian-plugins.sh VST2-INFO [VST2-INFO OPTIONS...]
# --list prints the plug-in files, one a line. Otherwise the options (--json, --shots DIR, ...)
# go to vst2-info after --check, --jobs and --expect; its exit status is the script's.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(dpf-plugins-vst lsp-plugins-vst iem-plugin-suite-vst zynaddsubfx-vst amsynth
  dragonfly-reverb-vst zam-plugins)

# Shared objects under a folder named vst or lxvst (not vst3, ladspa or lv2); an object inside an X.vst
# bundle folder stands for the bundle, which is what a host is given. LSP's
# lsp-plugins-vst2-VERSION.so is left out: it is the core library that LSP's plug-in files load,
# with no VST2 entry point of its own.
list_plugins() {
  for p in "${packages[@]}"; do
    dpkg-query -L "$p"
  done | grep -E '/(lx)?vst/.*\.so$' | grep -vE '/lsp-plugins-vst2-[^/]*\.so$' |
    sed -E 's|^(.*\.vst)/[^/]*\.so$|\1|' | sort -u
}

if [ "${1:-}" = "--list" ]; then
  list_plugins
  exit 0
fi
tool=${1:?usage: tools/check-debian-plugins.sh VST2-INFO [OPTIONS...]}
shift

for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { echo "check-debian-plugins: $p is not installed (tools/setup-debian.sh --tests installs it)" >&2; exit 2; }
done
mapfile -t plugins < <(list_plugins)
[ ${#plugins[@]} -gt 0 ] || { echo "check-debian-plugins: no plug-in files found" >&2; exit 2; }

# A home and a temporary folder of their own: the plug-ins write their configuration there
# (LSP on its first start), not into the caller's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"
jobs=$(nproc 2>/dev/null || echo 2)
status=0
# A generous time limit per step: LSP's largest editors take 20 s to open on a loaded machine.
HOME="$scratch/home" TMPDIR="$scratch/tmp" "$tool" --check --jobs "$jobs" --timeout 120 \
  --expect tests/vst2-check-expected.txt "$@" -- "${plugins[@]}" || status=$?
exit $status
