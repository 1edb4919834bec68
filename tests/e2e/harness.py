"""Drives the real program from outside, through its accessibility tree and the keyboard.

A journey is a module tests/e2e/journey_NAME.py with a function run(h) that takes a Harness; add NAME to
e2e_journeys in tests/CMakeLists.txt (ctest -L e2e runs them; `tests/e2e/run-journey.sh build NAME` runs
one by hand). The runner gives each run a private desktop (X server, window manager, session bus with
gnome-keyring, accessibility bus, notification server, HOME, loopback); the harness starts the stand-in
service and the program:

    server = h.start_server()                 # the stand-in on the program's local port (its log: server.log)
    code = server.code_for("a@b.c", "verification")   # the e-mailed code, read from the stand-in's log
    server = h.start_server("--test-hooks"); server.hook("POST", "/__test/account", {...})   # its test routes
    server = h.start_server("--demo-email", e, env={"QUORLAI_DEMO_PASSWORD": p})   # a verified account
    app = h.start_app()                       # build/src/quorlai; app.window() is its main window
    app = h.start_app(env={...}, args=[...])  # extra environment or links to open
    app = h.start_app(env=h.pam_env("password"))   # the app lock's PAM answers to that password (pam_wrapper)

Find (each waits up to h.timeout seconds and fails with what it saw):
    app.find(role="push button", name="Login")        # first showing match in any of the app's windows
    app.find(name_re=r"^Welcome", role="label")       # a regular expression on the name
    app.find(..., within=node)                        # below a node; app.find_all(...) lists matches now
    app.exists(...)                                   # True/False now, no wait
    h.wait(lambda: ..., "what is awaited")            # any condition, polled with the same time limit
    shown = h.record_shown(); ...; h.stop_recording(shown)   # (role, name) of all that showed meanwhile

Act and read:
    node.click()          press through the accessible action; a control with none (check boxes) gets the
                          focus and Space; node.click_with_pointer() clicks its middle with the mouse
    node.type("text")     focus it and type on the keyboard; node.clear() empties it first
    node.focus(); h.key("ctrl+comma"); h.key("Return"); h.type_keys("text")     keyboard only
    node.name, node.role, node.text, node.showing, node.focused, node.enabled, node.checked
    node.parent(), node.children(), node.window()   the window or popup it is in
    app.focused()         the node that has the keyboard focus now
    app.tab_to(role=..., name=...)    Tab until it has the focus (fails if Tab never gets there)
    app.focus_order()     the controls Tab visits, once round
    h.open_link(app, "quorlai://...")   the desktop hands a link to the running program

Check and fail:
    h.check_names(app)    every showing button, field, check box, combo box, tab and link has a name a
                          screen reader can say and takes keyboard focus; call it on every screen reached
    h.fail("message")     or a plain assert; either fails the journey
    app.quit()            Ctrl+Q and wait for a clean exit (close sheets first: a window-modal sheet blocks
                          the shortcut); app.expect_exit() when the journey made it quit. Programs still
                          running when a journey returns are quit so.

Qt leaves popups (Qt::Popup popovers) out of the application's children; the harness knows them by the
event they send as they show, as a screen reader does, and app.find() searches them like windows. Menus of
the menu bar show under their menu item.

A crash, an abort, a sanitizer report or a hang of the program (or of the stand-in) fails the journey at
the next wait. A failed journey leaves screenshot.png, tree-N.txt (what run N of the program showed),
app-N.log and server.log in build/e2e/JOURNEY/; a passed one leaves nothing. QUORLAI_E2E_TIMEOUT
changes the time limit of every wait (seconds, 20 by default).
"""

import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SOURCE = os.environ.get("QUORLAI_E2E_SOURCE", "")
BUILD = os.environ.get("QUORLAI_E2E_BUILD", "")
OUT = os.environ.get("QUORLAI_E2E_OUT", "")

# What a screen reader calls a control that a user operates.
CONTROL_ROLES = {
    "push button",
    "toggle button",
    "text",
    "entry",
    "password text",
    "check box",
    "radio button",
    "combo box",
    "page tab",
    "link",
}
# Kept out of the Tab order on purpose, pressed by name: the password's reveal toggle, so that Tab from the
# password goes on to the button where the typing is meant to go.
OFF_THE_TAB_ORDER = {("check box", "Show password"), ("check box", "Hide password")}

