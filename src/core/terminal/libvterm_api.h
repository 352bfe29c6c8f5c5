#pragma once

#include "utilities/library_loader.h"

#include <vterm.h>

namespace varnok {

#define VARNOK_LIBVTERM_FUNCTIONS(X)                                                                                   \
    X(vterm_new) X(vterm_free) X(vterm_set_utf8) X(vterm_set_size) X(vterm_output_set_callback) X(vterm_input_write) \
    X(vterm_obtain_screen) X(vterm_obtain_state) X(vterm_screen_set_callbacks) X(vterm_screen_set_damage_merge)     \
    X(vterm_screen_enable_altscreen) X(vterm_screen_reset) X(vterm_screen_flush_damage) X(vterm_screen_get_cell)    \
    X(vterm_screen_convert_color_to_rgb) X(vterm_state_get_cursorpos) X(vterm_state_get_penattr)                    \
    X(vterm_state_set_default_colors) X(vterm_state_set_palette_color) X(vterm_keyboard_key)                       \
    X(vterm_keyboard_unichar) X(vterm_keyboard_start_paste) X(vterm_keyboard_end_paste) X(vterm_mouse_move)         \
    X(vterm_mouse_button)

// The libvterm functions the terminal calls; the library is opened by the
// first terminal that shows something, not at start.
struct LibVterm {
    VARNOK_LIBVTERM_FUNCTIONS(VARNOK_LIBRARY_MEMBER)
};

// Null when libvterm cannot be opened; `why` then says why.
const LibVterm *libVterm(QString *why = nullptr);

} // namespace varnok
