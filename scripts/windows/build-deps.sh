#!/usr/bin/env bash
# Builds the Windows dependencies of the client from Debian's own source
# packages, once, into a cache outside the repo:
#   ${XDG_CACHE_HOME:-~/.cache}/varnok/windows-deps/<hash>/prefix
# <hash> covers the toolchain file and the cross compiler; each recipe's stamp
# holds a hash of the recipe, its patches and the stamps before it, so a
# changed recipe is built again with every one after it, and an unchanged
# cache is reused as it is. Each recipe in recipes/ is one short script; this
# driver fetches its source package (`apt-get source`, which applies Debian's
# patches), runs it and stamps it. Prints the prefix as its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/varnok/windows-deps
jobs=${VARNOK_JOBS:-$(nproc)}

"$here/apt-deb-src.sh"
hash=$( (cat "$here/toolchain-mingw64.cmake"; x86_64-w64-mingw32-g++-posix --version | head -n 1) | sha256sum | cut -c1-16)
root=$cache/$hash
prefix=$root/prefix
mkdir -p "$prefix" "$cache/src" "$root/build"
export VARNOK_WINDOWS_PREFIX=$prefix

fetch() { # fetch <source package>: prints the unpacked folder
  local pkg=$1 dir=$cache/src/$1
  if ! ls -d "$dir"/*/debian >/dev/null 2>&1; then
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get source -qq --only-source "$pkg" >"$dir.log" 2>&1) || { cat "$dir.log" >&2; return 1; }
  fi
  dirname "$(ls -d "$dir"/*/debian | head -n 1)"
}

chain=""
for recipe in "$here"/recipes/*.sh; do
  name=$(basename "$recipe" .sh)
  chain=$( (echo "$chain"; cat "$recipe" $(ls "$here/patches/$name"* 2>/dev/null)) | sha256sum | cut -c1-16)
  [[ "$(cat "$prefix/.done-$name" 2>/dev/null)" == "$chain" ]] && continue
  pkg=$(sed -n 's/^# package: *//p' "$recipe")
  echo "build-deps: $name (source package $pkg)" >&2
  src=$(fetch "$pkg")
  start=$(date +%s)
  # An interrupted build goes on where it stopped (ninja and make resume).
  mkdir -p "$root/build/$name"
  (cd "$root/build/$name" && SRC=$src PREFIX=$prefix BUILD=$root/build/$name JOBS=$jobs \
      TOOLCHAIN=$here/toolchain-mingw64.cmake PATCHES=$here/patches HOST=x86_64-w64-mingw32 \
      bash -euo pipefail "$recipe") >"$root/build/$name.log" 2>&1 \
    || { tail -n 40 "$root/build/$name.log" >&2; echo "build-deps: $name failed; log: $root/build/$name.log" >&2; exit 1; }
  echo "build-deps: $name done in $(( $(date +%s) - start )) s" >&2
  echo "$chain" > "$prefix/.done-$name"
done
echo "$prefix"
