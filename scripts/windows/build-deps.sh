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

# --status: prints the prefix and exits 0 when every recipe is built and
# current, else prints the recipes that are not and exits 1; fetches and builds nothing.
status=""; [[ "${1:-}" == --status ]] && status=1
if [[ -z "$status" ]]; then
  # The cross compiler and what the recipes run (libsodium's source comes without configure).
  need=()
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  command -v dpkg-source >/dev/null || need+=(dpkg-dev)
  command -v autoreconf >/dev/null || need+=(autoconf automake)
  command -v libtoolize >/dev/null || need+=(libtool)
  command -v ninja >/dev/null || need+=(ninja-build)
  if ((${#need[@]})); then
    echo "build-deps: installing ${need[*]}" >&2
    $([[ $(id -u) -ne 0 ]] && echo sudo) apt-get install -y -qq "${need[@]}" >/dev/null
  fi
  "$here/apt-deb-src.sh"
fi
hash=$( (cat "$here/toolchain-mingw64.cmake"; x86_64-w64-mingw32-g++-posix --version | head -n 1) | sha256sum | cut -c1-16)
root=$cache/$hash
prefix=$root/prefix
if [[ -n "$status" ]]; then
  chain=""
  missing=()
  for recipe in "$here"/recipes/*.sh; do
    chain=$( (echo "$chain"; cat "$recipe" $(ls "$here/patches/$(basename "$recipe" .sh)"* 2>/dev/null)) | sha256sum | cut -c1-16)
    [[ "$(cat "$prefix/.done-$(basename "$recipe" .sh)" 2>/dev/null)" == "$chain" ]] || missing+=("$(basename "$recipe" .sh)")
  done
  if ((${#missing[@]})); then printf '%s\n' "${missing[@]}"; exit 1; fi
  echo "$prefix"
  exit 0
fi
mkdir -p "$prefix" "$cache/src" "$root/build"
export VARNOK_WINDOWS_PREFIX=$prefix

fetch() { # fetch <source package>: prints the unpacked folder
  local pkg=$1 dir=$cache/src/$1 version dsc ok=""
  if ls -d "$dir"/*/debian >/dev/null 2>&1; then
    dirname "$(ls -d "$dir"/*/debian | head -n 1)"
    return
  fi
  rm -rf "$dir" "$dir.log" && mkdir -p "$dir"
  # The newest version the mirror serves: a mirror may lack the newest files
  # of a package (then an older version of the same release is taken).
  for version in $(apt-cache showsrc --only-source "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV); do
    if (cd "$dir" && apt-get source -qq --only-source "$pkg=$version" >>"$dir.log" 2>&1); then ok=1; break; fi
    rm -rf "${dir:?}"/*
  done
  # Else Debian's source files of the package, fetched by hand into a folder.
  if [[ -z "$ok" && -n "${VARNOK_DEB_SOURCES:-}" ]]; then
    dsc=$(ls "$VARNOK_DEB_SOURCES/${pkg}"_*.dsc 2>/dev/null | sort -V | tail -n 1)
    [[ -n "$dsc" ]] && (cd "$dir" && dpkg-source -x "$dsc" >>"$dir.log" 2>&1) && ok=1
  fi
  if [[ -z "$ok" ]]; then
    grep -E '^E: Failed' "$dir.log" | sort -u >&2
    echo "build-deps: the mirror serves no version of the source package $pkg; put its Debian source files (.dsc with its tarballs) in a folder named by VARNOK_DEB_SOURCES" >&2
    return 1
  fi
  dirname "$(ls -d "$dir"/*/debian | head -n 1)"
}

chain=""
missing=()
for recipe in "$here"/recipes/*.sh; do
  name=$(basename "$recipe" .sh)
  chain=$( (echo "$chain"; cat "$recipe" $(ls "$here/patches/$name"* 2>/dev/null)) | sha256sum | cut -c1-16)
  [[ "$(cat "$prefix/.done-$name" 2>/dev/null)" == "$chain" ]] && continue
  pkg=$(sed -n 's/^# package: *//p' "$recipe")
  echo "build-deps: $name (source package $pkg)" >&2
  # One that cannot be had or built does not stop the others; the run fails at the end.
  if ! src=$(fetch "$pkg"); then missing+=("$name"); continue; fi
  start=$(date +%s)
  # An interrupted build goes on where it stopped (ninja and make resume).
  mkdir -p "$root/build/$name"
  if ! (cd "$root/build/$name" && SRC=$src PREFIX=$prefix BUILD=$root/build/$name JOBS=$jobs \
      TOOLCHAIN=$here/toolchain-mingw64.cmake PATCHES=$here/patches HOST=x86_64-w64-mingw32 \
      bash -euo pipefail "$recipe") >"$root/build/$name.log" 2>&1; then
    tail -n 40 "$root/build/$name.log" >&2
    echo "build-deps: $name failed; log: $root/build/$name.log" >&2
    missing+=("$name")
    continue
  fi
  echo "build-deps: $name done in $(( $(date +%s) - start )) s" >&2
  echo "$chain" > "$prefix/.done-$name"
done
echo "$prefix"
if ((${#missing[@]})); then
  echo "build-deps: not built: ${missing[*]}" >&2
  exit 1
fi
