# package: qt6-svg
"$PREFIX/bin/qt-cmake" -G Ninja -S "$SRC" -B . -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
ninja -j"$JOBS"
ninja install
