"""The GUI driver itself, on a tiny fixture program with message boxes and a
dialog: finding windows, reading texts and icons, pressing, typing, keys,
screenshots and pixels, exit codes, killing."""
import struct
import zlib

import pytest

from gui import COLOR_BTNFACE, COLOR_HIGHLIGHT, GuiError, IDCANCEL, IDNO, IDOK, IDRETRY
from images import DRIVER_FIXTURE

MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNO = 0x0, 0x1, 0x2, 0x4
MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK = 0x10, 0x20, 0x30, 0x40

# (flags, buttons shown, stock icon, how the box is answered, exit code)
BOXES = [
    (MB_OK | MB_ICONHAND, ["OK"], "error", ("press", "OK"), IDOK),
    (MB_YESNO | MB_ICONQUESTION, ["Yes", "No"], "question", ("press", "No"), IDNO),
    (MB_OKCANCEL | MB_ICONEXCLAMATION, ["OK", "Cancel"], "warning", ("key", "escape"), IDCANCEL),
    (MB_ABORTRETRYIGNORE | MB_ICONASTERISK, ["Abort", "Retry", "Ignore"], "information",
     ("press", IDRETRY), IDRETRY),
    (MB_OK, ["OK"], None, ("key", "enter"), IDOK),
    (MB_OKCANCEL, ["OK", "Cancel"], None, ("close_box", None), IDCANCEL),
]


@pytest.mark.parametrize("flags, buttons, icon, answer, code", BOXES,
                         ids=["error-ok", "question-yes-no", "warning-escape",
                              "information-retry", "no-icon-enter", "close-box"])
def test_message_box(gui, flags, buttons, icon, answer, code):
    app = gui.start(DRIVER_FIXTURE, ["box", str(flags), "Line one\nline two"])
    box = app.wait_window(cls="#32770")
    assert box.title == "Fixture"
    assert box.owner == 0
    assert box.text() == "Line one\nline two"
    assert box.buttons() == buttons
    assert box.icon() == icon
    action, arg = answer
    getattr(box, action)(*([] if arg is None else [arg]))
    assert app.wait_exit() == code


def test_dialog_edit_check_box_and_owned_boxes(gui, tmp_path):
    app = gui.start(DRIVER_FIXTURE, ["dialog"])
    dlg = app.wait_window(title="Fixture dialog")
    assert dlg.default_id() == IDOK
    assert dlg.control(id=IDOK).is_default()
    assert dlg.buttons() == ["OK", "Cancel", "Ask"]
    assert [c.id for c in dlg.controls() if c.focused] == [10]

    # Typed characters go to the focused edit once each; WM_SETTEXT replaces.
    dlg.type("abc")
    assert dlg.item_text(10) == "abc"
    dlg.set_item_text(10, "Grüße, 日本")
    assert dlg.item_text(10) == "Grüße, 日本"
    dlg.set_item_text(10, "typed")

    dlg.press("&Check me")
    assert dlg.control(id=11).check == 1

    # A box owned by the dialog, found by its owner; its answer lands in the dialog.
    dlg.press("Ask")
    ask = dlg.wait_owned()
    assert (ask.text(), ask.icon(), ask.buttons()) == ("Do you agree?", "question",
                                                       ["Yes", "No"])
    ask.press("Yes")
    ask.wait_gone()
    gui.wait_until(lambda: dlg.item_text(13) == "agreed", what="the answer in static 13")

    # Enter reaches the default button.
    dlg.key("enter")
    done = dlg.wait_owned()
    assert done.text() == "You typed: typed"
    assert done.icon() == "information"
    done.press("OK")
    assert app.wait_exit() == 11


def test_disabled_and_hidden_buttons_cannot_be_pressed(gui):
    app = gui.start(DRIVER_FIXTURE, ["dialog"])
    dlg = app.wait_window(title="Fixture dialog")
    edit = dlg.control(id=10)
    with pytest.raises(GuiError, match="no control"):
        dlg.press("Unzip")
    gui.request("command", hwnd=dlg.hwnd, id=IDCANCEL)
    assert app.wait_exit() == IDCANCEL
    with pytest.raises(GuiError, match="no such window"):
        edit.press()


