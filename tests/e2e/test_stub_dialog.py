"""capsel-stub.exe's main dialog as a user meets it: what it shows when it
opens (title, intro line, default folder, buttons and check boxes), and what
Unzip does: the refused folders, the count, the overwrite question with its
three answers, a fatal error in the middle of the archive, Enter afterwards;
and the unattended runs of AUTO and NOAUTO, from the image and from the
command line."""
import os
import zipfile
import zlib

import pytest

from images import build_image, make_image, write_zip
from stub_ui import (ID_BROWSE, ID_CLOSE, ID_FOLDER, ID_HIDDEN, ID_INTRO, ID_METER, ID_OVERWRITE,
                     ID_STATUS, ID_UNZIP, NO_FOLDER, TITLE, UNSUPPORTED_FOLDER, main_dialog,
                     unzipped)
from wine_session import windows_path
from zip_makers import compare_tree, make_tree, python_zip

FILES = {"a.txt": b"new first entry", "sub/b.txt": b"second entry " * 400}


def intro(name):
    return "To unzip all files in %s to the specified folder press the Unzip button." % name


# (file name of the image, builder options, window title, name in the intro
# line, overwrite check box). The intro line names the file up to 24
# characters; the title always carries it whole, unless the caption replaces it.
OPENINGS = [
    ("twenty-four-chars-ab.exe", {}, TITLE + " - twenty-four-chars-ab.exe",
     "twenty-four-chars-ab.exe", 0),
    ("twenty-five-chars-abc.exe", {"overwrite": True}, TITLE + " - twenty-five-chars-abc.exe",
     "this self-extractor file", 1),
    ("setup.exe", {"caption_title": True, "caption": "Sample Setup 2.0"}, "Sample Setup 2.0",
     "setup.exe", 0),
    ("setup.exe", {"caption_title": True}, "Setup", "setup.exe", 0),
]


@pytest.mark.parametrize("name, options, title, named, overwrite", OPENINGS,
                         ids=["24-chars", "25-chars-overwrite", "caption-title", "empty-caption"])
def test_the_dialog_opens(name, options, title, named, overwrite, gui, tmp_path):
    image = make_image(str(tmp_path), FILES, name, zipfile.ZIP_STORED, folder="C:\\Sample",
                       **options)
    app = gui.start(image)
    dlg = main_dialog(app)
    assert dlg.title == title
    assert dlg.item_text(ID_INTRO) == intro(named)
    assert dlg.control(id=ID_OVERWRITE).check == overwrite
    controls = {c.id: c for c in dlg.controls()}
    assert controls[ID_BROWSE].visible
    assert not controls[ID_HIDDEN].visible
    assert not controls[ID_METER].visible
    assert controls[ID_STATUS].visible and controls[ID_STATUS].text == ""
    assert controls[ID_FOLDER].focused and controls[ID_FOLDER].text == "C:\\Sample"
    assert dlg.default_id() == ID_UNZIP
    width, height = gui.screen_size()
    left, top, right, bottom = dlg.rect
    assert (left, top) == ((width + left - right) // 2, (height + top - bottom) // 2)
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0


HERE = object()  # the folder that holds the image

# (folder in the text block, TMP and TEMP as the program sees them, what the
# folder field shows)
DEFAULT_FOLDERS = [
    ("D:\\Given Folder", {"TMP": "C:\\tmp-a", "TEMP": "C:\\temp-b"}, "D:\\Given Folder"),
    (".", {}, HERE),
    ("", {"TMP": "C:\\tmp-a", "TEMP": "C:\\temp-b"}, "C:\\tmp-a"),
    ("", {"TMP": None, "TEMP": "C:\\temp-b"}, "C:\\temp-b"),
    ("", {"TMP": None, "TEMP": None}, "C:\\windows\\TEMP"),
]


@pytest.mark.parametrize("folder, env, shown", DEFAULT_FOLDERS,
                         ids=["text-block", "dot", "tmp", "temp", "windows-temp"])
def test_default_folder(folder, env, shown, gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED, folder=folder)
    app = gui.start(image, env=env)
    dlg = main_dialog(app)
    want = windows_path(str(tmp_path)) if shown is HERE else shown
    assert dlg.item_text(ID_FOLDER).lower() == want.lower()
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0


def unzip(dlg, folder):
    """Types the folder into the field and presses Unzip."""
    dlg.set_item_text(ID_FOLDER, folder)
    dlg.press("Unzip")


def expect_idle_after_unzip(dlg):
    """Unzip usable again; Close has become the default button for good."""
    unzip_button = dlg.control(id=ID_UNZIP)
    assert unzip_button.enabled and not unzip_button.is_default()
    assert dlg.control(id=ID_CLOSE).is_default() and dlg.default_id() == ID_CLOSE


def enter_closes(dlg, app):
    dlg.key("enter")
    assert app.wait_exit() == 0


@pytest.fixture
def small_image(tmp_path):
    return make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED, folder="C:\\Sample")


def test_an_empty_folder_is_refused(small_image, gui):
    app = gui.start(small_image)
    dlg = main_dialog(app)
    unzip(dlg, "")
    box = dlg.wait_owned()
    assert (box.title, box.text(), box.icon(), box.buttons()) == (TITLE, NO_FOLDER, "error",
                                                                 ["OK"])
    box.press("OK")
    box.wait_gone()
    expect_idle_after_unzip(dlg)
    enter_closes(dlg, app)


