#!/usr/bin/env bash
# The client against a hostile portal: builds the suite and its benchmark, runs
# the suite (recovery, bounded requests, clear errors), then the benchmark,
# which prints one "hostile:" line per mode (longest event-loop stall, memory,
# requests in flight, time until fresh values). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/ensure_deps.sh
build_dir=${VARNOK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target hostile_portal_test hostile_portal_bench varnok-net
export QT_QPA_PLATFORM=offscreen
(cd "$build_dir" && ctest --output-on-failure --timeout 600 -R '^hostile_portal_test$' "$@")
"$build_dir/bench/hostile_portal_bench" --gtest_color=no | grep -E '^hostile:|FAILED|PASSED'
