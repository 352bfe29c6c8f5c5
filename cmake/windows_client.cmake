# The Windows client alone (scripts/windows/build.sh): the client and the agent
# stand-in, against the dependencies cross-built from Debian's sources. Tests,
# benchmarks and the devstack run on Linux; the assets come from a native build
# (VARNOK_NATIVE_ASSETS), as they are made by native tools.
enable_language(RC)
# Without Qt SVG, Qt WebSockets and QCoro for Windows (a mirror may lack their
# Debian sources) the client cannot be linked, but every file of it can still be
# compiled for Windows against their headers, which are the same on every
# platform (Debian's Linux -dev packages): each Windows branch keeps compiling.
option(VARNOK_WINDOWS_COMPILE_ONLY "Compile the client for Windows against borrowed headers, without linking it" OFF)
if(VARNOK_WINDOWS_COMPILE_ONLY)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent Network Gui Widgets OpenGLWidgets)
  set(borrowed ${CMAKE_BINARY_DIR}/borrowed-headers)
  file(COPY /usr/include/x86_64-linux-gnu/qt6/QtWebSockets /usr/include/x86_64-linux-gnu/qt6/QtSvg /usr/include/qcoro6
       DESTINATION ${borrowed})
  function(varnok_borrowed target link)
    add_library(${target} INTERFACE IMPORTED)
    target_include_directories(${target} SYSTEM INTERFACE ${borrowed} ${ARGN})
    target_link_libraries(${target} INTERFACE ${link})
  endfunction()
  varnok_borrowed(Qt6::WebSockets Qt6::Network ${borrowed}/QtWebSockets)
  varnok_borrowed(Qt6::Svg Qt6::Gui ${borrowed}/QtSvg)
  foreach(part Core Network WebSockets)
    varnok_borrowed(QCoro6::${part} Qt6::Network ${borrowed}/qcoro6 ${borrowed}/qcoro6/qcoro ${borrowed}/qcoro6/QCoro)
  endforeach()
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} -fcoroutines")
else()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent Network Gui Widgets WebSockets OpenGLWidgets Svg)
  find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
  qcoro_enable_coroutines()
endif()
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


set(VARNOK_NATIVE_ASSETS "" CACHE PATH "The assets folder of a native build (build/bin/assets)")
add_subdirectory(src)
set(VARNOK_ASSET_BUNDLE_DIR varnok_assets CACHE STRING "Asset bundle folder name beside the client program")
add_subdirectory(tools/varnok-net)
add_subdirectory(tools/windows-check)
