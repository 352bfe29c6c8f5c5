#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (CTest labels
# unit, integration, ui). Extra arguments go to ctest, e.g. ./test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")"
./scripts/ensure_deps.sh
# ccache hits for any checkout of the tree, wherever it is cloned: paths inside
# it are hashed relative to it, and the build folder's own path not at all.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
build_dir=${VARNOK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export QT_QPA_PLATFORM=offscreen
fi
if ! (cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"); then
  # roaming_test has a known, not yet understood timing fault: now and then the first
  # websocket message over a freshly switched overlay path does not come within 25 s.
  # It alone gets a second run; any other failure fails the run.
  failed=$(cut -d: -f2 "$build_dir/Testing/Temporary/LastTestsFailed.log" | sort -u | tr '\n' ' ')
  if [[ "$failed" != "roaming_test " ]]; then
    exit 1
  fi
  echo "test.sh: roaming_test failed once; running it again (known flake)"
  (cd "$build_dir" && ctest --output-on-failure --timeout 600 -R '^roaming_test$')
fi
# Teardown under the sanitizers (its own Debug tree); only for a whole run.
if [[ $# -eq 0 && -z "${VARNOK_SKIP_TEARDOWN:-}" ]]; then
  ./scripts/teardown.sh
fi
