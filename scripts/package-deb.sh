#!/usr/bin/env bash
# Builds the Debian package of the client in a build folder of its own
# (installed under /usr): build-deb/varnok-desk_<version>_amd64.deb. Its
# dependencies come from dpkg-shlibdeps, plus the libraries opened on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/ensure_deps.sh
build_dir=${VARNOK_DEB_BUILD_DIR:-build-deb}
# Only the client, its assets and the agent are built: the package holds nothing else.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build_dir" --target varnok_desk varnok_assets varnok-net --parallel "${VARNOK_JOBS:-$(nproc)}"
(cd "$build_dir" && cpack -G DEB)
ls -l "$build_dir"/varnok-desk_*.deb
