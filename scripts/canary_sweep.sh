#!/usr/bin/env bash
# The canary sweep: unique canaries for every secret, then sign-in (remember-me
# on), the server chain with the overlay, a transfer, a terminal session,
# sign-out and close against an in-process devstack; then every log, output,
# file (raw and opened with keys derivable from public inputs), child process
# and permission is searched. Prints the figures; fails on any canary found.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/ensure_deps.sh
build_dir=${VARNOK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target ui_canary_sweep_test varnok-net
QT_QPA_PLATFORM=offscreen "$build_dir/tests/ui_canary_sweep_test" --gtest_color=no "$@"
