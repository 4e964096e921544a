#!/usr/bin/env bash
# Sets up a Debian machine, builds everything and runs every test: the unit and integration
# tests with the Python suites and the documentation's commands (under Xvfb), the validator over
# Debian's VST2 plug-ins, the packages, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, real plug-ins on two threads under ThreadSanitizer, and a short
# run of each fuzzer. Every stage runs even when an earlier one failed (but for those that need
# the build); the summary at the end names each stage with its result, and the exit status is 1
# when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

tools/setup-debian.sh --tests || { echo "== setting up the machine failed: nothing was tested" >&2; exit 1; }

# stage NAME FUNCTION, skip NAME WHY and summary: tools/stages.sh.
source tools/stages.sh

formatting() { tools/check-format.sh; }

# The parts of build/ that the stages below test. Each is asked for by name: a folder that
# tools/run.sh configured first (for the application alone, before the test packages were
# there) keeps every cached option, so that leaving one out would keep it off.
promised=(NUV_BUILD_TESTS NUV_BUILD_TOOLS NUV_BUILD_EXAMPLES NUV_BUILD_APP NUV_BUILD_BENCH
  NUV_BUILD_PYTHON NUV_BUILD_DOCS)
# The test suites that only exist when those parts are on: the pytest files and the documentation.
promised_tests=(python_plugin python_render python_exit python_examples docs)

build() {
  # Configured for /usr, the layout of the Debian packages built from it.
  local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr)
  for option in "${promised[@]}"; do options+=("-D$option=ON"); done
  cmake -S . -B build "${options[@]}"
  local off=()
  for option in "${promised[@]}"; do
    grep -qx "$option:BOOL=ON" build/CMakeCache.txt || off+=("$option")
  done
  if [ ${#off[@]} -gt 0 ]; then
    echo "build: configured without ${off[*]} (see the CMake output above)" >&2
    return 1
  fi
  cmake --build build -j"$jobs"
  local registered missing=()
  registered=$(ctest --test-dir build -N)
  for test in "${promised_tests[@]}"; do
    grep -q "Test *#[0-9]*: $test\$" <<<"$registered" || missing+=("$test")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "build: the tests ${missing[*]} are not registered in build/" >&2
    return 1
  fi
  [ -s build/docs/html/index.html ] || { echo "build: no API reference in build/docs/html" >&2; return 1; }
}

tests() {
  xvfb-run -a -s "-screen 0 1440x900x24 -noreset" \
    ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
}

# 200 plug-in files, nproc at a time; measured on 15 cores shared with other builds: 99 s with
# 6 at a time at a load average of 7 (the tail step plays up to 30 s of audio through each).
# Known faults of the plug-ins: tests/vst2-check-expected.txt.
debian_plugins() {
  xvfb-run -a -s "-screen 0 1440x900x24 -noreset" tools/check-debian-plugins.sh build/tools/vst2-info
  # The allocations while processing, which fail from level 9 only.
  xvfb-run -a tools/check-debian-plugins.sh build/tools/vst2-info --level 9 --steps alloc
}

packaging() { tools/test-packaging.sh build; }

address_sanitizer() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNUV_SANITIZE=ON -DNUV_BUILD_TOOLS=OFF \
    -DNUV_BUILD_APP=OFF -DNUV_BUILD_EXAMPLES=OFF
  cmake --build build-asan -j"$jobs"
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit --timeout 300
  # Loading and closing every real plug-in under the sanitizers, leaks included. amsynth frees
  # less than it allocates on effClose (its own allocations, found with the library preloaded so
  # that the sanitizer could name it), and so do the ZynAddSubFX plug-ins (objects allocated by
  # their entry point) and ZamVerb and ZamHeadX2 (aligned blocks of their own): their leak check
  # is off.
  local own_leaks='*amsynth*:*Zyn*:*ZamVerb*:*ZamHeadX2*'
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
}

# Only the one test binary is built. A report makes it exit with a failure.
thread_sanitizer() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUV_SANITIZE=thread \
    -DNUV_BUILD_TOOLS=OFF -DNUV_BUILD_APP=OFF -DNUV_BUILD_EXAMPLES=OFF
  cmake --build build-tsan -j"$jobs" --target real_thread_tests
  xvfb-run -a -s "-screen 0 1440x900x24 -noreset" build-tsan/tests/real_thread_tests
}

fuzzers() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNUV_BUILD_FUZZERS=ON -DNUV_BUILD_TESTS=OFF -DNUV_BUILD_TOOLS=OFF -DNUV_BUILD_EXAMPLES=OFF \
    -DNUV_BUILD_APP=OFF
  cmake --build build-fuzz -j"$jobs"
  "$root/tests/fuzz/run-fuzzers.sh" build-fuzz "${NUV_FUZZ_SECONDS:-20}"
}

stage "formatting" formatting
# Everything on, also in a folder that tools/run.sh configured for the application alone.
stage "build (every part on, the API reference, the Python suites registered)" build
built=$?
if [ $built -eq 0 ]; then
  stage "tests (unit, real plug-ins, Python, documentation)" tests
  stage "vst2-info --check over every VST2 plug-in of Debian's packages" debian_plugins
  stage "the library as a package: consumers, install, Debian packages" packaging
else
  skip "tests (unit, real plug-ins, Python, documentation)" "the build failed"
  skip "vst2-info --check over every VST2 plug-in of Debian's packages" "the build failed"
  skip "the library as a package: consumers, install, Debian packages" "the build failed"
fi
stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer" address_sanitizer
stage "audio and host threads together under ThreadSanitizer" thread_sanitizer
if [ -f tests/fuzz/CMakeLists.txt ]; then stage "fuzzers" fuzzers; fi

summary
