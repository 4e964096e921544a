#!/usr/bin/env bash
# The library as other projects use it: examples/minimal-host built against the sources
# (add_subdirectory) and against an installed prefix (find_package), then the Debian package
# built, checked, installed, used and removed. Takes the main build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plugin=/usr/lib/vst/Kars-vst.so
fail() { echo "FAIL: $*"; exit 1; }

echo "-- consumer through add_subdirectory"
cmake -S examples/minimal-host -B "$work/sub" -DNUVVSTHOST_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" >/dev/null
[ "$("$work/sub/minimal-host" "$plugin")" = "Kars" ] || fail "minimal-host (subdirectory)"
grep -qiE 'gtest|gnustep|X11_' "$work/sub/CMakeCache.txt" && fail "a consumer build looked for test or GUI packages"

echo "-- consumer through an installed package"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S examples/minimal-host -B "$work/inst" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/inst" >/dev/null
[ "$("$work/inst/minimal-host" "$plugin")" = "Kars" ] || fail "minimal-host (installed)"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --libs nuvhost | grep -q -- '-lnuvhost' ||
  fail "pkg-config"

echo "-- Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/nuvvsthost_*.deb | head -n 1)
contents=$(dpkg --contents "$deb")
app_files=()
if [ -d "$build/app/NuvKemControl.app" ]; then
  app_files=('/GNUstep/Applications/NuvKemControl\.app/NuvKemControl'
    '/GNUstep/Applications/NuvKemControl\.app/Resources/MainMenu\.xib' '/bin/nuv-kem-control')
  dpkg-deb --field "$deb" Depends | grep -q 'libgnustep-gui' ||
    fail "the package does not depend on GNUstep's libraries"
fi
for wanted in '/lib/(.*/)?libnuvhost\.a' '/include/nuvhost/Vst2Host\.h' \
  '/include/nuvhost/Vst2Plugin\.h' '/cmake/NuvVstHost/NuvVstHostConfig\.cmake' \
  '/pkgconfig/nuvhost\.pc' '/bin/vst2-info' "${app_files[@]}"; do
  grep -qE " \./usr(/[^ ]*)?$wanted\$" <<<"$contents" || fail "the package lacks $wanted"
done
grep -qiE 'probe|gtest|tests/|_tests$|NUV_VOZ2' <<<"$contents" && fail "test files in the package"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$(realpath "$deb")" >/dev/null
/usr/bin/vst2-info "$plugin" | grep -q '^  name: Kars$' || fail "the installed vst2-info"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y nuvvsthost >/dev/null
[ ! -e /usr/bin/vst2-info ] || fail "removing the package left vst2-info behind"
echo "packaging: all checks passed"
