# package: mpv
# Headers only: the client opens libmpv-2.dll when the first video plays, and
# compiles against the API of the same version as on Linux.
install -d "$PREFIX/include/mpv"
install -m 644 "$SRC"/libmpv/client.h "$SRC"/libmpv/render.h "$SRC"/libmpv/render_gl.h "$SRC"/libmpv/stream_cb.h "$PREFIX/include/mpv/"
