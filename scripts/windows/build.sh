#!/usr/bin/env bash
# The Windows client: build-windows/deploy/ with varnok_desk.exe, the DLLs and
# Qt plugins it loads, the assets and the agent stand-in. The dependencies are
# cross-built once into a cache outside the repo (build-deps.sh); the assets
# come from the native build (made by native tools), which is configured here
# when it is missing. Prints the deploy folder as its last line.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${VARNOK_JOBS:-$(nproc)}
native=${VARNOK_BUILD_DIR:-build}
out=${VARNOK_WINDOWS_BUILD_DIR:-build-windows}
triple=x86_64-w64-mingw32
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

for tool in $triple-g++-posix wine ninja; do
  case $tool in
    wine) [[ -x /usr/lib/wine/wine64 ]] && continue; pkg=wine64 ;;
    ninja) command -v ninja >/dev/null && continue; pkg=ninja-build ;;
    *) command -v "$tool" >/dev/null && continue; pkg=g++-mingw-w64-x86-64-posix ;;
  esac
  echo "build.sh: installing $pkg" >&2
  sudo=; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y -qq "$pkg" dpkg-dev >/dev/null
done

# Qt SVG, Qt WebSockets and QCoro may have no source on this machine's mirror:
# then the client is compiled for Windows but not linked (said on stderr, exit 3).
optional_deps=" 02-qtsvg 03-qtwebsockets 04-qcoro "
prefix=$(scripts/windows/build-deps.sh | tail -n 1) || true
compile_only=OFF
if ! missing=$(scripts/windows/build-deps.sh --status); then
  for recipe in $missing; do
    [[ "$optional_deps" == *" $recipe "* ]] || { echo "build.sh: the dependency $recipe is not built" >&2; exit 1; }
  done
  compile_only=ON
fi

# The assets (pictures rendered from SVG, the interface font, the icon).
if [[ ! -f "$native/CMakeCache.txt" ]]; then
  ./scripts/ensure_deps.sh
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$native" --target varnok_assets --parallel "$jobs" >/dev/null

cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/toolchain-mingw64.cmake" \
  -DVARNOK_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DVARNOK_NATIVE_ASSETS="$root/$native/bin/assets" -DVARNOK_WINDOWS_COMPILE_ONLY=$compile_only >/dev/null
# The deploy folder, made anew: the program, what it links (found by reading
# each file's imports, so nothing is missed or added on a guess), the plugins
# Qt loads by name, the DLLs the client opens itself, the assets.
deploy=$out/deploy
rm -rf "$deploy"
mkdir -p "$deploy"
gccdir=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
search=("$prefix/bin" "$gccdir" "/usr/$triple/lib")
copy_strip() { # copy_strip <file> <folder>
  mkdir -p "$2"
  install -m 755 "$1" "$2/"
  $triple-strip --strip-unneeded "$2/$(basename "$1")"
}
declare -A seen=()
add_imports() { # add_imports <pe file> <folder>: copies the DLLs it imports that we ship, and theirs
  local dll path dir
  for dll in $($triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
    [[ -n "${seen[$2/${dll,,}]:-}" ]] && continue
    seen[$2/${dll,,}]=1
    for dir in "${search[@]}"; do
      path=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      if [[ -n "$path" ]]; then
        copy_strip "$path" "$2"
        add_imports "$path" "$2"
        break
      fi
    done # not found: a system DLL
  done
}
if [[ $compile_only == ON ]]; then
  # Every file of the client (its main included); the agent stand-in and the
  # OS-layer check need only Qt's base, and are deployed with what they use.
  cmake --build "$out" --target varnok_core varnok_ui src/CMakeFiles/varnok_desk.dir/main.cpp.obj \
    varnok-net varnok-windows-check --parallel "$jobs"
  copy_strip "$out/bin/varnok-windows-check.exe" "$deploy"
  copy_strip "$(find "$out/bin" -name varnok-net.exe -print -quit)" "$deploy"
  for dll in libssh.dll libvterm-0.dll; do copy_strip "$prefix/bin/$dll" "$deploy"; add_imports "$prefix/bin/$dll" "$deploy"; done
  for pe in "$deploy"/*.exe; do add_imports "$pe" "$deploy"; done
  echo "build.sh: not built for Windows: $(echo $missing) (no Debian source on this machine's mirror;" \
       "VARNOK_DEB_SOURCES names a folder with them). Every file of the client is compiled for Windows but not" \
       "linked; $deploy holds the agent stand-in and varnok-windows-check.exe." >&2
  echo "$root/$deploy"
  exit 3
fi
cmake --build "$out" --target varnok_desk varnok-net varnok-windows-check --parallel "$jobs"

copy_strip "$out/bin/varnok_desk.exe" "$deploy"
copy_strip "$out/bin/varnok-windows-check.exe" "$deploy"
agent_dir=$deploy/data/varnok_assets/assets/exe
copy_strip "$(find "$out/bin" -name varnok-net.exe -print -quit)" "$agent_dir"
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qsvg.dll imageformats/qico.dll
         imageformats/qjpeg.dll imageformats/qgif.dll iconengines/qsvgicon.dll tls/qschannelbackend.dll
         tls/qcertonlybackend.dll networkinformation/qnetworklistmanager.dll)
for plugin in "${plugins[@]}"; do
  copy_strip "$prefix/plugins/$plugin" "$deploy/$(dirname "$plugin")"
done
for pe in "$deploy"/*.exe "$deploy"/*/*.dll; do
  add_imports "$pe" "$deploy"
done
# The agent stand-in is started from its own folder: its DLLs go beside it.
add_imports "$agent_dir/varnok-net.exe" "$agent_dir"
# Opened by the client on first use (the terminal's SSH and screen), not imported.
for dll in libssh.dll libvterm-0.dll; do
  copy_strip "$prefix/bin/$dll" "$deploy"
  add_imports "$prefix/bin/$dll" "$deploy"
done
cp -r "$native/bin/assets" "$deploy/assets"
echo "build.sh: $(du -sh "$deploy" | cut -f1) in $deploy ($(find "$deploy" -type f | wc -l) files)" >&2
echo "$root/$deploy"
