#!/usr/bin/env bash
# Teardown under the sanitizers: a Debug ASan+UBSan build of the teardown
# suite (pages, dialogs and sessions destroyed at their awaits; sign-out and
# window close during the start-up chain, a transfer, a mount, a terminal
# session) in build-asan/, then the suite. Any sanitizer report, and anything
# left running afterwards, fails it. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/ensure_deps.sh
build_dir=${VARNOK_ASAN_BUILD_DIR:-build-asan}
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target ui_teardown_test ui_teardown_pages_test teardown_chain_test varnok-net
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 -R '^(ui_teardown_test|ui_teardown_pages_test|teardown_chain_test)$' "$@"
