#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (CTest labels
# unit, integration, ui). Extra arguments go to ctest, e.g. ./test.sh -L unit
set -euo pipefail
cd "$(dirname "$0")"
./scripts/ensure_deps.sh
build_dir=${VARNOK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export QT_QPA_PLATFORM=offscreen
fi
(cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@")
# Teardown under the sanitizers (its own Debug tree); only for a whole run.
if [[ $# -eq 0 && -z "${VARNOK_SKIP_TEARDOWN:-}" ]]; then
  ./scripts/teardown.sh
fi
