"""capsel-stub.exe at 96, 120 and 144 dots per inch (Wine's LogPixels, read by
each new process): the dialogs grow with their font. At each setting, in the
main dialog, in the password prompt and in the meter during a run: every
visible control lies inside the window's client area and its text fits into
it, and the meter's text is drawn whole at the size its font has at that
setting. (Wine 8 scales programs with and without a DPI-aware manifest alike;
the manifest's part is checked in test_stub_resources.) The image proposes
C:\\Sample, the prefix's own folder, so that the screenshots left in
build/e2e-dpi (the README's docs/screenshots) show no path of this machine."""
import os
import random
import shutil

import pytest

from gui import IDOK
from images import ROOT, build_image, run
from stub_ui import ID_FOLDER, ID_METER, main_dialog
from test_driver import read_png

SHOTS = os.path.join(ROOT, "build", "e2e-dpi")
DIALOG_FONT = "MS Sans Serif"  # 8 points, from the templates
METER_POINTS, SHIFTJIS_CHARSET = 6, 128
ID_PASSWORD = 402
BS_TYPEMASK, BS_CHECKBOX, BS_AUTOCHECKBOX = 0x0F, 0x02, 0x03

pytestmark = pytest.mark.skipif(not shutil.which("zip"), reason="zip is not installed")


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    """setup.exe: a stored entry large enough for the meter, readme.txt (which
    the destination already holds, so that a question holds the run with the
    meter up) and an encrypted entry (the password prompt)."""
    work = str(tmp_path_factory.mktemp("dpi"))
    entries = [("data.bin", random.Random(5).randbytes(600 << 10), None),
               ("readme.txt", b"read me\r\n", None), ("secret.txt", b"secret\r\n", "pw")]
    zip_path = os.path.join(work, "setup.zip")
    for name, data, password in entries:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        run(["zip", "-q", "-0"] + (["-P", password] if password else []) + [zip_path, name],
            cwd=work)
    return build_image(zip_path, os.path.join(work, "setup.exe"), "--folder", "C:\\Sample")


def dialog_font_height(dpi):
    """The LOGFONT height the dialog manager gives an 8-point template font."""
    return -((8 * dpi + 36) // 72)


def check_fits(gui, window, dpi):
    """Every visible control inside the client area, its text unclipped."""
    left, top, right, bottom = window.refresh().client
    height = dialog_font_height(dpi)
    for c in window.controls():
        if not c.visible:
            continue
        l, t, r, b = c.rect
        assert left <= l and top <= t and r <= right and b <= bottom, (
            "%r at %s lies outside the client area %s" % (c, c.rect, window.client))
        if not c.text or c.cls not in ("Static", "Button"):
            continue
        width, room = r - l, b - t
        if c.cls == "Static":
            # Statics wrap at words: the wrapped text must fit in height too.
            cx, cy, _ = gui.text_size(c.text, DIALOG_FONT, height, width=width)
            assert cx <= width and cy <= room, "%r needs %dx%d, has %dx%d" % (
                c, cx, cy, width, room)
            continue
        cx, cy, _ = gui.text_size(c.text, DIALOG_FONT, height)
        if c.style & BS_TYPEMASK in (BS_CHECKBOX, BS_AUTOCHECKBOX):
            # The box and its gap come before the text.
            cx += 12 * dpi // 96 + 1 + 4
        else:
            cx += 4  # the button's edges
        assert cx <= width and cy <= room, "%r needs %dx%d, has %dx%d" % (c, cx, cy, width, room)


def ink_box(rows, left, top, right, bottom):
    """(left, top, right, bottom) within the area of the pixels that differ
    from their column's most common colour (a meter's text), or None."""
    found = []
    for x in range(left, right):
        column = [rows[y][x] for y in range(top, bottom)]
        background = max(set(column), key=column.count)
        found += [(x - left, y) for y, colour in enumerate(column) if colour != background]
    if not found:
        return None
    xs, ys = [x for x, _ in found], [y for _, y in found]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def check_meter_text(gui, dlg, text, dpi, shot):
    """The meter's text in its 6-point font fits into its client area where
    the meter draws it (a quarter of the spare height down), and the text on
    the screen is that wide and not cut at any edge."""
    left, top, right, bottom = dlg.control(id=ID_METER).client
    width, height = right - left, bottom - top
    cx, cy, _ = gui.text_size(text, DIALOG_FONT, -(dpi * METER_POINTS // 72),
                              charset=SHIFTJIS_CHARSET)
    y = (height - cy) >> 2
    assert cx <= width and 0 <= y and y + cy <= height, (
        "%r needs %dx%d at y %d in a %dx%d meter" % (text, cx, cy, y, width, height))
    ink = ink_box(read_png(gui.screenshot(shot))[2], left, top, right, bottom)
    assert ink, "no text in the meter"
    ink_left, ink_top, ink_right, ink_bottom = ink
    assert 0 < ink_left and ink_right < width and 0 < ink_top and ink_bottom < height, (
        "the meter's text is cut: ink %s in a %dx%d meter" % (ink, width, height))
    assert cx * 0.8 <= ink_right - ink_left <= cx, (
        "the meter's text is %d pixels wide, not about %d" % (ink_right - ink_left, cx))


@pytest.mark.parametrize("dpi", [96, 120, 144])
def test_the_dialogs_fit_at_each_dpi(wine, extra_gui, registry, image, tmp_path, dpi):
    registry(r"HKCU\Control Panel\Desktop", "LogPixels", dpi, "REG_DWORD")
    gui = extra_gui({})  # a new driver and stub see the new setting
    assert gui.text_size("X", DIALOG_FONT, -8)[2] == dpi
    os.makedirs(SHOTS, exist_ok=True)
    out = os.path.join(wine.prefix, "drive_c", "Sample")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(out, "readme.txt"), "wb") as f:
        f.write(b"an older readme\r\n")

    app = gui.start(image)
    dlg = main_dialog(app)
    assert dlg.control(id=ID_FOLDER).text == "C:\\Sample"
    check_fits(gui, dlg, dpi)
    dlg.screenshot(os.path.join(SHOTS, "dpi-%d.png" % dpi))

    dlg.press(IDOK)
    prompt = dlg.wait_owned(timeout=60)
    check_fits(gui, prompt, dpi)
    gui.screenshot(os.path.join(SHOTS, "dpi-%d-password.png" % dpi), window=prompt)
    prompt.set_item_text(ID_PASSWORD, "pw")
    prompt.press(IDOK)

    question = dlg.wait_owned(exclude=(prompt,), timeout=60)
    assert "readme.txt" in question.text(), question.describe()
    assert dlg.control(id=ID_METER).visible
    meter, box = dlg.control(id=ID_METER).rect, question.rect
    assert box[3] <= meter[1] or meter[3] <= box[1], "the question covers the meter"
    check_meter_text(gui, dlg, "Unzipping readme.txt", dpi, str(tmp_path / "screen.png"))
    gui.screenshot(os.path.join(SHOTS, "dpi-%d-meter.png" % dpi), window=dlg)
    app.kill()
    shutil.rmtree(out, ignore_errors=True)
