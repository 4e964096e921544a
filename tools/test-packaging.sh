#!/usr/bin/env bash
# The library as other projects use it, and the Debian packages as a user gets them. Takes the
# main build folder, configured with -DCMAKE_INSTALL_PREFIX=/usr (the packages' layout).
#  1. examples/minimal-host built against the sources (add_subdirectory) and against an
#     installed prefix (find_package, pkg-config).
#  2. The Debian packages built with cpack and checked with lintian (exceptions only from
#     cmake/debian/lintian-exceptions) and by their contents.
#  3. The packages installed with dpkg into a throw-away root whose package database is a copy
#     of this machine's, so that their dependencies are resolved against what is installed
#     here, and used from there: vst2-info, pkg-config, a consumer build, the desktop entry, the
#     manual pages, the application itself and the Python package, imported and used there.
# Nothing is installed on or removed from the machine itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath "${1:-build}")
plugin=/usr/lib/vst/Kars-vst.so
fail() {
  echo "FAIL: $*"
  exit 1
}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
work=$(mktemp -d)
trap '$sudo rm -rf "$work"' EXIT

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ "$(cache CMAKE_INSTALL_PREFIX)" = /usr ] ||
  fail "$build is configured for $(cache CMAKE_INSTALL_PREFIX); the Debian packages need" \
    "-DCMAKE_INSTALL_PREFIX=/usr"
libdir=$(cache CMAKE_INSTALL_LIBDIR)
version=$(cache CMAKE_PROJECT_VERSION)

echo "-- consumer through add_subdirectory"
cmake -S examples/minimal-host -B "$work/sub" -DNUVVSTHOST_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/sub" >/dev/null
[ "$("$work/sub/minimal-host" "$plugin" | head -1)" = "Kars" ] || fail "minimal-host (subdirectory)"
grep -qiE 'gtest|gnustep|X11_' "$work/sub/CMakeCache.txt" && fail "a consumer build looked for test or GUI packages"

echo "-- consumer through an installed prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S examples/minimal-host -B "$work/inst" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/inst" >/dev/null
[ "$("$work/inst/minimal-host" "$plugin" | head -1)" = "Kars" ] || fail "minimal-host (installed)"
# The render engine from the installed prefix: Nuv::nuvrender, a chain of two hosts.
render_check() {
  cmake -S examples/minimal-render -B "$1" -DCMAKE_PREFIX_PATH="$2" >/dev/null
  cmake --build "$1" >/dev/null
  local out
  out=$("$1/minimal-render" "$plugin" /usr/lib/vst/MVerb-vst.so) || fail "minimal-render ($3)"
  [ "$(head -1 <<<"$out")" = "Kars" ] || fail "minimal-render ($3): $out"
  grep -qE '^22050 frames, 2 channels, peak 0\.[0-9]*[1-9]' <<<"$out" ||
    fail "minimal-render ($3) rendered no sound: $out"
}
render_check "$work/inst-render" "$work/prefix" installed
pc() { PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config "$@" nuvhost; }
pc --libs | grep -q -- '-lnuvhost' || fail "pkg-config --libs"
[ "$(pc --variable=prefix)" = "$work/prefix" ] || fail "nuvhost.pc names $(pc --variable=prefix)"

echo "-- Debian packages"
(cd "$build" && cpack -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack"
}
# cpack reports only what it made: no line of it may read like a failure.
grep -iE 'error|warning|not set|no dependencies' "$work/cpack.log" && fail "cpack printed a notice"
deb() { ls "$work/debs/$1"_*.deb 2>/dev/null; }
packages=(libnuvhost-dev)
[ -e "$build/code/libnuvhost.so" ] && packages=("libnuvhost${version%%.*}" "${packages[@]}")
[ -x "$build/tools/vst2-info" ] && packages+=(nuvvsthost-tools)
[ -d "$build/app/NuvKemControl.app" ] && packages+=(nuv-kem-control)
compgen -G "$build/python/nuvhost/_native*.so" >/dev/null && packages+=(python3-nuvhost)
debs=()
for p in "${packages[@]}"; do
  [ -n "$(deb "$p")" ] || fail "cpack made no package $p"
  [ "$(dpkg-deb --field "$(deb "$p")" Version)" = "$version" ] || fail "$p has another version"
  debs+=("$(deb "$p")")
