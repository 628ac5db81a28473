#!/usr/bin/env python3
"""Drags with the X pointer through XTest: presses button 1 at a point of the
screen, moves by a distance in small steps and lets go.

    xpointer.py X Y DX DY
"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

x, y, dx, dy = (round(float(v)) for v in sys.argv[1:5])
dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")


def motion(px, py):
    xtst.XTestFakeMotionEvent(dpy, -1, px, py, 0)
    x11.XSync(dpy, 0)
    time.sleep(0.03)


motion(x, y)
time.sleep(0.2)
xtst.XTestFakeButtonEvent(dpy, 1, 1, 0)
x11.XSync(dpy, 0)
# The page sees the press, and the window starts its move, while the button is down.
time.sleep(0.6)
steps = 10
for i in range(1, steps + 1):
    motion(x + dx * i // steps, y + dy * i // steps)
time.sleep(0.3)
xtst.XTestFakeButtonEvent(dpy, 1, 0, 0)
x11.XSync(dpy, 0)
time.sleep(0.2)
x11.XCloseDisplay(dpy)
