"""The desktop as scripts/screens drives it: XTest keys and clicks, the
program's windows by title, the accessibility bus's view of the program, and
PNG screenshots of the screen as the compositor shows it.

Run with /usr/bin/python3 (Debian's python3-gi, gir1.2-gdkpixbuf-2.0, gir1.2-atspi-2.0):
  desktop.py key ctrl+shift+space | key End BackSpace d
  desktop.py window TITLE             prints "x y width height" of the program's viewable
                                      window titled TITLE; exit 1 when none is viewable
  desktop.py shot FILE X Y W H        writes that part of the screen as a PNG
  desktop.py shot-unred FILE X Y W H SECONDS
                                      watches that part for up to SECONDS and writes the first
                                      picture that shows the pill without red (the recording's
                                      dot and bars are red); exit 1 when none came
  desktop.py text TITLE               prints the texts the window titled TITLE shows, '|'-joined
  desktop.py click TITLE BUTTON       clicks the shown button (or link, or other control with an action)
                                      named BUTTON in that window; with several, the last one
  desktop.py fill TITLE FIELD TEXT    clicks the shown text field whose name starts with FIELD and types
                                      TEXT over its contents (ASCII letters, digits and spaces: XTest keys)
  desktop.py resize TITLE W H         asks the window manager to give that window this size
"""
import ctypes
import ctypes.util
import sys
import time

import warnings

import gi

gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GdkPixbuf, GLib  # noqa: E402

# The bindings mark the interface getters deprecated without a replacement.
warnings.filterwarnings("ignore", category=DeprecationWarning)

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XStringToKeysym.restype = ctypes.c_ulong
xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]
xlib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
xlib.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
IS_VIEWABLE = 2

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
xlib.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))
root = xlib.XDefaultRootWindow(display)


def key(combos):
    """Presses and releases each combination, e.g. ctrl+shift+space, End."""
    names = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
    for combo in combos:
        codes = [xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(names.get(k, k).encode()))
                 for k in combo.split("+")]
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
        xlib.XSync(display, 0)


def name_of(window):
    kind = ctypes.c_ulong()
    fmt = ctypes.c_int()
    count = ctypes.c_ulong()
    after = ctypes.c_ulong()
    data = ctypes.c_void_p()
    if xlib.XGetWindowProperty(display, window, xlib.XInternAtom(display, b"_NET_WM_NAME", 0), 0, 1024, 0,
                               xlib.XInternAtom(display, b"UTF8_STRING", 0), ctypes.byref(kind), ctypes.byref(fmt),
                               ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
        return None
    text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
    xlib.XFree(data)
    return text


def children_of(window):
    root_return = ctypes.c_ulong()
    parent = ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        xlib.XFree(children)
    return found


def viewable_window(title):
    """(x, y, width, height) of a viewable window titled `title`, or None."""
    found = viewable_window_id(title)
    if found is None:
        return None
    window, attributes = found
    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    xlib.XTranslateCoordinates(display, window, root, 0, 0, ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
    return x.value, y.value, attributes.width, attributes.height


def viewable_window_id(title):
    """(window, attributes) of a viewable window titled `title`, or None."""
    stack = [root]
    while stack:
        window = stack.pop()
        if name_of(window) == title:
            attributes = XWindowAttributes()
            if xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and \
                    attributes.map_state == IS_VIEWABLE:
                return window, attributes
        stack.extend(children_of(window))
    return None


def resize(title, width, height):
    """Asks for a new size of the window titled `title`; the window manager
    keeps it within the window's own limits. False when there is no such window."""
    found = viewable_window_id(title)
    if found is None:
        return False
    xlib.XResizeWindow(display, found[0], width, height)
    xlib.XSync(display, 0)
    return True


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
Z_PIXMAP = 2


def grab(x, y, width, height):
    """The screen's pixels there, as the user sees them (with or without a compositor)."""
    image = xlib.XGetImage(display, root, x, y, width, height, 0xFFFFFFFF, Z_PIXMAP)
    if not image or image.contents.bits_per_pixel != 32:
        sys.exit("the screen could not be read")
    stride = image.contents.bytes_per_line
    raw = ctypes.string_at(image.contents.data, stride * height)
    xlib.XFree(image.contents.data)
    xlib.XFree(image)
    rgb = bytearray(width * height * 3)
    for row in range(height):
        line = raw[row * stride:row * stride + width * 4]
        rgb[row * width * 3:(row + 1) * width * 3:3] = line[2::4]
        rgb[row * width * 3 + 1:(row + 1) * width * 3:3] = line[1::4]
        rgb[row * width * 3 + 2:(row + 1) * width * 3:3] = line[0::4]
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgb)), GdkPixbuf.Colorspace.RGB, False, 8, width,
                                           height, width * 3)


