"""The stub's "Run Capsel" under Wine: the archiver's open command comes from
HKEY_CLASSES_ROOT\\capsel\\shell\\open\\command and is started with the image's
own path in quotes in place of its arguments. A small program registered as
the archiver writes the command line it got to a file."""
import os
import shutil

import pytest

from gui import IDOK
from image_record import DiskFilesNamedExe, MultiDiskSet, patch_flags
from images import CMDLINE_RECORDER, make_image
from wine_session import windows_path

COMMAND_KEY = r"HKCR\capsel\shell\open\command"
ID_RUN_ARCHIVER, ID_FOLDER = 113, 106
NOT_FOUND = ("Capsel not found on your system.\n\nCapsel is a desktop archiver that opens, "
             "creates and extracts Zip files. Ask the person or the vendor who gave you this "
             "file where to obtain it.")


class Recorder:
    """The recorder copied to a folder of its own; `path` as Windows names it."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.unix = os.path.join(folder, "recorder.exe")
        shutil.copy(CMDLINE_RECORDER, self.unix)
        self.path = windows_path(self.unix)

    def started(self):
        return os.path.exists(self.unix + ".cmdline")

    def command_line(self, gui):
        gui.wait_until(self.started, what="the recorder's command line")
        return open(self.unix + ".cmdline", "rb").read().decode("latin-1")


@pytest.fixture
def recorder(tmp_path):
    return Recorder(str(tmp_path / "recorder"))


@pytest.fixture(scope="module")
def image(tmp_path_factory):
    """A plain image in a folder whose name holds a space."""
    work = tmp_path_factory.mktemp("archiver") / "with space"
    work.mkdir()
    return make_image(str(work), {"a.txt": b"a"})


def open_dialog(gui, image):
    app = gui.start(image)
    dlg = app.wait_window(cls="#32770")
    assert dlg.has_control(ID_FOLDER), "not the main dialog:\n" + dlg.describe()
    return app, dlg


def expect_stays_idle(app, dlg):
    """The dialog is still up, alone and usable."""
    dlg.sync()
    assert app.running()
    assert [w.hwnd for w in app.windows()] == [dlg.hwnd], "something more is up"
    assert dlg.control(id=IDOK).refresh().enabled


def expect_not_found(app, dlg):
    box = dlg.wait_owned()
    assert (box.title, box.text(), box.icon(), box.buttons()) == \
        ("Capsel Self-Extractor", NOT_FOUND, None, ["OK"])
    box.press("OK")
    box.wait_gone()
    expect_stays_idle(app, dlg)


def padded(head, length):
    """`head` followed by a space and arguments, `length` characters in all."""
    return (head + " /x").ljust(length, "y")


# (folder of the recorder, registry value and the program part of the command
# line, both made from the recorder's path). Everything after the first space
# outside double quotes is dropped; a value without a space is the program
# path alone.
STARTS = [
    ("program and %1", "recorder", lambda rec: rec + ' "%1"', lambda rec: rec),
    ("no space", "recorder", lambda rec: rec, lambda rec: rec),
    ("own arguments dropped", "recorder", lambda rec: rec + " -open %1 -extra", lambda rec: rec),
    ("exactly 260 characters", "recorder", lambda rec: padded(rec, 260), lambda rec: rec),
    ("quoted path with a space", "the recorder", lambda rec: '"%s" "%%1" -x' % rec,
     lambda rec: '"%s"' % rec),
]


@pytest.mark.parametrize("folder, value, program", [c[1:] for c in STARTS],
                         ids=[c[0] for c in STARTS])
def test_the_archiver_starts_with_the_image_path_and_the_dialog_ends(gui, registry, tmp_path,
                                                                    image, folder, value,
                                                                    program):
    recorder = Recorder(str(tmp_path / folder))
    registry(COMMAND_KEY, None, value(recorder.path))
    app, dlg = open_dialog(gui, image)
    dlg.press(ID_RUN_ARCHIVER)
    assert recorder.command_line(gui) == '%s "%s"' % (program(recorder.path),
                                                      windows_path(image))
    app.wait_exit()


# (how the archiver is missing: a registry value or None for none, Shift held)
NOT_FOUND_CASES = [
    ("no value", None, False),
    ("261 characters", lambda rec: padded(rec, 261), False),
    ("Shift held", lambda rec: rec + ' "%1"', True),
]


@pytest.mark.parametrize("value, shift", [c[1:] for c in NOT_FOUND_CASES],
                         ids=[c[0] for c in NOT_FOUND_CASES])
def test_archiver_not_found(gui, registry, recorder, image, value, shift):
    if value is not None:
        registry(COMMAND_KEY, None, value(recorder.path))
    app, dlg = open_dialog(gui, image)
    try:
        if shift:
            assert gui.shift(down=True)
            dlg.sync()
        dlg.press(ID_RUN_ARCHIVER)
        expect_not_found(app, dlg)
    finally:
        if shift:
            gui.shift(down=False)
    assert not recorder.started()


def test_a_program_that_cannot_start_leaves_the_dialog_silent(gui, registry, tmp_path, image):
    missing = windows_path(str(tmp_path / "missing" / "capsel.exe"))
    registry(COMMAND_KEY, None, missing + ' "%1"')
    app, dlg = open_dialog(gui, image)
    dlg.press(ID_RUN_ARCHIVER)
    expect_stays_idle(app, dlg)
    # It can be tried again.
    dlg.press(ID_RUN_ARCHIVER)
    expect_stays_idle(app, dlg)


# (flags of a multi-disk image on A:, the file name the archiver is given)
DISK_SETS = [
    (MultiDiskSet, "setup.zip"),
    (MultiDiskSet | DiskFilesNamedExe, "setup.exe"),
]


@pytest.mark.parametrize("flags, given", DISK_SETS, ids=["files named zip", "files named exe"])
def test_a_disk_set_gives_the_archiver_its_zip_file(gui, registry, recorder, drive_a, tmp_path,
                                                     flags, given):
    disk = tmp_path / "disk1"
    disk.mkdir()
    exe = make_image(str(disk), {"a.txt": b"a"})
    patch_flags(exe, set_flags=flags)
    drive_a.insert(disk, "PKBACK# 001")
    registry(COMMAND_KEY, None, recorder.path + ' "%1"')
    app, dlg = open_dialog(gui, "A:\\setup.exe")
    dlg.press(ID_RUN_ARCHIVER)
    assert recorder.command_line(gui) == '%s "A:\\%s"' % (recorder.path, given)
    app.wait_exit()


VK_C = 0x43


def tab_order(dlg, count=8):
    """The ids that Tab gives the focus to, starting from the folder field."""
    order = []
    for _ in range(count):
        dlg.key("tab")
        dlg.sync()
        order.append(next(c.id for c in dlg.controls() if c.focused))
    return order


def alt_c(dlg):
    """Real key presses of the button's mnemonic (the dialog is in front)."""
    gui = dlg.gui
    gui.key_input("alt")
    gui.key_input(VK_C)
    gui.key_input(VK_C, up=True)
    gui.key_input("alt", up=True)


# (builder options, whether "Run Capsel" is there and its mnemonic starts the
# archiver, the focus order of Tab from the folder field). The image without
# the option shows that the keys reach the button.
BUTTONS = [
    ("shown", {}, True, [115, 102, IDOK, ID_RUN_ARCHIVER, 2, 112, 104, ID_FOLDER]),
    ("hidden", {"no_archiver_button": True}, False, [115, 102, IDOK, 2, 112, 104, ID_FOLDER, 115]),
]


@pytest.mark.parametrize("options, shown, order", [c[1:] for c in BUTTONS],
                         ids=[c[0] for c in BUTTONS])
def test_no_archiver_button(gui, registry, recorder, tmp_path, options, shown, order):
    image = make_image(str(tmp_path), {"a.txt": b"a"}, **options)
    registry(COMMAND_KEY, None, recorder.path + ' "%1"')
    app, dlg = open_dialog(gui, image)
    button = dlg.control(id=ID_RUN_ARCHIVER)
    assert button.visible == shown
    assert tab_order(dlg) == order
    # "&Close" shares the letter: with the button hidden, Alt+C reaches Close.
    alt_c(dlg)
    if shown:
        recorder.command_line(gui)
    assert app.wait_exit() == 0
    assert recorder.started() == shown
