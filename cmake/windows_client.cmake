# The Windows client alone (scripts/windows/build.sh): the client and the agent
# stand-in, against the dependencies cross-built from Debian's sources. Tests,
# benchmarks and the devstack run on Linux; the assets come from a native build
# (VARNOK_NATIVE_ASSETS), as they are made by native tools.
enable_language(RC)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent Network Gui Widgets WebSockets OpenGLWidgets Svg)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# libssh, libvterm and libmpv are opened on first use: headers only.
foreach(name libssh vterm mpv)
  add_library(varnok_${name}_headers INTERFACE)
  target_include_directories(varnok_${name}_headers SYSTEM INTERFACE ${VARNOK_WINDOWS_PREFIX}/include)
endforeach()
# Static libsodium on Windows needs to be told so (no dllimport).
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)

qcoro_enable_coroutines()

set(VARNOK_NATIVE_ASSETS "" CACHE PATH "The assets folder of a native build (build/bin/assets)")
add_subdirectory(src)
set(VARNOK_ASSET_BUNDLE_DIR varnok_assets CACHE STRING "Asset bundle folder name beside the client program")
add_subdirectory(tools/varnok-net)