# What Qt shows as a window of its own.
WINDOW_ROLES = {"frame", "window", "dialog", "alert"}

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "AddressSanitizer:DEADLYSIGNAL")


class JourneyFailed(Exception):
    pass


def local_port():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("QUORLAI_LOCAL_API_PORT:"):
                return int(line.split("=", 1)[1])
    raise JourneyFailed("the build has no QUORLAI_LOCAL_API_PORT")


def program_environment(extra):
    environment = dict(os.environ)
    # As scripts/run starts it: memory faults stop the program with a report; the tasks still waiting
    # when the event loop ends are not reported as leaks at every quit (the unit tests check leaks).
    asan = environment.get("ASAN_OPTIONS", "")
    environment["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    environment.update(extra)
    return environment


def sanitizer_report(path):
    try:
        with open(path, errors="replace") as log:
            text = log.read()
    except OSError:
        return None
    for mark in SANITIZER_MARKS:
        at = text.find(mark)
        if at >= 0:
            return text[max(0, at - 200) : at + 3000]
    return None


def tail(path, lines=40):
    try:
        with open(path, errors="replace") as log:
            return "".join(log.readlines()[-lines:])
    except OSError:
        return ""


class Node:
    """One object of the accessibility tree."""

    def __init__(self, harness, acc):
        self.h = harness
        self.acc = acc

    def __repr__(self):
        return f"[{self.role} {self.name!r}]"

    @property
    def name(self):
        return self.acc.get_name() or ""

    @property
    def description(self):
        return self.acc.get_description() or ""

    @property
    def role(self):
        return self.acc.get_role_name() or ""

    def _state(self, state):
        return self.acc.get_state_set().contains(state)

    @property
    def showing(self):
        return self._state(Atspi.StateType.SHOWING)

    @property
    def focused(self):
        return self._state(Atspi.StateType.FOCUSED)

    @property
    def focusable(self):
        return self._state(Atspi.StateType.FOCUSABLE)

    @property
    def enabled(self):
        return self._state(Atspi.StateType.ENABLED) or self._state(Atspi.StateType.SENSITIVE)

    @property
    def checked(self):
        return self._state(Atspi.StateType.CHECKED) or self._state(Atspi.StateType.PRESSED)

    @property
    def text(self):
        """The text of a field or label (the name where there is no text interface)."""
        text = self.acc.get_text_iface()
        if text is None:
            return self.name
        return text.get_text(0, text.get_character_count()) or ""

    def children(self):
        result = []
        for i in range(self.acc.get_child_count()):
            child = self.acc.get_child_at_index(i)
            if child is not None:
                result.append(Node(self.h, child))
        return result

    def parent(self):
        parent = self.acc.get_parent()
        return Node(self.h, parent) if parent is not None else None

    def window(self):
        """The window (popups included) this node is in."""
        node = self
        while node is not None and node.role not in WINDOW_ROLES:
            node = node.parent()
        return node

    def center(self):
        box = self.acc.get_extents(Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2

    def actions(self):
        action = self.acc.get_action_iface()
        if action is None:
            return []
        return [action.get_action_name(i) for i in range(action.get_n_actions())]

    def do(self, name):
        action = self.acc.get_action_iface()
        names = self.actions()
        if name not in names:
            raise JourneyFailed(f"{self} has no action {name!r} (it has {names})")
        action.do_action(names.index(name))

    def click(self):
        """Presses the control as assistive technology does. A control with only a toggle action (check
        boxes) gets focus and Space, which a user's press also sends through its click handlers."""
        self.h.check_health()
        if not self.enabled:
            # Keys typed just before (a password, which cannot be read back) may still wait in the
            # program's queue, and the button turns on only once they are in.
            try:
                self.h.wait(lambda: self.enabled, f"{self} to be enabled", timeout=5)
            except JourneyFailed:
                raise JourneyFailed(f"{self} cannot be pressed: it is disabled") from None
        names = self.actions()
        if "Press" in names:
            self.do("Press")
        elif "SetFocus" in names or self.focusable:
            self.focus()
            self.h.key("space")
        else:
            self.click_with_pointer()

    def click_with_pointer(self):
        x, y = self.center()
        self.h.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def focus(self):
        component = self.acc.get_component_iface()
        if component is not None and component.grab_focus():
            # In a window the window manager has not made active again (after a dialog over it closed),
            # the request is kept until the window is activated; a user would click into it.
            try:
                self.h.wait(lambda: self.focused, f"{self} to take the keyboard focus", timeout=3)
                return
            except JourneyFailed:
                pass
        self.click_with_pointer()
        self.h.wait(lambda: self.focused, f"{self} to take the keyboard focus")

    def clear(self):
        self.focus()
        self.h.key("ctrl+a", "BackSpace")
        if self.role != "password text":  # a password field does not tell what it holds
            self.h.wait(lambda: self.text == "", f"{self} to be empty")

    def type(self, text, clear=True):
        """Types into a field on the keyboard, as a user does (textEdited runs, validation follows)."""
        if clear and (self.text or self.role == "password text"):
            self.clear()
        else:
            self.focus()
        self.h.type_keys(text)
        if self.role != "password text":
            self.h.wait(lambda: self.text.endswith(text), f"{self} to read {text!r} (it reads {self.text!r})")


class App:
    """One run of the real program."""

    def __init__(self, harness, number, env, args, place=True):
        self.h = harness
        self.number = number
        self.log_path = os.path.join(OUT, f"app-{number}.log")
        self.root = None
        binary = os.path.join(BUILD, "src", "quorlai")
        environment = program_environment(env)
        self.env = env
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            [binary, *args], env=environment, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True
        )
        self.exited = None
        self.h.apps.append(self)
        self.root = self.h.wait(self._find_root, "the program to appear on the accessibility bus")
        # The program changes all the time; reading through a cache would see old screens.
        self.root.acc.set_cache_mask(Atspi.Cache.NONE)
        self.window()
        # The desktop is 1280x900: the window takes most of it, as a user makes a window on such a screen.
        # The journeys walk the workspace with its sidebar, which the first-start size (900x600) folds away.
        if place:
            self.place(0, 0, 1280, 860)

    def _window_id(self):
        found = subprocess.run(
            ["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^QuorlAI$"],
            check=True, timeout=30, capture_output=True, text=True,
        )
        return found.stdout.split()[0]

    def place(self, x, y, width, height):
        """Moves and sizes the main window as a user does with the window manager."""
        window = self._window_id()
        subprocess.run(["xdotool", "windowmove", "--sync", window, str(x), str(y)], check=True, timeout=30)
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], check=True, timeout=30)

    def geometry(self):
        """The main window's place and size as the window manager reports them: (x, y, width, height)."""
        shown = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", self._window_id()],
            check=True, timeout=30, capture_output=True, text=True,
        ).stdout
        values = dict(line.split("=", 1) for line in shown.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def _find_root(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            try:
                if child is not None and child.get_process_id() == self.process.pid:
                    return Node(self.h, child)
            except GLib.Error:
                continue
        return None

    def health(self):
        """None while the program runs well, else what went wrong."""
        report = sanitizer_report(self.log_path)
        if report:
            return f"the program (run {self.number}) reported a fault:\n{report}"
        status = self.process.poll()
        if status is not None and self.exited is None:
            return f"the program (run {self.number}) ended unexpectedly with status {status}:\n{tail(self.log_path)}"
        return None

    def windows(self):
        """The program's showing windows, popups included."""
        if self.root is None:
            return []
        self.root.acc.clear_cache()
        windows = [w for w in self.root.children() if w.showing]
        # Qt leaves popups (popovers, menus) out of the application's children; they are known by the
        # event they send as they show, as a screen reader knows them.
        self.h.pump_events()
        kept = []
        for acc in self.h.shown_windows:
            try:
                if acc.get_process_id() != self.process.pid:
                    kept.append(acc)
                    continue
                popup = Node(self.h, acc)
                kept.append(acc)
                if popup.showing and all(w.acc != acc for w in windows):
                    windows.append(popup)
            except GLib.Error:
                continue  # closed and gone
        self.h.shown_windows[:] = kept
        return windows

    def window(self):
        """The main window, once it shows."""
        return self.h.wait(
            lambda: next((w for w in self.windows() if w.role in ("frame", "window")), None),
            "the program's window to show",
        )

    def walk(self, within=None, showing=True):
        """The tree below `within` (all windows by default), skipping what does not show."""
        stack = list(reversed([within] if within else self.windows()))
        while stack:
            node = stack.pop()
            try:
                if showing and not node.showing:
                    continue
                yield node
                stack.extend(reversed(node.children()))
            except GLib.Error:
                # The object went away while we looked; the next poll sees the new tree.
                continue

    def find_all(self, role=None, name=None, name_re=None, within=None, showing=True):
        pattern = re.compile(name_re) if name_re else None
        found = []
        for node in self.walk(within, showing):
            if role is not None and node.role != role:
                continue
            if name is not None and node.name != name:
                continue
            if pattern is not None and not pattern.search(node.name):
                continue
            found.append(node)
        return found

    def exists(self, **query):
        return bool(self.find_all(**query))

    def find(self, timeout=None, **query):
        what = ", ".join(f"{k}={v!r}" for k, v in query.items() if k != "within")
        return self.h.wait(
            lambda: next(iter(self.find_all(**query)), None), f"a showing node with {what}", timeout=timeout
        )

    def gone(self, timeout=None, **query):
        what = ", ".join(f"{k}={v!r}" for k, v in query.items() if k != "within")
        self.h.wait(lambda: not self.find_all(**query), f"no showing node with {what}", timeout=timeout)

    def focused(self):
        """The showing node with the keyboard focus: the control that takes it, not a container that hands
        it on nor a field's inner viewport, which Qt also reports focused."""
        fallback = None
        for node in self.walk():
            if node.focused and node.role not in WINDOW_ROLES:
                if node.focusable:
                    return node
                fallback = fallback or node
        return fallback

    def tab_to(self, role=None, name=None, back=False, limit=40):
        """Moves the keyboard focus with Tab (Shift+Tab with back) until it is on the control asked for, and
        returns it; fails when the focus goes round without reaching it."""
        seen = []
        for _ in range(limit):
            node = self.h.wait(self.focused, "something to have the keyboard focus")
            if (role is None or node.role == role) and (name is None or node.name == name):
                return node
            seen.append(node)
            if len(seen) > 2 and node.acc == seen[0].acc:
                break
            self.h.key("shift+Tab" if back else "Tab")
            self.h.wait(lambda: (self.focused() or node).acc != node.acc, f"Tab to move the focus on from {node}")
        raise JourneyFailed(f"Tab does not reach [{role} {name!r}]; it visits {seen}")

    def focus_order(self, limit=40):
        """The controls Tab visits from the current focus, once round."""
        order = []
        for _ in range(limit):
            node = self.h.wait(self.focused, "something to have the keyboard focus")
            if order and node.acc == order[0].acc:
                return order
            order.append(node)
            self.h.key("Tab")
            self.h.wait(lambda: (self.focused() or node).acc != node.acc, f"Tab to move the focus on from {node}")
        raise JourneyFailed(f"Tab does not come round in {limit} steps: {order}")

    def dump(self):
        lines = []

        def visit(node, depth):
            try:
                states = "".join(
                    flag
                    for flag, on in (("S", node.showing), ("F", node.focused), ("f", node.focusable))
                    if on
                )
                lines.append(f"{'  ' * depth}{node.role} {node.name!r} [{states}]")
                for child in node.children():
                    if child.showing:
                        visit(child, depth + 1)
            except GLib.Error as error:
                lines.append(f"{'  ' * depth}<gone: {error}>")

        for window in self.windows():
            visit(window, 0)
        return "\n".join(lines)

    def quit(self):
        """Quits with Ctrl+Q as a user does and expects a clean exit."""
        self.h.key("ctrl+q")
        self.expect_exit()

    def expect_exit(self, timeout=None):
        self.h.wait(lambda: self.process.poll() is not None, "the program to quit", timeout=timeout, check=False)
        self.exited = self.process.returncode
        self.log.close()
        report = sanitizer_report(self.log_path)
        if report:
            raise JourneyFailed(f"the program (run {self.number}) reported a fault at quit:\n{report}")
        if self.exited != 0:
            raise JourneyFailed(f"the program (run {self.number}) quit with status {self.exited}:\n{tail(self.log_path)}")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if not self.log.closed:
            self.log.close()


class Server:
    """The stand-in service on the program's local port."""

    def __init__(self, harness, args, env):
        self.h = harness
        self.log_path = os.path.join(OUT, "server.log")
        self.log = open(self.log_path, "w")
        binary = os.path.join(BUILD, "devserver", "quorlai-devserver")
        self.port = local_port()
        self.process = subprocess.Popen(
            [binary, "--port", str(self.port), *args],
            stdout=self.log,
            stderr=subprocess.STDOUT,
            env={**os.environ, **env},
        )
        self.h.wait(lambda: "listening on" in self.read_log(), "the stand-in service to listen")

    def read_log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def health(self):
        if self.process.poll() is not None:
            return f"the stand-in service ended with status {self.process.returncode}:\n{tail(self.log_path)}"
        return None

    def codes_for(self, email, kind):
        pattern = re.compile(rf"{re.escape(kind)} code for {re.escape(email)}: (\S+)")
        return pattern.findall(self.read_log())

    def code_for(self, email, kind="verification", after=0):
        """The latest e-mailed code of that kind; `after` skips the first codes (a resent code is new)."""
        return self.h.wait(
            lambda: (self.codes_for(email, kind)[after:] or [None])[-1], f"a {kind} code for {email} in the stand-in's log"
        )

    def hook(self, method, path, body=None):
        """Calls one of the stand-in's /__test/ routes (start it with "--test-hooks"), e.g. to change an account
        behind the program's back: server.hook("POST", "/__test/account", {"email": e, "verified": False})."""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method, headers={"Content-Type": "application/json"}
        )
        with urllib.request.urlopen(request, timeout=10) as answer:
            text = answer.read().decode()
        return json.loads(text) if text else None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Harness:
    def __init__(self, journey, timeout=20.0):
        self.journey = journey
        self.timeout = float(os.environ.get("QUORLAI_E2E_TIMEOUT", timeout))
        self.apps = []
        self.server = None
        self.checked = set()
        Atspi.init()
        # A call to a hung program fails instead of blocking the journey.
        Atspi.set_timeout(5000, 15000)
        self._recordings = []
        self.shown_windows = []
        self._listener = Atspi.EventListener.new(self._on_showing)
        self._listener.register("object:state-changed:showing")

    def _on_showing(self, event):
        if not event.detail1:
            return
        try:
            seen = (event.source.get_role_name(), event.source.get_name())
        except GLib.Error:
            return  # gone already
        if seen[0] in WINDOW_ROLES and all(event.source != known for known in self.shown_windows):
            try:
                # A window's parent is the application; a QFrame inside a window is a "frame" too.
                parent = event.source.get_parent()
                if parent is not None and parent.get_role_name() == "application":
                    self.shown_windows.append(event.source)
            except GLib.Error:
                pass
        for recording in self._recordings:
            recording.append(seen)

    def record_shown(self):
        """Starts a list of (role, name) of everything that comes to show, to prove something never showed
        even for a moment: shown = h.record_shown(); ...; h.stop_recording(shown)."""
        recording = []
        self._recordings.append(recording)
        return recording

    def stop_recording(self, recording):
        self.pump_events()
        self._recordings.remove(recording)
        return recording

    def pump_events(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    # --- processes
    def start_server(self, *args, env=None):
        self.server = Server(self, list(args), env or {})
        return self.server

    def start_app(self, env=None, args=(), place=True):
        """Starts the program; `place` sizes its window for the journeys, otherwise it keeps what it chose."""
        return App(self, len(self.apps) + 1, env or {}, list(args), place)

    def open_link(self, app, url):
        """Opens a link as the desktop does: a second start of the program, which hands it to the running
        one and leaves."""
        binary = os.path.join(BUILD, "src", "quorlai")
        environment = program_environment(app.env)
        result = subprocess.run([binary, url], env=environment, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise JourneyFailed(f"handing {url} to the running program failed ({result.returncode}):\n{result.stdout}{result.stderr}")
        self.check_health()

    def pam_env(self, password):
        """The program's environment for a PAM that knows the current user with `password`, as the
        app lock's tests do it: pam_wrapper serves the "login" service from a pam_matrix stack."""
        library = os.environ.get("QUORLAI_E2E_PAM_WRAPPER", "")
        modules = os.environ.get("QUORLAI_E2E_PAM_MODULES", "")
        if not library or not modules:
            raise JourneyFailed("pam_wrapper is not known to the build (QUORLAI_E2E_PAM_WRAPPER/MODULES)")
        services = os.path.join(OUT, "pam-services")
        os.makedirs(services, exist_ok=True)
        with open(os.path.join(services, "login"), "w") as stack:
            stack.write(f"auth required {modules}/pam_matrix.so\naccount required {modules}/pam_matrix.so\n")
        passdb = os.path.join(OUT, "pam-passdb")
        with open(passdb, "w") as users:
            users.write(f"{pwd.getpwuid(os.getuid()).pw_name}:{password}:login\n")
        existing = os.environ.get("LD_PRELOAD", "")
        return {
            "LD_PRELOAD": library + (":" + existing if existing else ""),
            "PAM_WRAPPER": "1",
            "PAM_WRAPPER_SERVICE_DIR": services,
            "PAM_MATRIX_PASSWD": passdb,
            # pam_wrapper opens libpam with RTLD_DEEPBIND, which the sanitizer runtime refuses.
            "UID_WRAPPER_DISABLE_DEEPBIND": "1",
        }

    def running_apps(self):
        return [a for a in self.apps if a.exited is None and a.process.poll() is None]

    def check_health(self):
        for part in [*self.apps, self.server]:
            if part is None:
                continue
            problem = part.health()
            if problem:
                raise JourneyFailed(problem)

    # --- waiting
    def wait(self, condition, what, timeout=None, check=True):
        """Polls `condition` until it gives something true; fails naming `what` after the time limit."""
        limit = time.monotonic() + (timeout if timeout is not None else self.timeout)
        last_error = None
        while True:
            self.pump_events()
            if check:
                self.check_health()
            try:
                result = condition()
                if result:
                    return result
            except GLib.Error as error:
                # Objects come and go while screens change; a hung program shows as timeouts here.
                last_error = error
            if time.monotonic() > limit:
                detail = f" (last error: {last_error})" if last_error else ""
                raise JourneyFailed(f"timed out waiting for {what}{detail}")
            time.sleep(0.05)

    # --- keyboard and pointer
    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=30)

    def key(self, *keys):
        """Presses keys on the keyboard, e.g. key("ctrl+comma"), key("Tab", "Tab", "Return")."""
        self.check_health()
        self.xdotool("key", "--clearmodifiers", "--delay", "20", *keys)

    def type_keys(self, text):
        self.check_health()
        self.xdotool("type", "--clearmodifiers", "--delay", "5", "--", text)

    # --- the shared check
    def check_names(self, app, within=None, screen=None):
        """Every showing control has a name a screen reader can say, and every enabled one can take
        keyboard focus."""
        problems = []
        for node in app.walk(within):
            if node.role not in CONTROL_ROLES:
                continue
            label = node.name.strip()
            if not label or not any(c.isalnum() for c in label):
                path = self.path_of(node)
                problems.append(f"{node.role} without a name that can be said, at {path}")
            elif node.enabled and not node.focusable and (node.role, label) not in OFF_THE_TAB_ORDER:
                # A disabled control is skipped by Tab and announced as unavailable; it needs its name only.
                problems.append(f"{node.role} {label!r} cannot take keyboard focus")
        if problems:
            raise JourneyFailed(
                f"controls a screen reader cannot name or reach{' on ' + screen if screen else ''}:\n  "
                + "\n  ".join(sorted(set(problems)))
            )
        if screen:
            self.checked.add(screen)

    @staticmethod
    def path_of(node):
        parts = []
        current = node
        for _ in range(12):
            if current is None:
                break
            parts.append(f"{current.role} {current.name!r}" if current.name else current.role)
            current = current.parent()
        return " < ".join(parts)

    # --- what a failed journey leaves
    def fail(self, message):
        raise JourneyFailed(message)

    def leave_evidence(self):
        if shutil.which("scrot"):
            subprocess.run(["scrot", "--overwrite", os.path.join(OUT, "screenshot.png")], timeout=30, check=False)
        for app in self.running_apps():
            try:
                with open(os.path.join(OUT, f"tree-{app.number}.txt"), "w") as tree:
                    tree.write(app.dump())
            except Exception as error:  # the tree is a help, not the verdict
                print(f"e2e: could not read the tree of run {app.number}: {error}")

    def stop_all(self):
        for app in self.apps:
            app.stop()
        if self.server is not None:
            self.server.stop()
