# package: libsodium
# Static: only the client links it. Debian's source has no configure script
# (its build runs autoreconf), so it is made here.
[[ -x "$SRC/configure" ]] || (cd "$SRC" && autoreconf -fi)
cd "$BUILD"
"$SRC/configure" --host="$HOST" CC=$HOST-gcc-posix --prefix="$PREFIX" --disable-shared --enable-static --disable-dependency-tracking
make -j"$JOBS"
make install
