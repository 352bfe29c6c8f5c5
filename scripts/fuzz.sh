#!/usr/bin/env bash
# Fuzzes every target (tests/fuzz/targets) for a given time with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer:
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
# The targets link the normal build's core (build/, built here first) and are
# built with clang in build-fuzz/. New inputs collect in build-fuzz/corpus/<target>
# (the seeds in tests/fuzz/corpus stay as they are: copy a finding there, with
# its fix, to keep it replayed by ./test.sh); crashes land in build-fuzz/findings/<target>/.
# VARNOK_FUZZ_JOBS=N runs N targets side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
./scripts/ensure_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target varnok_core varnok_core_dbus
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
cmake --build build-fuzz --parallel "$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in tests/fuzz/targets/*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
  done
fi
# Qt's one-time allocations are not leaks of ours; UB stops the run.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

run() {
  local name=$1
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
  local log="build-fuzz/findings/$name/run.log"
  if "build-fuzz/fuzz/fuzz_$name" "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="build-fuzz/findings/$name/" -print_final_stats=1 >"$log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds}s, nothing found"
  else
    echo "$name: FOUND something, see $log and build-fuzz/findings/$name/"
    return 1
  fi
}

jobs=${VARNOK_FUZZ_JOBS:-1}
status=0
pids=()
for name in "${targets[@]}"; do
  run "$name" &
  pids+=($!)
  if [[ ${#pids[@]} -ge $jobs ]]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
