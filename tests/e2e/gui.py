"""Driving Windows GUI programs under Wine, as a user meets them.

`Gui` runs capsel-driver.exe in the test's Wine prefix and speaks its line
protocol (tests/driver/protocol.h): a request is a tab-separated line, the
command and then key=value arguments; the answer is one JSON line. On top of it:

    app = gui.start(image, ["-auto", "C:\\out"])  # an App: the started process
    box = app.wait_window(cls="#32770")       # a Window: top-level window
    box.text(), box.buttons(), box.icon()     # message box body, labels, stock icon
    box.press("OK")                           # a button by label or id
    app.wait_exit()                           # the exit code

Every wait has a timeout; a failed wait raises GuiError whose message lists the
windows that were up, with their controls and texts.
"""
import json
import os
import queue
import re
import subprocess
import threading
import time

from wine_session import windows_path

# How long a wait lasts, by default, before the test calls it a hang. A wait
# ends as soon as what it waits for happens, so this only sets how long a
# broken run takes to fail; it is generous so that a loaded machine (a CI
# host running other builds) gives the same results as an idle one. Waits
# that are meant to run out pass their own, short timeout.
WAIT_LIMIT = 60

# Virtual keys by the names tests use.
KEYS = {
    "enter": 0x0D, "return": 0x0D, "escape": 0x1B, "esc": 0x1B, "tab": 0x09,
    "space": 0x20, "backspace": 0x08, "shift": 0x10, "control": 0x11, "alt": 0x12,
    "left": 0x25, "up": 0x26, "right": 0x27, "down": 0x28, "f1": 0x70, "delete": 0x2E,
}

# GetSysColor indexes.
COLOR_WINDOW = 5
COLOR_WINDOWTEXT = 8
COLOR_HIGHLIGHT = 13
COLOR_HIGHLIGHTTEXT = 14
COLOR_BTNFACE = 15

# Control ids of a message box.
MSGBOX_TEXT = 0xFFFF
MSGBOX_ICON = 0x440
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7

# Window styles the tests look at.
WS_VISIBLE = 0x10000000
WS_DISABLED = 0x08000000
BS_TYPEMASK = 0x0F
BS_DEFPUSHBUTTON = 0x01
BS_PUSHBUTTON = 0x00


class GuiError(AssertionError):
    """A driver request failed or a wait ran out; the text says what was up."""