done
[ "$(ls "$work/debs"/*.deb | wc -l)" -eq ${#packages[@]} ] || fail "unexpected packages:" "$work/debs"/*.deb

lintian --allow-root --fail-on error,warning \
  --suppress-tags-from-file cmake/debian/lintian-exceptions "${debs[@]}" ||
  fail "lintian found errors or warnings"

# What each package must hold (paths below /usr) and must not.
# (@ stands for a space.)
app='lib/GNUstep/Applications/NUV2@Mic@KEM@Control\.app'
declare -A wanted=(
  [libnuvhost1]="$libdir/libnuvhost\.so\.1(\..*)?"
  [libnuvhost-dev]="include/nuvhost/Vst2Host\.h include/nuvhost/Vst2Plugin\.h
    include/nuvhost/Vst2Abi\.h $libdir/libnuvhost\.(a|so) $libdir/cmake/NuvVstHost/NuvVstHostConfig\.cmake
    $libdir/pkgconfig/nuvhost\.pc include/nuvhost/RenderEngine\.h include/nuvhost/MidiFile\.h
    $libdir/libnuvrender\.a $libdir/libnuvmidifile\.a"
  [nuvvsthost-tools]="bin/vst2-info share/man/man1/vst2-info\.1\.gz
    share/nuvvsthost-tools/vst2-check-expected\.txt bin/vst2-render
    share/man/man1/vst2-render\.1\.gz libexec/nuvvsthost/vst2-worker"
  [nuv-kem-control]="bin/nuv-kem-control $app/NUV2@Mic@KEM@Control $app/Resources/Info-gnustep\.plist
    $app/Resources/MainMenu\.xib $app/Resources/nuv-kem-control\.png
    share/applications/nuv-kem-control\.desktop share/icons/hicolor/scalable/apps/nuv-kem-control\.svg
    share/icons/hicolor/48x48/apps/nuv-kem-control\.png share/man/man1/nuv-kem-control\.1\.gz"
  [python3-nuvhost]="lib/python3/dist-packages/nuvhost/__init__\.py
    lib/python3/dist-packages/nuvhost/_parameters\.py lib/python3/dist-packages/nuvhost/_scan\.py
    lib/python3/dist-packages/nuvhost/_chain\.py lib/python3/dist-packages/nuvhost/_metadata\.py
    lib/python3/dist-packages/nuvhost/_plugin\.py lib/python3/dist-packages/nuvhost/_renderer\.py
    lib/python3/dist-packages/nuvhost/__init__\.pyi lib/python3/dist-packages/nuvhost/py\.typed
    lib/python3/dist-packages/nuvhost/_native\.cpython-[0-9]+-[a-z0-9_]+-linux-gnu\.so
    share/doc/python3-nuvhost/python\.md"
)
declare -A unwanted=(
  [libnuvhost1]='/bin/|/include/|\.a$|GNUstep'
  [libnuvhost-dev]='/bin/|GNUstep|/man/'
  [nuvvsthost-tools]='/include/|/lib/|GNUstep'
  [nuv-kem-control]='/include/|\.a$|\.so|vst2-info'
  [python3-nuvhost]='/bin/|/include/|\.a$|GNUstep|/man/|\.pyc$|libnuvhost'
)
# The API reference, where the build made one (Doxygen installed), with the headers' comments.
if [ -f "$build/docs/html/index.html" ]; then
  wanted[libnuvhost-dev]+=" share/doc/libnuvhost-dev/html/index\.html
    share/doc/libnuvhost-dev/html/classCVst2Plugin\.html share/doc-base/libnuvhost-dev"
  grep -q 'never more than that' "$build/docs/html/classCVst2Plugin.html" ||
    fail "the API reference lacks the headers' comments"
fi
for p in "${packages[@]}"; do
  contents=$(dpkg --contents "$(deb "$p")" | sed -E 's/^([^ ]+ +){5}//; s/ -> .*//')
  for w in ${wanted[$p]}; do
    w=${w//@/ }
    grep -qE "^\./usr/$w\$" <<<"$contents" || fail "$p lacks /usr/$w"
  done
  grep -E "${unwanted[$p]}" <<<"$contents" && fail "$p holds files of another package"
  grep -qE "^\./usr/share/doc/$p/copyright\$" <<<"$contents" || fail "$p has no copyright file"
  grep -iE 'probe|gtest|/tests?/|_tests?$|NUV_VOZ2|nuv_voz2|demo|recording' <<<"$contents" &&
    fail "$p holds test files or the demo companion"
done

echo "-- installed into a throw-away root"
droot=$work/root
admin=$droot/var/lib/dpkg
mkdir -p "$admin/updates" "$admin/info"
chmod 755 "$work"
# This machine's package database, with its file lists, so that dpkg resolves dependencies and
# finds file conflicts against what is installed here; without our packages (and the single
# package they replace), which it installs anew.
ours='libnuvhost[0-9]*|libnuvhost-dev|nuvvsthost|nuvvsthost-tools|nuv-kem-control|python3-nuvhost'
awk -v RS= -v ORS='\n\n' "!/^Package: ($ours)\n/" /var/lib/dpkg/status >"$admin/status"
find /var/lib/dpkg/info -maxdepth 1 \( -name '*.list' -o -name '*.md5sums' \) -print0 |
  grep -zvE "/($ours)(:[a-z0-9]+)?\.[a-z0-9]+\$" | xargs -0 cp -t "$admin/info"
touch "$admin/available"
$sudo dpkg --root="$droot" --no-triggers --install "${debs[@]}" >/dev/null || fail "dpkg --install"
for p in "${packages[@]}"; do
  [ "$(dpkg-query --root="$droot" -W -f='${Status}' "$p")" = "install ok installed" ] ||
    fail "$p is not installed in the throw-away root"
done
[ -z "$(dpkg --root="$droot" --audit)" ] || fail "dpkg --audit: $(dpkg --root="$droot" --audit)"
# Programs from the root find a shared build's library there.
export LD_LIBRARY_PATH="$droot/usr/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# pkg-config and CMake against the installed development package.
# (The system root is for the flags only: pkg-config adds it to the variables it prints, too.)
rpc() { PKG_CONFIG_LIBDIR="$droot/usr/$libdir/pkgconfig" pkg-config "$@" nuvhost; }
[ "$(rpc --variable=prefix)" = /usr ] || fail "the installed nuvhost.pc names $(rpc --variable=prefix)"
g++ -std=c++17 -o "$work/pc-host" examples/minimal-host/main.cpp \
  $(PKG_CONFIG_SYSROOT_DIR="$droot" rpc --cflags --libs)
[ "$("$work/pc-host" "$plugin" | head -1)" = "Kars" ] || fail "minimal-host (pkg-config, package)"
cmake -S examples/minimal-host -B "$work/deb-host" -DCMAKE_PREFIX_PATH="$droot/usr" >/dev/null
cmake --build "$work/deb-host" >/dev/null
[ "$("$work/deb-host/minimal-host" "$plugin" | head -1)" = "Kars" ] || fail "minimal-host (CMake, package)"
render_check "$work/deb-render" "$droot/usr" "CMake, package"

if [[ " ${packages[*]} " == *" nuvvsthost-tools "* ]]; then
  info=$droot/usr/bin/vst2-info
  [ "$("$info" --version)" = "vst2-info $version" ] || fail "vst2-info --version: $("$info" --version)"
  "$info" --json "$plugin" >"$work/info.json" || fail "vst2-info --json"
  python3 - "$work/info.json" "$version" "$plugin" <<'EOF' || fail "vst2-info --json: $(head -c 600 "$work/info.json")"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["tool"] == "vst2-info" and doc["version"] == sys.argv[2], doc
[kars] = doc["plugins"]
assert kars["path"] == sys.argv[3] and kars["loaded"] is True, kars
assert kars["name"] == "Kars" and kars["outputs"] >= 1, kars
EOF
  # The known faults it ships: a check against them names no line of a plug-in not checked.
  known=$droot/usr/share/nuvvsthost-tools/vst2-check-expected.txt
  out=$("$info" --check --steps audio,state --expect "$known" "$plugin" 2>&1) ||
    fail "vst2-info --check --expect $known: $out"
  grep -q 'expected but not seen' <<<"$out" && fail "vst2-info --expect $known: $out"
  # vst2-render from the package, with libsndfile found by its dependencies: a MIDI note
  # through Kars into a FLAC file.
  render=$droot/usr/bin/vst2-render
  [ "$("$render" --version)" = "vst2-render $version" ] || fail "vst2-render --version"
  /usr/bin/python3 -c "import mido; f = mido.MidiFile(); t = mido.MidiTrack(); f.tracks.append(t)
t.append(mido.Message('note_on', note=60, velocity=100)); t.append(mido.Message('note_off', note=60, time=480))
f.save('$work/note.mid')" || fail "cannot write a MIDI file with mido"
  "$render" --quiet --midi "$work/note.mid" -o "$work/note.flac" --json "$work/render.json" \
    "$plugin" || fail "vst2-render from the package"
  python3 - "$work/render.json" <<'EOF' || fail "vst2-render --json: $(head -c 600 "$work/render.json")"
import json, sys
[entry] = json.load(open(sys.argv[1]))["files"]
assert entry["ok"] and entry["frames_out"] > 22050 and entry["channels"][0]["peak"] > 0.01, entry
EOF
  dpkg-deb --field "$(deb nuvvsthost-tools)" Depends | grep -q 'libsndfile1' ||
    fail "nuvvsthost-tools does not depend on libsndfile1"
  # Its manual pages start with xvfb-run.
  for suggested in xvfb xauth; do
    dpkg-deb --field "$(deb nuvvsthost-tools)" Suggests | grep -qw "$suggested" ||
      fail "nuvvsthost-tools does not suggest $suggested"
  done
fi

if [[ " ${packages[*]} " == *" nuv-kem-control "* ]]; then
  desktop=$droot/usr/share/applications/nuv-kem-control.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  grep -qx 'Name=NUV2 Mic KEM Control' "$desktop" || fail "the desktop entry's name"
  command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$droot/usr/bin/$command" ] || fail "the desktop entry starts $command, which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 32x32 48x48 256x256; do
    png=$droot/usr/share/icons/hicolor/$size/apps/$icon.png
    [ "$(identify -format '%wx%h' "$png")" = "$size" ] || fail "$png is not $size"
  done
  # The launcher starts the wrapper that openapp finds in GNUstep's system domain.
  wrapper="$(gnustep-config --variable=GNUSTEP_SYSTEM_APPS)/NUV2 Mic KEM Control.app"
  grep -qF "exec \"$wrapper/NUV2 Mic KEM Control\"" "$droot/usr/bin/nuv-kem-control" ||
    fail "the launcher does not start $wrapper"
  [ -x "$droot$wrapper/NUV2 Mic KEM Control" ] || fail "no application in $wrapper"
  # openapp finds it by name, with GNUstep's system domain moved into the root and the other
  # domains into an empty folder: an application of the same name that the machine has in
  # /usr/local (the README's install without packages) or in the user's folder is not this one.
  mkdir -p "$work/no-apps"
  sed "s|^GNUSTEP_SYSTEM_APPS=.*|GNUSTEP_SYSTEM_APPS=$droot${wrapper%/*}|" /etc/GNUstep/GNUstep.conf \
    >"$work/GNUstep.conf"
  for domain in LOCAL NETWORK; do
    echo "GNUSTEP_${domain}_APPS=$work/no-apps" >>"$work/GNUstep.conf"
  done
  echo "GNUSTEP_USER_DIR_APPS=$work/no-apps" >>"$work/GNUstep.conf"
  found=$(GNUSTEP_CONFIG_FILE="$work/GNUstep.conf" openapp --find "NUV2 Mic KEM Control")
  grep -qxF " => Using $droot$wrapper/NUV2 Mic KEM Control" <<<"$found" ||
    fail "openapp does not find it: $found"
  # The installed application starts from its wrapper and shows its name.
  tools/check-installed-app.sh "$droot$wrapper" || fail "the installed application"
fi

if [[ " ${packages[*]} " == *" python3-nuvhost "* ]]; then
  # The installed package, from the root's Debian Python path, renders through a real plug-in.
  site=$droot/usr/lib/python3/dist-packages
  PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$site" "$plugin" <<'EOF' ||
import sys, numpy as np, nuvhost
assert nuvhost.__file__.startswith(sys.argv[1]), nuvhost.__file__
with nuvhost.load_plugin(sys.argv[2]) as synth:
    audio = synth([(b"\x90\x3c\x64", 0.0), (b"\x80\x3c\x00", 0.5)], duration=1.0, sample_rate=44100)
assert audio.dtype == np.float32 and audio.shape[1] == 44100 and np.abs(audio).max() > 0.01, audio.shape
EOF
    fail "the installed Python package does not import or render"
  # help(nuvhost) names the guide, and the package holds it there.
  guide=$(PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
    'import nuvhost, re; print(re.search(r"/usr/share/doc/\S+\.md", nuvhost.__doc__).group(0))') ||
    fail "help(nuvhost) names no guide under /usr/share/doc"
  cmp -s "$droot$guide" docs/python.md || fail "the guide help(nuvhost) names, $guide, is not docs/python.md"
  for suggested in python3-mido python3-soundfile; do
    dpkg-deb --field "$(deb python3-nuvhost)" Suggests | grep -qw "$suggested" ||
      fail "python3-nuvhost does not suggest $suggested"
  done
fi

# The manual pages, indexed as mandb does for man -k.
man_dir=$droot/usr/share/man
mandb --quiet "$man_dir" >/dev/null 2>&1 || $sudo mandb --quiet "$man_dir" >/dev/null
pages=()
[[ " ${packages[*]} " == *" nuvvsthost-tools "* ]] && pages+=(vst2-info vst2-render)
[[ " ${packages[*]} " == *" nuv-kem-control "* ]] && pages+=(nuv-kem-control)
for page in "${pages[@]}"; do
  man -M "$man_dir" -k "^$page\$" | grep -q "^$page (1) " || fail "man -k does not list $page"
done
echo "packaging: all checks passed"
