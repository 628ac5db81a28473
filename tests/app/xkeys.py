#!/usr/bin/env python3
"""Types keys into whatever window has the X input focus, through XTest.

    xkeys.py Escape
    xkeys.py --text /tmp/some-dir/ Return

Key names are X keysym names (Escape, Return, Tab, ...); --text types each
character of the text (letters, digits, '/', '-', '.').
"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

CHAR_NAMES = {"/": "slash", "-": "minus", ".": "period", " ": "space"}

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")


def keycode(name):
    sym = x11.XStringToKeysym(name.encode())
    code = x11.XKeysymToKeycode(dpy, sym) if sym else 0
    if not code:
        sys.exit("no key for %r" % name)
    return code


def press(name, shift=False):
    code = keycode(name)
    shift_code = keycode("Shift_L") if shift else 0
    if shift:
        xtst.XTestFakeKeyEvent(dpy, shift_code, 1, 0)
    xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
    xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
    if shift:
        xtst.XTestFakeKeyEvent(dpy, shift_code, 0, 0)
    x11.XFlush(dpy)
    time.sleep(0.05)


args = sys.argv[1:]
while args:
    a = args.pop(0)
    if a == "--text":
        for ch in args.pop(0):
            press(CHAR_NAMES.get(ch, ch.lower()), shift=ch.isupper())
    elif a == "--sleep":
        time.sleep(float(args.pop(0)))
    else:
        press(a)
x11.XCloseDisplay(dpy)
