"""capsel-stub.exe during a run: the abort question that a click or a key on
the dialog brings up, with both answers; the progress meter, shown from the
start when the archive ends at 512 KiB or beyond and never for a small image,
painted in the selection colours split where its position puts it; the status
line back with the count after a run that showed the meter."""
import os
import time
import zipfile

import pytest

from gui import COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, IDNO
from images import build_image, make_image
from image_record import REC_TOTAL, edit_image, put32, record_at
from stub_ui import (ABORT_QUESTION, ID_CLOSE, ID_FOLDER, ID_METER, ID_STATUS, ID_UNZIP, TITLE,
                     every_file_unzipped, main_dialog, unzipped)
from test_driver import read_png
from wine_session import windows_path

BIG_FILES = ["big%d.bin" % i for i in range(3)]


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """An image of three 18 MiB entries of random bytes, stored: a run long
    enough to be interrupted. Returns (image, {name: bytes})."""
    work = tmp_path_factory.mktemp("big")
    files = {name: os.urandom(18 << 20) for name in BIG_FILES}
    return make_image(str(work), files, "big.exe", zipfile.ZIP_STORED), files


def meter_row(gui, dlg, y_from_bottom, shot):
    """The colours of one row of the meter's client area, from a screenshot."""
    left, top, right, bottom = dlg.control(id=ID_METER).client
    rows = read_png(gui.screenshot(shot))[2]
    return rows[bottom - 1 - y_from_bottom][left:right]


def split_of(row, done, rest):
    """Where a row of the meter turns from the done colour to the rest colour;
    AssertionError when it is not one clean split."""
    split = next((x for x, c in enumerate(row) if c != done), len(row))
    assert all(c == rest for c in row[split:]), "not one split: %r" % (row,)
    return split


# Each way to interrupt a run is aimed while the dialog is idle (what it needs
# of the dialog's controls is read then: reading them during the run waits for
# the run's polls) and returns the act itself, which only posts or sends input
# and does not wait for the stub to take it (the stub may be held).

def click_face(dlg):
    left, top, right, bottom = dlg.client
    return lambda: dlg.click(4, bottom - top - 4, sync=False)


