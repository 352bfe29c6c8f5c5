# package: openssl
# libcrypto and libssl as DLLs (libcrypto-3-x64.dll): the client and libssh share them.
# Only the libraries are built (build_libs); 3.0 knows no no-apps or no-docs.
# Engines stay: libssh calls the ENGINE API unconditionally.
cd "$SRC"
make distclean >/dev/null 2>&1 || true
./Configure mingw64 --cross-compile-prefix= CC=$HOST-gcc-posix AR=$HOST-gcc-ar-posix RANLIB=$HOST-gcc-ranlib-posix RC=$HOST-windres \
  --prefix="$PREFIX" --libdir=lib shared no-tests no-module no-legacy
make -j"$JOBS" build_libs
make install_dev install_runtime_libs
