#!/usr/bin/env bash
# Installs what is missing, builds, starts the local devstack (the stand-in
# cloud backend, log store and home servers) and then the client against it.
# Without a display the client runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/ensure_deps.sh
build_dir=${VARNOK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"

devstack_pid=""
cleanup() {
  if [[ -n "$devstack_pid" ]]; then kill "$devstack_pid" 2>/dev/null || true; wait "$devstack_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

if [[ -x "$build_dir/bin/varnok-devstack" ]]; then
  state_dir=${VARNOK_DEVSTACK_STATE:-"${XDG_DATA_HOME:-$HOME/.local/share}/varnok-devstack"}
  config_file="$state_dir/client-settings.ini"
  mkdir -p "$state_dir"
  log_file="$state_dir/devstack.log"
  "$build_dir/bin/varnok-devstack" --state "$state_dir" --config-out "$config_file" >"$log_file" 2>&1 &
  devstack_pid=$!
  ready=""
  for _ in $(seq 1 300); do
    if line=$(grep -m1 '^devstack ready ' "$log_file"); then ready=${line#devstack ready }; break; fi
    if ! kill -0 "$devstack_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  sed 's/^/devstack: /' "$log_file"
  if [[ -z "$ready" ]]; then echo "the devstack did not start (see $log_file)" >&2; exit 1; fi
  export VARNOK_CONFIG="$ready"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build_dir/bin/varnok_desk" "$@"
else
  "$build_dir/bin/varnok_desk" "$@"
fi
