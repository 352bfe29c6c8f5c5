# package: libsodium
# Static: only the client links it.
cd "$BUILD"
"$SRC/configure" --host="$HOST" CC=$HOST-gcc-posix --prefix="$PREFIX" --disable-shared --enable-static --disable-dependency-tracking
make -j"$JOBS"
make install
