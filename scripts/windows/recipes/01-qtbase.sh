# package: qt6-base
# Core, Gui, Widgets, Network (Schannel for TLS), Concurrent, OpenGL and
# OpenGLWidgets; Debian's Qt 6.4.2 host tools (moc, rcc, uic) do the host part.
# Pen tablets are off: the +dfsg tarball has no wintab header.
cmake -G Ninja -S "$SRC" -B . -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVARNOK_WINDOWS_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF \
  -DFEATURE_xml=OFF -DFEATURE_network=ON -DFEATURE_concurrent=ON \
  -DINPUT_opengl=dynamic -DINPUT_openssl=no -DFEATURE_tabletevent=OFF
ninja -j"$JOBS"
ninja install