def click_close_with_the_mouse(dlg):
    left, top, right, bottom = dlg.control(id=ID_CLOSE).rect
    return lambda: dlg.gui.mouse((left + right) // 2, (top + bottom) // 2)


VK_F4 = 0x73


def alt_f4(dlg):
    """Real key presses (the dialog is the foreground window); Alt goes down
    before the run, F4 during it."""
    gui = dlg.gui
    gui.key_input("alt")

    def act():
        gui.key_input(VK_F4)
        gui.key_input(VK_F4, up=True)
        gui.key_input("alt", up=True)
    return act


def move_the_mouse_across(dlg):
    left, top, right, bottom = dlg.rect

    def act():
        for x in range(left + 5, right, 40):
            dlg.gui.mouse(x, (top + bottom) // 2, action="move")
    return act


# (how the user interrupts the run, the answer to the abort question; None: no
# question comes)
ABORTS = [
    (click_face, "No"),
    (lambda dlg: lambda: dlg.key("escape", sync=False), "Yes"),
    (lambda dlg: lambda: dlg.click_title(sync=False), "Yes"),
    (click_close_with_the_mouse, "Yes"),
    (alt_f4, "No"),
    (lambda dlg: lambda: dlg.close(sync=False), "Yes"),
    (move_the_mouse_across, None),
]


@pytest.mark.parametrize("aim, answer", ABORTS,
                         ids=["click-no", "key-yes", "title-click-yes", "close-button-yes",
                              "alt-f4-no", "wm-close-yes", "mouse-move"])
def test_abort_question(aim, answer, big, gui, tmp_path):
    """The user acts in the middle of the run: the stub is held still as it
    creates the second file, the input is posted, and the run goes on. The
    dialog is not read between Unzip and the act: a run is served only
    between writes."""
    image, files = big
    out = tmp_path / "out"
    out.mkdir()
    app = gui.start(image, hold=BIG_FILES[1])
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    act = aim(dlg)
    dlg.control(id=ID_UNZIP).press(sync=False)
    assert app.wait_held().endswith(BIG_FILES[1])
    assert (out / BIG_FILES[0]).read_bytes() == files[BIG_FILES[0]]
    act()
    app.release()
    if answer is not None:
        ask = dlg.wait_owned()
        assert (ask.title, ask.text(), ask.icon(), ask.buttons()) == (TITLE, ABORT_QUESTION,
                                                                     "question", ["Yes", "No"])
        assert [c.id for c in ask.controls() if c.cls == "Button" and c.is_default()] == [IDNO]
        # The run waits behind the question, in view; its meter shows how far it got.
        assert dlg.refresh().visible
        assert dlg.control(id=ID_METER).visible and not dlg.control(id=ID_STATUS).visible
        done, rest = gui.sys_color(COLOR_HIGHLIGHT), gui.sys_color(COLOR_HIGHLIGHTTEXT)
        split_of(meter_row(gui, dlg, 0, str(tmp_path / "question.png")), done, rest)
        ask.press(answer)
    if answer != "Yes":
        every_file_unzipped(app, dlg, out, files, timeout=60)
        return
    assert app.wait_exit() == 2
    written = sorted(p.name for p in out.iterdir())
    assert written and written == BIG_FILES[:len(written)]
    last = written[-1]
    kept = (out / last).read_bytes()
    assert len(kept) < len(files[last]) and files[last].startswith(kept), "not a cut-off copy"


SMALL_FILES = ["part%d.bin" % i for i in range(4)]


@pytest.fixture(scope="module")
def parts(tmp_path_factory):
    """Four entries of a few chunks each, stored: every write of a run is
    within the 10 ms in which the abort poll does not serve the queue again."""
    work = tmp_path_factory.mktemp("parts")
    files = {name: os.urandom(5000 + 3000 * i) for i, name in enumerate(SMALL_FILES)}
    return make_image(str(work), files, "parts.exe", zipfile.ZIP_STORED), files


# Input that comes at every point of a run where the stub can stand: as it
# creates each file (before that file's writes), and as it sets each file's
# time (after its last write, and after the last poll of the run for the last
# file). The question comes every time; each way of asking is used at every
# point over the cases.
MOMENTS = [(where, k) for k in range(len(SMALL_FILES)) for where in ("create", "time")]
ACTS = [lambda dlg: lambda: dlg.key("escape", sync=False), click_face,
        lambda dlg: lambda: dlg.close(sync=False), lambda dlg: lambda: dlg.click_title(sync=False)]


@pytest.mark.parametrize("where, k", MOMENTS, ids=["%s-%d" % m for m in MOMENTS])
def test_input_during_a_run_is_never_lost(where, k, parts, gui, tmp_path):
    image, files = parts
    out = tmp_path / "out"
    out.mkdir()
    if where == "create":
        app = gui.start(image, hold=SMALL_FILES[k])
    else:
        app = gui.start(image, hold_call="SetFileTime", hold_count=k + 1)
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    act = ACTS[(MOMENTS.index((where, k))) % len(ACTS)](dlg)
    dlg.control(id=ID_UNZIP).press(sync=False)
    app.wait_held()
    # The stub stands where the case says: the files before it whole, the
    # file whose time is set whole too, the file being created not there yet.
    done = SMALL_FILES[:k + 1] if where == "time" else SMALL_FILES[:k]
    assert sorted(os.listdir(out)) == done
    assert all((out / name).read_bytes() == files[name] for name in done)
    act()
    app.release()
    ask = dlg.wait_owned(timeout=30)
    assert ask.text() == ABORT_QUESTION, ask.describe()
    # No: the run goes on to its end, every file whole.
    ask.press("No")
    every_file_unzipped(app, dlg, out, files, exclude=[ask])


def test_yes_after_the_last_write_ends_the_run_as_aborted(parts, gui, tmp_path):
    """The question that the end of the run asks is answered as any other:
    Yes ends the run as aborted, with what was written kept."""
    image, files = parts
    out = tmp_path / "out"
    out.mkdir()
    app = gui.start(image, hold_call="SetFileTime", hold_count=len(files))
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    dlg.control(id=ID_UNZIP).press(sync=False)
    app.wait_held()
    dlg.key("escape", sync=False)
    app.release()
    dlg.wait_owned(timeout=30).press("Yes")
    assert app.wait_exit() == 2
    for name, data in files.items():
        assert (out / name).read_bytes() == data, name


def paused_at_overwrite_question(gui, image, tmp_path, existing):
    """Starts a run into a folder that holds `existing`; returns (app, dialog,
    the question)."""
    out = tmp_path / "out"
    out.mkdir()
    (out / existing).write_bytes(b"old")
    app = gui.start(image, cwd=str(tmp_path))
    dlg = main_dialog(app)
    # A short relative folder keeps the question small, clear of the meter.
    dlg.set_item_text(ID_FOLDER, "out")
    dlg.press("Unzip")
    return app, dlg, dlg.wait_owned()


def finish_after_question(app, dlg, ask, count):
    """Yes to the question; the count shows in a box and in the status line,
    where the meter was; then Close."""
    ask.press("Yes")
    box = dlg.wait_owned(exclude=[ask])
    assert box.text() == unzipped(count)
    status = dlg.control(id=ID_STATUS)
    assert status.visible and status.text == unzipped(count)
    assert not dlg.control(id=ID_METER).visible
    box.press("OK")
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0


def test_meter_painting(gui, tmp_path):
    """The archive ends beyond 512 KiB: the meter shows from the start. Paused
    at the overwrite question after 768 of 1024 KiB, it is 75 % done: that part
    in the selection colour, the rest in the selection-text colour, and the
    name drawn across the done part in the inverse colour."""
    files = {"first.bin": os.urandom(768 << 10), "second.bin": os.urandom(256 << 10)}
    image = make_image(str(tmp_path), files, "meter.exe", zipfile.ZIP_STORED)
    app, dlg, ask = paused_at_overwrite_question(gui, image, tmp_path, "second.bin")
    assert dlg.control(id=ID_METER).visible and not dlg.control(id=ID_STATUS).visible
    done, rest = gui.sys_color(COLOR_HIGHLIGHT), gui.sys_color(COLOR_HIGHLIGHTTEXT)
    assert done != rest
    left, top, right, bottom = dlg.control(id=ID_METER).client
    width = right - left
    rows = read_png(gui.screenshot(str(tmp_path / "meter.png")))[2][top:bottom]
    rows = [row[left:right] for row in rows]
    assert split_of(rows[-1], done, rest) == width * 75 // 100
    assert all(c == rest for row in rows for c in row[width * 75 // 100:])
    assert any(c != done for row in rows for c in row[:width // 2]), "no text on the bar"
    finish_after_question(app, dlg, ask, 2)


def test_no_meter_for_a_small_image(gui, tmp_path):
    """A small image never shows the meter, also not while the overwrite
    question holds the run longer than the meter's delay."""
    image = make_image(str(tmp_path), {"a.txt": b"a", "b.txt": b"b" * 5000}, "small.exe",
                       zipfile.ZIP_STORED)
    app, dlg, ask = paused_at_overwrite_question(gui, image, tmp_path, "b.txt")
    time.sleep(1.2)  # two ticks of the meter's timer go by while the question is up
    assert not dlg.control(id=ID_METER).visible and dlg.control(id=ID_STATUS).visible
    # The status line names the entry unzipped last.
    assert dlg.item_text(ID_STATUS) == "Unzipping a.txt"
    finish_after_question(app, dlg, ask, 2)


def test_the_meter_shows_late_when_a_small_image_is_slow(gui, tmp_path):
    """400 MiB of zeros deflate to less than 512 KiB: the meter waits for its
    timer. Its ticks are ignored while the overwrite question holds the run;
    at the first tick after it, the run is far from a third done and the meter
    replaces the status line. The record's total is raised to 4 GiB, so that
    the run is far from a third done at any tick. The stub is held still as it
    starts the replacement file until a tick is due, so that the tick comes
    while the run goes on however fast it is, and again at the entry after,
    where the meter is looked at and clicked."""
    zip_path = str(tmp_path / "zeros.zip")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("zeros.bin", "w") as f:
            for _ in range(400):
                f.write(bytes(1 << 20))
        z.writestr("after.txt", b"after")
    image = build_image(zip_path, str(tmp_path / "zeros.exe"))
    assert os.path.getsize(image) < 0x80000
    edit_image(image, lambda data: put32(data, record_at(data) + REC_TOTAL, 0xFFFFFFFF))
    out = tmp_path / "out"
    out.mkdir()
    (out / "zeros.bin").write_bytes(b"old")
    app = gui.start(image, cwd=str(tmp_path), hold="~capsel0.tmp")
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, "out")
    dlg.press("Unzip")
    ask = dlg.wait_owned()
    time.sleep(1.2)  # two ticks go by while the question is up
    assert not dlg.control(id=ID_METER).visible and dlg.control(id=ID_STATUS).visible
    meter, status, click = dlg.control(id=ID_METER), dlg.control(id=ID_STATUS), click_face(dlg)
    ask.press("Yes", sync=False)
    app.wait_held()
    time.sleep(0.6)  # the next tick comes due (the timer's period is 500 ms)
    app.release(hold="after.txt")
    app.wait_held()
    assert meter.refresh().visible and not status.refresh().visible
    click()
    app.release()
    abort = dlg.wait_owned(exclude=[ask])
    assert abort.text() == ABORT_QUESTION
    abort.press("Yes")
    assert app.wait_exit() == 2
