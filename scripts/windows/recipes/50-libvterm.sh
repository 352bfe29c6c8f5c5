# package: libvterm
# The source's Makefile needs libtool's Windows support; the library is a few C
# files, so it is compiled here directly into libvterm-0.dll (opened on first use).
cd "$SRC"
shopt -s nullglob # Debian's tarball may carry the tables already made
for tbl in src/encoding/*.tbl; do
  perl -CSD tbl2inc_c.pl "$tbl" > "${tbl%.tbl}.inc"
done
cd "$BUILD"
for c in "$SRC"/src/*.c; do
  $HOST-gcc-posix -O2 -std=c99 -I"$SRC/include" -I"$SRC/src" -DVTERM_DLL -c "$c" -o "$(basename "${c%.c}").o"
done
$HOST-gcc-posix -shared -o libvterm-0.dll *.o -Wl,--out-implib,libvterm.dll.a
install -D -m 644 libvterm-0.dll "$PREFIX/bin/libvterm-0.dll"
install -D -m 644 libvterm.dll.a "$PREFIX/lib/libvterm.dll.a"
install -D -m 644 "$SRC/include/vterm.h" "$PREFIX/include/vterm.h"
install -D -m 644 "$SRC/include/vterm_keycodes.h" "$PREFIX/include/vterm_keycodes.h"
