"""Steps the chat, agent, cloud, settings and theme journeys share, on top of the harness."""

import os
import subprocess

from harness import BUILD, CONTROL_ROLES, JourneyFailed

DEMO_EMAIL = "demo@quorlai.local"
# The stand-in only knows this password for the length of one journey.
DEMO_PASSWORD = "journey-" + os.urandom(6).hex()


def start_signed_in(h, *server_args, app_env=None):
    """The stand-in (with its test hooks and the demo account) and the program, signed in."""
    server = h.start_server("--test-hooks", "--demo-email", DEMO_EMAIL, *server_args,
                            env={"QUORLAI_DEMO_PASSWORD": DEMO_PASSWORD})
    app = h.start_app(env=app_env)
    popup_watch(h)
    sign_in(h, app)
    return server, app


def sign_in(h, app, email=DEMO_EMAIL, password=DEMO_PASSWORD):
    login = app.find(role="push button", name="Login")
    window = app.window()
    # The fields in reading order: e-mail, then password.
    email_field = app.find(role="text", within=window)
    email_field.type(email)
    app.find(role="password text", within=window).type(password)
    login.click()
    app.find(role="push button", name="Toggle Sidebar", timeout=30)


def show_sidebar(app):
    if not app.exists(role="push button", name="Account menu") or not app.exists(role="check box", name="Code"):
        app.find(role="push button", name="Toggle Sidebar").click()
    app.find(role="check box", name="Code")


def window_named(app, name, roles=("dialog", "alert", "frame", "window")):
    """A top-level window (sheet, alert, settings window) of the program by its title."""
    return app.h.wait(
        lambda: next((w for w in app.windows() if w.role in roles and w.name == name), None),
        f"a window titled {name!r}",
    )


def window_gone(app, name):
    app.h.wait(lambda: not any(w.name == name for w in app.windows()), f"the window {name!r} to close")


def choose_from_menu(h, button, downs):
    """Opens a button's pop-up menu with the pointer and picks an entry by the keyboard.

    Pop-up menus are not children of the program on the accessibility bus; a screen-reader user
    walks them with the arrow keys, as here."""
    button.click_with_pointer()
    h.key(*(["Down"] * downs), "Return")


def requests_to(server, method, path_part):
    """The requests the program sent whose path holds `path_part`."""
    return [r for r in server.hook("GET", "/__test/requests")
            if r["method"] == method and path_part in r["path"]]


def open_link(h, link):
    """Opens a link as the browser does: a second copy of the program hands it to the running one."""
    h.check_health()
    second = subprocess.run([os.path.join(BUILD, "src", "quorlai"), link], capture_output=True, timeout=60,
                            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    if second.returncode != 0:
        raise JourneyFailed(f"the second copy did not hand over {link!r} (status {second.returncode}):\n"
                            f"{second.stdout.decode(errors='replace')}{second.stderr.decode(errors='replace')}")


def choose_file(app, dialog_title, path, accept):
    """Picks a file or folder in the program's file dialog by typing its path, as a keyboard user does."""
    dialog = window_named(app, dialog_title)
    field = app.find(role="text", within=dialog, name_re=r"^(File name|Directory):")
    field.type(path)
    app.find(role="push button", name=accept, within=dialog).click()
    window_gone(app, dialog_title)
    # The window manager does not always give the keyboard back to the window the dialog closed over; a
    # user would click into it.
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid), "--name",
                              "^QuorlAI$"], capture_output=True, text=True, timeout=30).stdout.split()
    for window in windows[:1]:
        app.h.xdotool("windowactivate", "--sync", window)


def tiny_png(path):
    """A valid 1x1 PNG."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"\x00\xff\x80\x00"
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(png)
    return path


class PopupWatch:
    """Sees pop-up windows (menus, popovers) through the accessibility bus's events.

    Qt leaves pop-ups out of the program's children on the bus; a screen reader meets them through the
    events their controls send as they show and take the focus, and so do the journeys. The program only
    sends events once it has heard of a listener, so one is registered as soon as the program starts."""

    EVENTS = ("object:state-changed:showing", "object:state-changed:focused")

    def __init__(self, h):
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib

        self.h = h
        self.context = GLib.MainContext.default()
        self.events = []
        self.listener = Atspi.EventListener.new(self._on_event)
        for kind in self.EVENTS:
            self.listener.register(kind)

    def _on_event(self, event):
        if event.detail1:
            self.events.append(event.source)

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def shown_since(self, mark, name):
        """A control named `name` (or matching the pattern) that showed or took the focus after event `mark`,
        or sits in a pop-up menu that showed."""
        self.pump()
        for source in self.events[mark:]:
            try:
                found = self._match(source, name, depth=3 if source.get_role_name() == "popup menu" else 0)
            except Exception:  # gone again
                continue
            if found is not None:
                return found
        return None

    def _match(self, node, name, depth):
        label = node.get_name() or ""
        named = label == name if isinstance(name, str) else bool(name.search(label))
        if named and node.get_role_name() in CONTROL_ROLES | {"menu item"}:
            return node
        if depth > 0:
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                found = self._match(child, name, depth - 1) if child is not None else None
                if found is not None:
                    return found
        return None


def popup_watch(h):
    if getattr(h, "popup_watch", None) is None:
        h.popup_watch = PopupWatch(h)
    return h.popup_watch


def press_in_popup(h, app, opener, name, open_with=None):
    """Opens a pop-up with the pointer (or `open_with()`) and presses its control named `name` (a string or a
    compiled pattern)."""
    from harness import Node

    watch = popup_watch(h)
    watch.pump()
    mark = len(watch.events)
    (open_with or opener.click_with_pointer)()
    control = h.wait(lambda: watch.shown_since(mark, name), f"{name!r} to show in the pop-up of {opener}")
    Node(h, control).click()


def pixel(node, dx, dy):
    """The colour (r, g, b) on screen at (dx, dy) inside a node, read from a 1x1 screenshot."""
    import struct
    import tempfile
    import zlib

    box = node.acc.get_extents(0)  # screen coordinates
    path = os.path.join(tempfile.mkdtemp(), "pixel.png")
    subprocess.run(["scrot", "--overwrite", "--autoselect", f"{box.x + dx},{box.y + dy},1,1", path],
                   check=True, timeout=30)
    with open(path, "rb") as png:
        data = png.read()
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = {2: 3, 6: 4}[header[3]]
    row = zlib.decompress(idat)
    # One pixel on one row: only the None and Sub filters can apply, and both leave it as stored.
    return tuple(row[1 : 1 + channels][:3])


def is_dark(rgb):
    return sum(rgb) / 3 < 100


def is_light(rgb):
    return sum(rgb) / 3 > 170


def find_outside_long_lists(h, app, role, name, longest=200, timeout=None):
    """A showing node found without reading the middle of lists longer than `longest` entries: a screen of
    thousands of rows is searched as fast as a small one for what sits at their ends or beside them."""
    from harness import Node

    def search():
        for window in app.windows():
            stack = [window.acc]
            while stack:
                node = stack.pop()
                try:
                    if (role is None or node.get_role_name() == role) and node.get_name() == name:
                        found = Node(h, node)
                        if found.showing:
                            return found
                    count = node.get_child_count()
                    # Of a long list only its first and last entries are read.
                    indexes = range(count) if count <= longest else [*range(20), *range(count - 20, count)]
                    for i in reversed(indexes):
                        child = node.get_child_at_index(i)
                        if child is not None:
                            stack.append(child)
                except Exception:  # gone while read
                    continue
        return None

    return h.wait(search, f"a showing [{role} {name!r}] beside the long lists", timeout=timeout)