def test_a_folder_with_a_backslash_trail_byte_is_refused(small_image, extra_gui, tmp_path):
    """Under code page 932 the second byte of a double-byte character can be
    0x5C, the backslash: such a folder is refused and nothing is written."""
    gui = extra_gui({"LC_ALL": "ja_JP.UTF-8"})
    if gui.acp != 932:
        pytest.skip("Wine gave code page %d for LC_ALL=ja_JP.UTF-8, not 932" % gui.acp)
    assert "表".encode("cp932")[1:] == b"\\"
    before = sorted(os.listdir(str(tmp_path)))
    app = gui.start(small_image)
    dlg = main_dialog(app)
    unzip(dlg, windows_path(str(tmp_path)) + "\\表")
    box = dlg.wait_owned()
    assert (box.text(), box.icon(), box.buttons()) == (UNSUPPORTED_FOLDER, "error", ["OK"])
    box.press("OK")
    box.wait_gone()
    expect_idle_after_unzip(dlg)
    assert sorted(os.listdir(str(tmp_path))) == before, "something was written"
    enter_closes(dlg, app)


def test_a_completed_run_shows_the_count(gui, tmp_path):
    """Every file of a tree comes back with its time; the count shows in a box
    owned by the dialog and stays in the status line; Enter then closes."""
    tree = str(tmp_path / "tree")
    files = make_tree(tree)
    zip_path = str(tmp_path / "tree.zip")
    python_zip(tree, zip_path, zipfile.ZIP_DEFLATED, False)
    image = build_image(zip_path, str(tmp_path / "tree.exe"))
    out = tmp_path / "out"
    app = gui.start(image)
    dlg = main_dialog(app)
    unzip(dlg, windows_path(str(out)))
    box = dlg.wait_owned()
    assert (box.title, box.text(), box.icon(), box.buttons()) == (TITLE, unzipped(len(files)),
                                                                 None, ["OK"])
    status = dlg.control(id=ID_STATUS)
    assert status.visible and status.text == unzipped(len(files))
    assert not dlg.control(id=ID_METER).visible
    box.press("OK")
    box.wait_gone()
    assert compare_tree(files, tree, str(out)) == []
    expect_idle_after_unzip(dlg)
    enter_closes(dlg, app)


# (answer to the overwrite question, what a.txt holds afterwards, the count,
# or the exit code of a run the answer ended)
OVERWRITES = [
    ("Yes", FILES["a.txt"], unzipped(2)),
    ("No", b"old", unzipped(1)),
    ("Cancel", b"old", 1),
]


@pytest.mark.parametrize("answer, content, outcome", OVERWRITES, ids=["yes", "no", "cancel"])
def test_overwrite_question(answer, content, outcome, small_image, existing, gui):
    app = gui.start(small_image)
    dlg = main_dialog(app)
    assert dlg.control(id=ID_OVERWRITE).check == 0
    unzip(dlg, windows_path(str(existing)))
    ask = dlg.wait_owned()
    text = "File %s\\a.txt already exists.  Overwrite file?" % windows_path(str(existing))
    assert (ask.title, ask.text(), ask.icon(), ask.buttons()) == (TITLE, text, None,
                                                                 ["Yes", "No", "Cancel"])
    ask.press(answer)
    if isinstance(outcome, int):
        assert app.wait_exit() == outcome
        assert not (existing / "sub").exists(), "the run went on after Cancel"
    else:
        done = dlg.wait_owned(exclude=[ask])
        assert done.text() == outcome
        done.press("OK")
        assert (existing / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]
        enter_closes(dlg, app)
    assert (existing / "a.txt").read_bytes() == content


def test_the_check_box_overwrites_without_asking(small_image, existing, gui):
    app = gui.start(small_image)
    dlg = main_dialog(app)
    dlg.press(ID_OVERWRITE)
    unzip(dlg, windows_path(str(existing)))
    done = dlg.wait_owned()
    assert done.text() == unzipped(2)
    done.press("OK")
    assert (existing / "a.txt").read_bytes() == FILES["a.txt"]
    enter_closes(dlg, app)


def test_a_bad_crc_ends_the_run_and_keeps_what_was_written(gui, tmp_path):
    """The second entry's data has one byte changed: its error box is owned by
    the dialog, then the dialog ends with exit code 2; the first file and the
    damaged one as written stay."""
    good = b"the second entry, stored " * 300
    zip_path = write_zip(str(tmp_path / "damaged.zip"), {"ok.txt": b"fine", "damaged.txt": good},
                         zipfile.ZIP_STORED)
    data = bytearray(open(zip_path, "rb").read())
    info = zipfile.ZipFile(zip_path).getinfo("damaged.txt")
    at = info.header_offset + 30 + len("damaged.txt") + len(good) // 2
    data[at] ^= 0x55
    bad = bytes(data[at - len(good) // 2:at - len(good) // 2 + len(good)])
    (tmp_path / "damaged.zip").write_bytes(bytes(data))
    image = build_image(zip_path, str(tmp_path / "damaged.exe"))
    out = tmp_path / "out"
    app = gui.start(image)
    dlg = main_dialog(app)
    unzip(dlg, windows_path(str(out)))
    box = dlg.wait_owned()
    text = ("ZIP damaged: file %s\\damaged.txt: Bad CRC %08x (should be %08x).  Possible cause: "
            "file transfer error." % (windows_path(str(out)), zlib.crc32(bad), zlib.crc32(good)))
    assert (box.title, box.text(), box.icon(), box.buttons()) == (TITLE, text, "error", ["OK"])
    box.press("OK")
    assert app.wait_exit() == 2
    assert (out / "ok.txt").read_bytes() == b"fine"
    assert (out / "damaged.txt").read_bytes() == bad
