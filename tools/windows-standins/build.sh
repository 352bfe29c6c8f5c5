#!/usr/bin/env bash
# build.sh <output folder>: the Windows stand-ins, one static <name>.exe per C file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh <output folder>}
cc=${CC:-x86_64-w64-mingw32-gcc-posix}
mkdir -p "$out"
for src in "$here"/*.c; do
  name=$(basename "$src" .c)
  [[ $name == record ]] && continue
  "$cc" -municode -O2 -static -Wall -o "$out/$name.exe" "$src" "$here/record.c" -luser32 -lpsapi
done
