#!/usr/bin/env bash
# Sets up a Debian machine, builds everything and runs every test: the unit and integration
# tests (under Xvfb), the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# real plug-ins on two threads under ThreadSanitizer, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

tools/setup-debian.sh --tests

echo "== formatting"
tools/check-format.sh

echo "== build"
# Configured for /usr, the layout of the Debian packages built from it.
# Everything on, also in a folder that tools/run.sh configured for the application alone.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_BUILD_BENCH=ON -DNUV_BUILD_APP=ON \
  -DNUV_BUILD_TESTS=ON -DNUV_BUILD_TOOLS=ON -DNUV_BUILD_EXAMPLES=ON -DCMAKE_INSTALL_PREFIX=/usr
cmake --build build -j"$jobs"

echo "== tests"
xvfb-run -a -s "-screen 0 1440x900x24 -noreset" \
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== vst2-info --check over every VST2 plug-in of Debian's packages"
# 200 plug-in files, nproc at a time; measured on 15 cores shared with other builds: 99 s with
# 6 at a time at a load average of 7 (the tail step plays up to 30 s of audio through each).
# Known faults of the plug-ins: tests/vst2-check-expected.txt.
xvfb-run -a -s "-screen 0 1440x900x24 -noreset" tools/check-debian-plugins.sh build/tools/vst2-info

echo "== the library as a package: consumers, install, Debian packages"
tools/test-packaging.sh build

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNUV_SANITIZE=ON -DNUV_BUILD_TOOLS=OFF -DNUV_BUILD_APP=OFF \
  -DNUV_BUILD_EXAMPLES=OFF
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit --timeout 300
# Loading and closing every real plug-in under the sanitizers, leaks included. amsynth frees
# less than it allocates on effClose (its own allocations, found with the library preloaded so
# that the sanitizer could name it), and so do the ZynAddSubFX plug-ins (objects allocated by
# their entry point) and ZamVerb and ZamHeadX2 (aligned blocks of their own): their leak check
# is off.
own_leaks='*amsynth*:*Zyn*:*ZamVerb*:*ZamHeadX2*'
build-asan/tests/real_plugin_tests --gtest_filter="-$own_leaks"
ASAN_OPTIONS=detect_leaks=0 build-asan/tests/real_plugin_tests --gtest_filter="$own_leaks"
# Debian's plug-ins left loaded at exit, with a render thread still processing them among the
# cases: no freed object is reached. LSP's plug-ins leave allocations of their core library
# behind at every exit: the leak check is off.
ASAN_OPTIONS=detect_leaks=0 build-asan/tests/real_exit_tests --gtest_filter='*AStaticHostEndsCleanly/*'
# Saving presets into memory while real chunks grow (ZynAddSubFX, amsynth): no write past the
# caller's buffer.
ASAN_OPTIONS=detect_leaks=0 build-asan/tests/real_plugin_preset_tests \
  --gtest_filter='*RealGrowingChunk*'

echo "== audio and host threads together under ThreadSanitizer"
# Only the one test binary is built. A report makes it exit with a failure.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_SANITIZE=thread \
  -DNUV_BUILD_TOOLS=OFF -DNUV_BUILD_APP=OFF -DNUV_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j"$jobs" --target real_thread_tests
xvfb-run -a -s "-screen 0 1440x900x24 -noreset" build-tsan/tests/real_thread_tests

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzzers"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUV_BUILD_FUZZERS=ON -DNUV_BUILD_TESTS=OFF -DNUV_BUILD_TOOLS=OFF -DNUV_BUILD_EXAMPLES=OFF \
    -DNUV_BUILD_APP=OFF
  cmake --build build-fuzz -j"$jobs"
  "$root/tests/fuzz/run-fuzzers.sh" build-fuzz "${NUV_FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
