#!/usr/bin/env bash
# A Debug build with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, then the unit and integration tests (and, with --ui, the UI
# tests too). Any sanitizer report fails the run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/ensure_deps.sh
build_dir=${VARNOK_ASAN_BUILD_DIR:-build-asan}
labels='unit|integration'
if [[ "${1:-}" == "--ui" ]]; then
  labels='unit|integration|ui'
  shift
fi
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
if [[ "$labels" == *ui* ]]; then
  cmake --build "$build_dir" --parallel "$(nproc)"
else
  # The start-up tests run the program itself.
  cmake --build "$build_dir" --parallel "$(nproc)" --target headless_tests varnok_desk
fi
export QT_QPA_PLATFORM=offscreen
# Leaks of the toolkit's and libraries' own one-time allocations are not ours to chase.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 -L "$labels" "$@"