def _escape(value):
    return str(value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def _label(text):
    """A button's text as the user reads it: without the mnemonic ampersands."""
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def quote_argument(arg):
    """One command-line argument as the Windows C runtime splits them."""
    if arg and not any(c in arg for c in ' \t"'):
        return arg
    out, slashes = '"', 0
    for c in arg:
        if c == "\\":
            slashes += 1
            continue
        if c == '"':
            out += "\\" * (2 * slashes + 1) + '"'
        else:
            out += "\\" * slashes + c
        slashes = 0
    return out + "\\" * (2 * slashes) + '"'


class Gui:
    """One capsel-driver.exe process in the prefix of `wine` (a WineSession)."""

    def __init__(self, wine, driver_exe, env=None, answer_timeout=30):
        self.wine = wine
        self.answer_timeout = answer_timeout
        self.display = wine.env.get("DISPLAY")
        run_env = dict(wine.env)
        run_env.update(env or {})
        self.stderr = open(os.path.join(wine.prefix, "driver-%d.err" % id(self)), "w+b")
        self.proc = subprocess.Popen(["wine", driver_exe], env=run_env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        hello = self.request("hello", timeout=120000)
        self.acp = hello["acp"]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    # --- the protocol ---------------------------------------------------------

    def request(self, command, check=True, **args):
        """Sends one request and returns its answer (a dict). Arguments whose
        value is None are left out; list values repeat the key. With `check`,
        an answer with "ok" false raises GuiError. A `timeout` argument is the
        driver's (in ms); the answer is awaited that long and a margin more."""
        fields = [command]
        for key, value in args.items():
            if value is None:
                continue
            for item in value if isinstance(value, (list, tuple)) else [value]:
                if isinstance(item, bool):
                    item = int(item)
                fields.append("%s=%s" % (key, _escape(item)))
        if self.proc.poll() is not None:
            raise GuiError("the driver has ended (exit %s): %s" % (self.proc.returncode,
                                                                   self._stderr_text()))
        self.proc.stdin.write(("\t".join(fields) + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        wait = (args.get("timeout") or 0) / 1000 + self.answer_timeout
        try:
            line = self.lines.get(timeout=wait)
        except queue.Empty:
            # A late answer would be taken for the next request's: this driver
            # is done (the session starts another for the next test).
            self.proc.kill()
            raise GuiError("the driver did not answer %r within %d s" % (command, wait))
        if line is None:
            raise GuiError("the driver ended while answering %r: %s" % (command,
                                                                       self._stderr_text()))
        answer = json.loads(line.decode("utf-8"))
        if check and not answer.get("ok"):
            raise GuiError("%s failed: %s" % (command, answer.get("error")))
        return answer

    def _stderr_text(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read().decode("latin-1")[-2000:]

    def close(self):
        """Ends the driver, which kills what it started and is still running."""
        if self.proc.poll() is None:
            try:
                self.request("quit")
            except GuiError:
                pass
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.stderr.close()

    # --- programs -------------------------------------------------------------

    def start(self, exe, args=(), cwd=None, cmdline=None, env=None, stdout=None, stderr=None,
              hold=None, hold_call=None, hold_count=None):
        """Starts a program; `exe` and `cwd` are Unix paths, `args` are quoted as
        Windows expects. `cmdline` replaces the whole command line (for tests of
        its parsing); `env` maps names to values (None removes one) on top of
        the driver's environment; `stdout`/`stderr` are Unix files to write.
        With `hold`, the program stands still when it first opens a file whose
        name contains that text, until `App.release` (see `App.wait_held`):
        a point in the middle of a run, however fast the run is. With
        `hold_call` (a kernel32 function) it stands still at its
        `hold_count`-th call of it instead."""
        if cmdline is None:
            cmdline = " ".join([quote_argument(_win(exe))] + [quote_argument(a) for a in args])
        env_items = ["%s=%s" % (k, "" if v is None else v) for k, v in (env or {}).items()]
        answer = self.request(
            "start", cmdline=cmdline, app=_win(exe) if exe else None,
            cwd=_win(cwd) if cwd else None, env=env_items,
            stdout=_win(stdout) if stdout else None, stderr=_win(stderr) if stderr else None,
            hold=hold, hold_call=hold_call, hold_count=hold_count)
        return App(self, answer["pid"], exe, cmdline)

    def kill_all(self):
        """Kills every program started through this driver that still runs
        (and what they started) and forgets them all; returns the pids killed."""
        return self.request("killall")["killed"]

    def processes(self, under=None):
        return self.request("processes", under=under)["processes"]

    # --- windows --------------------------------------------------------------

    def windows(self, pid=None, visible=True):
        """The top-level windows (of one process when `pid` is given)."""
        answer = self.request("windows", pid=pid, visible=visible)
        return [Window(self, info) for info in answer["windows"]]

    def wait_window(self, pid=None, cls=None, title=None, title_has=None, owner=None,
                    exclude=(), timeout=WAIT_LIMIT):
        """The first visible top-level window that matches, waiting up to
        `timeout` seconds. `owner` is a Window or a handle (0: no owner);
        `exclude` lists windows that do not count (to wait for a new one)."""
        answer = self.request(
            "wait_window", check=False, pid=pid, title=title, title_has=title_has,
            owner=None if owner is None else _handle(owner),
            exclude=",".join(str(_handle(w)) for w in exclude) or None,
            timeout=int(timeout * 1000), **{"class": cls})
        if not answer["ok"]:
            wanted = ", ".join("%s=%r" % kv for kv in (("pid", pid), ("class", cls),
                                                       ("title", title), ("title_has", title_has),
                                                       ("owner", owner)) if kv[1] is not None)
            raise GuiError("no window (%s) within %s s\n%s" % (wanted, timeout, self.describe()))
        return Window(self, answer["window"])

    def window(self, hwnd):
        return Window(self, self.request("window", hwnd=_handle(hwnd))["window"])

    def wait_until(self, condition, timeout=WAIT_LIMIT, what="the condition"):
        """Polls `condition()` until it is true and returns its value; GuiError
        (with the windows that are up) when it stays false for `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise GuiError("%s did not come true within %s s\n%s" %
                               (what, timeout, self.describe()))
            time.sleep(0.05)

    def describe(self, pid=None):
        """The visible top-level windows with their controls, for failure messages."""
        try:
            wins = self.windows(pid=pid)
        except GuiError as e:
            return "(windows unavailable: %s)" % e
        if not wins:
            return "no visible windows" + (" of process %d" % pid if pid else "")
        return "\n".join(w.describe() for w in wins)

    # --- input that is not aimed at one window --------------------------------

    def key_input(self, key, up=False):
        """A real key press or release (SendInput); True when the key is down
        afterwards."""
        return self.request("keyinput", vk=KEYS.get(key, key), up=up)["down"]

    def shift(self, down=True):
        return self.key_input("shift", up=not down)

    def mouse(self, x, y, action="click", sync_window=None):
        """Real mouse input at screen point (x, y): click, down, up or move."""
        return self.request("mouse", x=x, y=y, action=action,
                            hwnd=_handle(sync_window) if sync_window else None)

    # --- the screen -----------------------------------------------------------

    def sys_color(self, index):
        return tuple(self.request("syscolor", index=index)["rgb"])

    def pixel(self, x, y):
        """The colour at screen point (x, y), as an (r, g, b) tuple."""
        return tuple(self.request("pixel", x=x, y=y)["rgb"])

    def screen_size(self):
        answer = self.request("screen")
        return answer["width"], answer["height"]

    def text_size(self, text, face, height, width=0, charset=None):
        """(cx, cy, dpi): how large `text` is drawn in a font of that face and
        LOGFONT height, on one line or wrapped into `width`, and the screen's
        dots per inch as the driver sees them."""
        a = self.request("textsize", text=text, face=face, height=height, width=width or None,
                         charset=charset)
        return a["cx"], a["cy"], a["dpi"]

    def screenshot(self, path, window=None):
        """Saves the screen, or the window's rectangle of it, as a PNG file."""
        cmd = ["/usr/bin/import", "-display", self.display, "-window", "root"]
        if window is not None:
            left, top, right, bottom = window.refresh().rect
            cmd += ["-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage"]
        # PNG24 keeps the colours as they are (a grey window is not made a grey PNG).
        subprocess.run(cmd + ["PNG24:" + path], check=True, timeout=60, capture_output=True)
        return path

    # --- drives ---------------------------------------------------------------

    def mount(self, letter, folder, kind="floppy"):
        """Defines drive `letter` anew as the Unix `folder` through the mount
        manager, so that running programs see its current volume label (the
        folder's .windows-label file)."""
        return self.request("mount", letter=letter, path=os.path.abspath(folder), type=kind)

    def unmount(self, letter):
        """Removes the drive letter; False when there was none."""
        return self.request("mount", check=False, letter=letter, type="none")["ok"]

    def volume(self, root):
        """(drive type, volume label or None) of a root such as "A:\\", as the
        driver's own (long-running) process sees them."""
        answer = self.request("volume", root=root)
        return answer["type"], answer["label"]


def _win(path):
    """A Windows path as it is, a Unix path as Wine sees it."""
    if re.match(r"^[A-Za-z]:[\\/]", path) or path.startswith("\\\\"):
        return path
    return windows_path(path)


def _handle(window):
    return window.hwnd if isinstance(window, Window) else int(window)


class App:
    """A program started through the driver."""

    def __init__(self, gui, pid, exe, cmdline):
        self.gui, self.pid, self.exe, self.cmdline = gui, pid, exe, cmdline

    def __repr__(self):
        return "<App %d %s>" % (self.pid, self.cmdline)

    def windows(self, visible=True):
        return self.gui.windows(pid=self.pid, visible=visible)

    def wait_window(self, cls=None, title=None, title_has=None, owner=None, exclude=(),
                    timeout=WAIT_LIMIT):
        try:
            return self.gui.wait_window(pid=self.pid, cls=cls, title=title, title_has=title_has,
                                        owner=owner, exclude=exclude, timeout=timeout)
        except GuiError as e:
            code = self.poll()
            if code is not None:
                raise GuiError("%s\n(the program had ended with exit code %d)" % (e, code))
            raise

    def poll(self):
        """The exit code, or None while the program runs."""
        answer = self.gui.request("wait", pid=self.pid, timeout=0)
        return answer["code"] if answer["exited"] else None

    def running(self):
        return self.poll() is None

    def wait_exit(self, timeout=WAIT_LIMIT):
        """Waits for the program to end and returns its exit code; raises
        GuiError (listing its windows) when it is still running."""
        answer = self.gui.request("wait", pid=self.pid, timeout=int(timeout * 1000))
        if not answer["exited"]:
            raise GuiError("%r still runs after %s s; its windows:\n%s" %
                           (self, timeout, self.gui.describe(self.pid)))
        return answer["code"]

    exit_code = wait_exit

    def wait_window_or_exit(self, timeout=WAIT_LIMIT, cls=None):
        """A visible window of the program, or None once it has ended."""
        deadline = time.monotonic() + timeout
        while True:
            wins = [w for w in self.windows() if cls is None or w.cls == cls]
            if wins:
                return wins[0]
            if self.poll() is not None:
                return None
            if time.monotonic() > deadline:
                raise GuiError("%r neither showed a window nor ended within %s s" %
                               (self, timeout))
            time.sleep(0.05)

    def kill(self):
        return self.gui.request("kill", pid=self.pid)["was_running"]

    def wait_held(self, timeout=30):
        """Waits until the program, started with `hold`, stands still at the
        file it names; returns that file's name as the program gave it."""
        answer = self.gui.request("held", pid=self.pid, timeout=int(timeout * 1000))
        if not answer["held"]:
            raise GuiError("%r was not held within %s s (%s)\n%s" % (
                self, timeout, "it has ended" if answer["exited"] else "still running",
                self.gui.describe(self.pid)))
        return answer["name"]

    def release(self, hold=None):
        """Lets a held program go on; with `hold`, to be held again when it
        first opens a file whose name contains that text."""
        self.gui.request("release", pid=self.pid, hold=hold)


def _field(key):
    """A property that reads one field of the driver's description; a window
    that closed while it was described lacks fields, and is reported gone."""

    def read(self):
        try:
            return self.info[key]
        except KeyError:
            raise GuiError("window %#x has no %r: it closed while it was read" %
                           (self.hwnd, key)) from None

    return property(read)


class Window:
    """A window (top-level or control) as the driver last described it."""

    def __init__(self, gui, info):
        self.gui = gui
        self.info = info
        self.hwnd = info["hwnd"]

    def __repr__(self):
        return "<Window %#x %s %r>" % (self.hwnd, self.cls, self.title)

    def refresh(self):
        self.info = self.gui.request("window", hwnd=self.hwnd)["window"]
        return self

    cls = _field("class")
    title = _field("text")
    pid = _field("pid")
    rect = property(lambda self: tuple(_field("rect").fget(self)))
    client = property(lambda self: tuple(_field("client").fget(self)))
    visible = _field("visible")
    enabled = _field("enabled")
    style = _field("style")
    owner = property(lambda self: self.info.get("owner"))
    focused = _field("focused")

    # --- controls -------------------------------------------------------------

    def controls(self):
        answer = self.gui.request("controls", hwnd=self.hwnd)
        self.info = answer["window"]
        return [Control(self.gui, info) for info in answer["controls"]]

    def control(self, id=None, text=None, cls=None):
        """The one control with this id (or label, or class); GuiError if none."""
        found = [c for c in self.controls()
                 if (id is None or c.id == id) and (cls is None or c.cls == cls) and
                 (text is None or _label(c.text) == _label(text))]
        if not found:
            raise GuiError("no control id=%r text=%r class=%r in\n%s" %
                           (id, text, cls, self.describe()))
        return found[0]

    def has_control(self, id):
        return any(c.id == id for c in self.controls())

    def text(self):
        """A message box's text (its static 65535)."""
        return self.control(id=MSGBOX_TEXT).text

    def buttons(self):
        """The labels of the visible push buttons, in window order."""
        return [_label(c.text) for c in self.controls()
                if c.cls == "Button" and c.visible and c.is_push_button()]

    def icon(self):
        """The stock icon a message box shows ("error", "question", "warning",
        "information", ...) or None."""
        return self.control(id=MSGBOX_ICON).icon()

    def default_id(self):
        """The dialog's default push button id (DM_GETDEFID), or None."""
        return self.refresh().info.get("defid")

    def item_text(self, id):
        return self.control(id=id).text

    def set_item_text(self, id, text):
        return self.control(id=id).set_text(text)

    # --- input ----------------------------------------------------------------

    def press(self, button, timeout=5, sync=True):
        """Clicks a button given by its label ("OK", "&Unzip" or "Unzip") or id."""
        ctl = self.control(id=button) if isinstance(button, int) else self.control(text=button)
        return ctl.press(timeout=timeout, sync=sync)

    # Posted input waits for the window's thread to take it, unless `sync` is
    # false (a held program takes nothing until it is released).

    def command(self, id, timeout=5, sync=True):
        """Posts WM_COMMAND with a control id, as the dialog's keyboard interface
        sends it (Escape gives 2 even without a Cancel button)."""
        return self.gui.request("command", hwnd=self.hwnd, id=id, timeout=int(timeout * 1000),
                                sync=sync)

    def key(self, key, up=False, timeout=5, sync=True):
        """A posted key (a name of KEYS or a virtual-key code) to the focused
        control inside this window."""
        return self.gui.request("key", hwnd=self.hwnd, vk=KEYS.get(key, key), up=up,
                                timeout=int(timeout * 1000), sync=sync)

    def type(self, text, timeout=5):
        """Types `text` into the focused control (WM_CHAR alone per character)."""
        return self.gui.request("type", hwnd=self.hwnd, text=text, timeout=int(timeout * 1000))

    def send(self, message, wparam=0, lparam=0, timeout=5):
        """Sends a message whose parameters are plain numbers; its answer."""
        return self.gui.request("send", hwnd=self.hwnd, msg=message, wparam=wparam,
                                lparam=lparam, timeout=int(timeout * 1000))["result"]

    def close(self, timeout=5, sync=True):
        """WM_CLOSE."""
        return self.gui.request("close", hwnd=self.hwnd, timeout=int(timeout * 1000), sync=sync)

    def close_box(self, timeout=5):
        """The close box of the title bar (WM_SYSCOMMAND SC_CLOSE)."""
        return self.gui.request("syscommand", hwnd=self.hwnd, timeout=int(timeout * 1000))

    def click(self, x, y, real=False, timeout=5, sync=True):
        """A left click at client point (x, y): posted to this window, or with
        `real` a mouse click (SendInput) at that point of the screen, which
        goes to whatever window is there."""
        if real:
            left, top = self.refresh().client[:2]
            return self.gui.mouse(left + x, top + y, sync_window=self if sync else None)
        return self.gui.request("click", hwnd=self.hwnd, x=x, y=y, timeout=int(timeout * 1000),
                                sync=sync)

    def click_title(self, real=False, timeout=5, sync=True):
        """A left click in the middle of the title bar, posted or (`real`) with
        the mouse."""
        if real:
            left, top, right, bottom = self.refresh().rect
            return self.gui.mouse((left + right) // 2, (top + self.client[1]) // 2,
                                  sync_window=self if sync else None)
        return self.gui.request("click", hwnd=self.hwnd, nc=1, timeout=int(timeout * 1000),
                                sync=sync)

    def sync(self, timeout=5):
        """Waits until the window's thread has taken what was posted to it."""
        return self.gui.request("sync", hwnd=self.hwnd, timeout=int(timeout * 1000))["synced"]

    def wait_gone(self, timeout=WAIT_LIMIT):
        """Waits until the window is destroyed or hidden."""
        answer = self.gui.request("wait_gone", hwnd=self.hwnd, timeout=int(timeout * 1000),
                                  check=False)
        if not answer["ok"]:
            raise GuiError("%r is still up after %s s\n%s" % (self, timeout, self.describe()))

    def wait_owned(self, cls="#32770", exclude=(), timeout=WAIT_LIMIT):
        """A window owned by this one (a message box or prompt), when it shows."""
        return self.gui.wait_window(pid=self.pid, cls=cls, owner=self, exclude=exclude,
                                    timeout=timeout)

    # --- the screen -----------------------------------------------------------

    def screenshot(self, path):
        return self.gui.screenshot(path, window=self)

    def pixel(self, x, y):
        """The colour at client point (x, y)."""
        left, top = self.client[:2]
        return self.gui.pixel(left + x, top + y)

    def describe(self):
        try:
            ctls = self.controls()
        except GuiError as e:
            return "%r (controls unavailable: %s)" % (self, e)
        i = self.info
        head = "window %#x %r class %s pid %d owner %#x rect %s%s%s" % (
            self.hwnd, i["text"], i["class"], i["pid"], i.get("owner") or 0, i["rect"],
            "" if i["enabled"] else " disabled",
            " defid %d" % i["defid"] if "defid" in i else "")
        return "\n".join([head] + ["    " + c.describe() for c in ctls])


class Control(Window):
    """A child window of a dialog or message box."""

    id = _field("id")
    text = _field("text")
    check = property(lambda self: self.info.get("check"))
    has_icon = property(lambda self: self.info.get("has_icon"))
    font = property(lambda self: self.info.get("font"))  # statics only

    def __repr__(self):
        return "<Control %d %s %r>" % (self.id, self.cls, self.text)

    def is_push_button(self):
        return self.cls == "Button" and (self.style & BS_TYPEMASK) in (BS_PUSHBUTTON,
                                                                       BS_DEFPUSHBUTTON)

    def is_default(self):
        return (self.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON

    def get_text(self):
        """The control's current text (WM_GETTEXT)."""
        return self.refresh().info["text"]

    def set_text(self, text):
        return self.gui.request("settext", hwnd=self.hwnd, text=text)

    def press(self, timeout=5, sync=True):
        """A click (posted BM_CLICK); GuiError when the button is hidden or disabled.
        Without `sync`, returns at once instead of waiting for the window's
        thread to take it (which a long command, such as a run, would delay)."""
        return self.gui.request("press", hwnd=self.hwnd, timeout=int(timeout * 1000), sync=sync)

    def icon(self):
        return self.gui.request("icon", hwnd=self.hwnd)["icon"]

    def describe(self):
        i = self.info
        flags = []
        if not i["visible"]:
            flags.append("hidden")
        if not i["enabled"]:
            flags.append("disabled")
        if i.get("has_icon"):
            flags.append("icon")
        if i.get("check"):
            flags.append("checked")
        if i.get("focused"):
            flags.append("focus")
        return "[%d] %s %r%s" % (i["id"], i["class"], i["text"],
                                 " (" + ", ".join(flags) + ")" if flags else "")
