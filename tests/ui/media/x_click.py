#!/usr/bin/env python3
# Clicks through the X server itself (XTest), as a user's mouse would, so that
# the native windows' input shapes decide who gets the click.
# Usage: x_click.py X Y COUNT
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
if not display.value:
    sys.exit(2)
x, y, count = (int(v) for v in sys.argv[1:4])
xtest.XTestFakeMotionEvent(display, 0, x, y, 0)
for _ in range(count):
    xtest.XTestFakeButtonEvent(display, 1, 1, 0)
    xtest.XTestFakeButtonEvent(display, 1, 0, 0)
x11.XFlush(display)
time.sleep(0.2)
x11.XCloseDisplay(display)
