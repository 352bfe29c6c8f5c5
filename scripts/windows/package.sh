#!/usr/bin/env bash
# The Windows installer, build-windows/varnok_desk-<version>-setup.exe, from the
# deploy folder of build.sh (made first when missing). Prints its path.
# Usage: package.sh [deploy folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/${VARNOK_WINDOWS_BUILD_DIR:-build-windows}
command -v makensis >/dev/null || { $([[ $(id -u) -ne 0 ]] && echo sudo) apt-get install -y -qq nsis >/dev/null; }
deploy=${1:-}
[[ -n "$deploy" ]] || deploy=$(scripts/windows/build.sh | tail -n 1)
[[ -f "$deploy/varnok_desk.exe" ]] || { echo "package.sh: no varnok_desk.exe in $deploy (see build.sh)" >&2; exit 1; }
deploy=$(cd "$deploy" && pwd)

version=$(sed -n 's/^project(varnok_desk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build_number=$(sed -n 's/^set(VARNOK_BUILD_NUMBER \([0-9]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What is installed, and the same list backwards for the uninstaller: it removes
# only these files and then the folders if they are empty.
(cd "$deploy" && find . -type d | sort) | while read -r dir; do
  win=${dir#.}; win=${win//\//\\}
  echo "SetOutPath \"\$INSTDIR$win\""
  find "$deploy/$dir" -maxdepth 1 -type f | sort | while read -r file; do echo "File \"$file\""; done
done >"$work/files.nsh"
{
  (cd "$deploy" && find . -type f | sort) | while read -r file; do f=${file#./}; echo "Delete \"\$INSTDIR\\${f//\//\\}\""; done
  (cd "$deploy" && find . -mindepth 1 -type d | sort -r) | while read -r dir; do d=${dir#./}; echo "RMDir \"\$INSTDIR\\${d//\//\\}\""; done
} >"$work/unfiles.nsh"

setup=$out/varnok_desk-$version-setup.exe
makensis -V2 -DVERSION="$version" -DRC_VERSION="$version.$build_number" -DOUTFILE="$setup" \
  -DFILES="$work/files.nsh" -DUNFILES="$work/unfiles.nsh" -DICON="$deploy/assets/app/app_icon.ico" \
  scripts/windows/installer.nsi >&2
echo "package.sh: $(du -h "$setup" | cut -f1) $setup" >&2
echo "$setup"