def shot(path, x, y, width, height):
    grab(x, y, width, height).savev(path, "png", [], [])


def pill_without_red(pixbuf):
    """The pill is there (many dark pixels) and nothing on it is red."""
    pixels = pixbuf.get_pixels()
    step = pixbuf.get_n_channels()
    stride = pixbuf.get_rowstride()
    dark = red = 0
    for y in range(pixbuf.get_height()):
        row = y * stride
        for x in range(0, pixbuf.get_width() * step, step):
            r, g, b = pixels[row + x], pixels[row + x + 1], pixels[row + x + 2]
            dark += r < 70 and g < 70 and b < 70
            red += r > 150 and g < 110 and b < 110
    return dark > pixbuf.get_width() * pixbuf.get_height() // 2 and red == 0


def shot_unred(path, x, y, width, height, seconds):
    deadline = time.monotonic() + seconds
    frames = []
    while time.monotonic() < deadline:
        frames.append(grab(x, y, width, height))
    for pixbuf in frames:
        if pixbuf is not None and pill_without_red(pixbuf):
            pixbuf.savev(path, "png", [], [])
            return True
    return False


def program_window(title):
    """The accessible of the program's window titled `title`, or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() == title:
                return window
    return None


def shown_nodes(node):
    # The web view's document loses its showing state once it is scrolled far
    # down; what it shows still has it.
    states = node.get_state_set()
    if not states.contains(Atspi.StateType.SHOWING) and node.get_role() not in (
            Atspi.Role.FILLER, Atspi.Role.SCROLL_PANE, Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.DOCUMENT_WEB):
        return
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from shown_nodes(child)


def text(title):
    window = program_window(title)
    if window is None:
        return ""
    parts = []
    for node in shown_nodes(window):
        name = node.get_name()
        if name:
            parts.append(name)
        content = node.get_text_iface()
        if content is not None:
            chars = Atspi.Text.get_text(content, 0, Atspi.Text.get_character_count(content))
            if chars and chars != name:
                parts.append(chars)
    return "|".join(parts)


def clickable(node):
    """A button or link, or another control the user presses (a disclosure's summary has no role of its own)."""
    if node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.LINK):
        return True
    return node.get_role() == Atspi.Role.UNKNOWN and Atspi.Accessible.get_action_iface(node) is not None


def press_at(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    xlib.XSync(display, 0)


def click(title, button):
    window = program_window(title)
    found = [node for node in (shown_nodes(window) if window is not None else [])
             if node.get_name() == button and clickable(node)]
    if not found:
        return False
    press_at(found[-1])
    return True


def fill(title, field, value):
    window = program_window(title)
    for node in shown_nodes(window) if window is not None else []:
        if node.get_role() == Atspi.Role.ENTRY and (node.get_name() or "").startswith(field):
            press_at(node)
            time.sleep(0.2)  # the click gives the field the focus
            key(["ctrl+a", "BackSpace"] + ["space" if c == " " else "shift+" + c.lower() if c.isupper() else c
                                           for c in value])
            return True
    return False


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "key":
        key(args)
    elif command == "window":
        found = viewable_window(args[0])
        if found is None:
            return 1
        print(*found)
    elif command == "shot":
        shot(args[0], *(int(a) for a in args[1:5]))
    elif command == "shot-unred":
        return 0 if shot_unred(args[0], *(int(a) for a in args[1:5]), float(args[5])) else 1
    elif command == "text":
        print(text(args[0]))
    elif command == "click":
        return 0 if click(args[0], args[1]) else 1
    elif command == "fill":
        return 0 if fill(args[0], args[1], args[2]) else 1
    elif command == "resize":
        return 0 if resize(args[0], int(args[1]), int(args[2])) else 1
    else:
        sys.exit("unknown command " + command)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
