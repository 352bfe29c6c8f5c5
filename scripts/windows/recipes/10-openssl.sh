# package: openssl
# libcrypto and libssl as DLLs (libcrypto-3-x64.dll): the client and libssh share them.
cd "$SRC"
make distclean >/dev/null 2>&1 || true
./Configure mingw64 --cross-compile-prefix= CC=$HOST-gcc-posix AR=$HOST-gcc-ar-posix RANLIB=$HOST-gcc-ranlib-posix RC=$HOST-windres \
  --prefix="$PREFIX" --libdir=lib shared no-tests no-docs no-apps no-engine no-module no-legacy
make -j"$JOBS" build_libs
make install_dev install_runtime_libs