def face_point(dlg):
    """A point of the dialog's face, below and left of every control."""
    return 3, dlg.client[3] - dlg.client[1] - 3


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG file."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert depth == 8 and colour in (2, 6), (depth, colour)
    step = 3 if colour == 2 else 4
    raw, rows, prev = zlib.decompress(idat), [], bytearray(width * step)
    stride = width * step + 1
    for y in range(height):
        kind, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
        for i in range(len(line)):
            a = line[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def test_screenshot_and_pixels(gui, tmp_path):
    app = gui.start(DRIVER_FIXTURE, ["dialog"])
    dlg = app.wait_window(title="Fixture dialog")
    face = gui.sys_color(COLOR_BTNFACE)
    assert face != gui.sys_color(COLOR_HIGHLIGHT)
    x, y = face_point(dlg)
    assert dlg.pixel(x, y) == face

    shot = dlg.screenshot(str(tmp_path / "dialog.png"))
    width, height, rows = read_png(shot)
    left, top, right, bottom = dlg.rect
    assert (width, height) == (right - left, bottom - top)
    cx, cy = dlg.client[0] - left + x, dlg.client[1] - top + y
    assert rows[cy][cx] == face

    whole = gui.screenshot(str(tmp_path / "screen.png"))
    assert read_png(whole)[:2] == gui.screen_size()
    dlg.close_box()
    assert app.wait_exit() == IDCANCEL


def test_kill_and_process_list(gui):
    app = gui.start(DRIVER_FIXTURE, ["dialog"])
    app.wait_window(title="Fixture dialog")
    assert [p["exe"].lower() for p in gui.processes(under=app.pid)] == ["driver-fixture.exe"]
    assert app.running()
    assert app.kill()
    assert app.wait_exit() == 1
    assert app.windows() == []


def test_wait_failures_say_what_was_up(gui):
    app = gui.start(DRIVER_FIXTURE, ["box", "0", "Still here"])
    app.wait_window(cls="#32770")
    with pytest.raises(GuiError, match=r"(?s)no window.*'Still here'"):
        app.wait_window(title="Never shown", timeout=0.3)
    with pytest.raises(GuiError, match=r"(?s)still runs.*'Still here'"):
        app.wait_exit(timeout=0.3)


def test_environment_folder_and_output_of_started_programs(gui, tmp_path):
    out = tmp_path / "out.txt"
    app = gui.start("C:\\windows\\system32\\cmd.exe", ["/c", "echo %CAPSEL_PROBE%& cd"],
                    cwd=str(tmp_path), env={"CAPSEL_PROBE": "probe value"}, stdout=str(out))
    assert app.wait_exit() == 0
    lines = out.read_bytes().decode("latin-1").split("\r\n")
    assert lines[0] == "probe value"
    assert lines[1].lower() == ("Z:" + str(tmp_path).replace("/", "\\")).lower()


def test_shift_held_with_real_input(gui):
    try:
        assert gui.shift(down=True)
    finally:
        assert not gui.shift(down=False)


DRIVE_REMOVABLE, DRIVE_NO_ROOT_DIR = 2, 1


def test_a_running_program_sees_a_new_disk_label(gui, drive_a, tmp_path):
    for number in (1, 2):
        disk = tmp_path / ("disk%d" % number)
        disk.mkdir()
        drive_a.insert(disk, "PKBACK# %03d" % number)
        assert gui.volume("A:\\") == (DRIVE_REMOVABLE, "PKBACK# %03d" % number)
    gui.unmount("a")
    assert gui.volume("A:\\")[0] == DRIVE_NO_ROOT_DIR


# (what the user does to a window whose program polls its queue, exit code)
POLLED_INPUT = [
    (lambda dlg: dlg.click(*face_point(dlg)), 1),
    (lambda dlg: dlg.click(*face_point(dlg), real=True), 1),
    (lambda dlg: dlg.click_title(), 2),
    (lambda dlg: dlg.click_title(real=True), 2),
    (lambda dlg: dlg.key("escape"), 3),
]


@pytest.mark.parametrize("act, code", POLLED_INPUT,
                         ids=["posted click", "real click", "posted title click",
                              "real title click", "key"])
def test_input_seen_by_a_polling_loop(gui, act, code):
    app = gui.start(DRIVER_FIXTURE, ["poll"])
    dlg = app.wait_window(title="Fixture dialog")
    act(dlg)
    ask = dlg.wait_owned()
    assert ask.text() == "Stop polling?"
    ask.press("No")
    ask.wait_gone()
    assert app.running()
    act(dlg)
    dlg.wait_owned().press("Yes")
    assert app.wait_exit() == code


def test_programs_of_a_driver_with_another_code_page(extra_gui):
    """A driver started with LC_ALL=ja_JP.UTF-8 runs in code page 932, and so do
    the programs it starts: Japanese text survives their ANSI calls."""
    gui = extra_gui({"LC_ALL": "ja_JP.UTF-8"})
    assert gui.acp == 932
    app = gui.start(DRIVER_FIXTURE, ["box", "0", "日本語のテキスト"])
    box = app.wait_window(cls="#32770")
    assert box.text() == "日本語のテキスト"
    box.press("OK")
    assert app.wait_exit() == IDOK


@pytest.mark.parametrize("real", [False, True], ids=["posted", "real"])
def test_a_title_bar_click_leaves_a_dialog_in_place_and_responsive(gui, real):
    app = gui.start(DRIVER_FIXTURE, ["dialog"])
    dlg = app.wait_window(title="Fixture dialog")
    where = dlg.rect
    dlg.click_title(real=real)
    dlg.gui.mouse(5, 5, action="move")
    assert dlg.refresh().rect == where
    dlg.command(IDCANCEL)
    assert app.wait_exit() == IDCANCEL


def test_a_window_that_closes_while_it_is_read_is_reported_gone(gui):
    """A window destroyed between the listing and the reading of its fields
    is described with zeros and no id; what reads it gets a GuiError that
    says so, never a KeyError. Once closed, asking for its controls fails
    the same way."""
    from gui import Control
    half = Control(gui, {"hwnd": 0x1234, "class": "Static", "text": "", "visible": False})
    for field in ("id", "style", "enabled", "rect"):
        with pytest.raises(GuiError, match="closed while it was read"):
            getattr(half, field)
    app = gui.start(DRIVER_FIXTURE, ["dialog"])
    dlg = app.wait_window(title="Fixture dialog")
    edit = dlg.control(id=10)
    dlg.press("Cancel")
    app.wait_exit()
    with pytest.raises(GuiError, match="no such window"):
        dlg.controls()
    with pytest.raises(GuiError, match="no such window"):
        edit.refresh()
