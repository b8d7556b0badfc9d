"""The stub's password prompt under Wine: when it shows, what it looks like,
what each way of leaving it does, how long a confirmed password is kept, and
what a wrong one leads to."""
import os
import re
import shutil
import zlib

import pytest

from gui import IDCANCEL, IDOK
from image_record import PasswordProtected, patch_flags, read_record
from images import build_image, run
from wine_session import windows_path
from zip_makers import (NON_ASCII_PASSWORD, PASSWORD_CODINGS, check_passing_password,
                        keyed_apart, wrong_password)

FIRST = b"not a secret\n"
SECRET = b"the secret text\n" * 300
LAST = b"plain again\n"
TITLE = "Capsel Self-Extractor - Password"
PROMPT_TEXT = "This self-extracting Zip file is password protected.\n\nPlease type the &password:"
ES_PASSWORD, ES_AUTOHSCROLL = 0x20, 0x80
WS_TABSTOP, WS_BORDER, WS_EX_CLIENTEDGE = 0x10000, 0x800000, 0x200
ID_STATIC, ID_EDIT, ID_FOLDER, ID_STATUS, ID_INTRO = 401, 402, 106, 109, 101
EM_POSFROMCHAR, EM_SETPASSWORDCHAR = 0xD6, 0xCC

pytestmark = pytest.mark.skipif(not shutil.which("zip"), reason="zip is not installed")


def zip_of(workdir, entries, name="secret.zip"):
    """A Zip file made by zip from [(name, bytes, password or None)], stored, in
    this order."""
    path = os.path.join(workdir, name)
    for entry, data, password in entries:
        with open(os.path.join(workdir, entry), "wb") as f:
            f.write(data)
        run(["zip", "-q", "-0"] + (["-P", password] if password else []) + [path, entry],
            cwd=workdir)
    return path


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    """Images by kind, each built once: "secret" (a plain entry, then one
    encrypted with "pw"), "secret-then-plain" (a plain entry after those),
    "flag-clear" (the first, with PasswordProtected cleared by hand)."""
    built = {}

    def image(kind):
        if kind in built:
            return built[kind]
        work = str(tmp_path_factory.mktemp(kind))
        entries = [("first.txt", FIRST, None), ("secret.txt", SECRET, "pw")]
        if kind == "secret-then-plain":
            entries.append(("last.txt", LAST, None))
        zip_path = zip_of(work, entries)
        exe = build_image(zip_path, os.path.join(work, "secret.exe"))
        assert read_record(exe)[2] & PasswordProtected
        if kind == "flag-clear":
            patch_flags(exe, clear_flags=PasswordProtected)
        built[kind] = exe
        return exe
    return image


def open_dialog(gui, image, out):
    """Starts the image; its main dialog with the folder field set to `out`."""
    app = gui.start(image)
    dlg = app.wait_window(cls="#32770")
    assert dlg.has_control(ID_FOLDER), "not the main dialog:\n" + dlg.describe()
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    return app, dlg


def press_unzip(dlg):
    """Presses Unzip; the window that the dialog then shows (prompt or box)."""
    dlg.press(IDOK)
    return dlg.wait_owned()


def answer_prompt(prompt, password):
    prompt.set_item_text(ID_EDIT, password)
    prompt.press("OK")


def expect_box(dlg, text, icon=None):
    box = dlg.wait_owned()
    assert box.title != TITLE, "the password prompt is up:\n" + box.describe()
    assert (box.text(), box.icon()) == (text, icon)
    box.press("OK")
    box.wait_gone()


def read(out, name):
    path = os.path.join(str(out), name)
    return open(path, "rb").read() if os.path.exists(path) else None


def test_the_prompt_as_its_template_gives_it(gui, images, tmp_path):
    app, dlg = open_dialog(gui, images("secret"), tmp_path / "out")
    prompt = press_unzip(dlg)
    assert prompt.title == TITLE
    assert prompt.owner == dlg.hwnd
    controls = prompt.controls()
    assert [(c.id, c.cls) for c in controls] == [
        (ID_STATIC, "Static"), (ID_EDIT, "Edit"), (IDOK, "Button"), (IDCANCEL, "Button")]
    static, edit, ok, cancel = controls
    assert static.text == PROMPT_TEXT
    assert edit.style & (ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP) == \
        ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP
    assert edit.style & WS_BORDER or edit.info["exstyle"] & WS_EX_CLIENTEDGE
    assert edit.focused
    assert (ok.text, ok.is_default(), cancel.text, cancel.is_default()) == \
        ("OK", True, "Cancel", False)
    assert prompt.default_id() == IDOK
    # Centred on the screen.
    width, height = gui.screen_size()
    left, top, right, bottom = prompt.rect
    assert abs(left + right - width) <= 1 and abs(top + bottom - height) <= 1
    prompt.press("Cancel")
    prompt.wait_gone()


def test_the_right_password_extracts_and_an_empty_ok_keeps_the_prompt(gui, images, tmp_path):
    out = tmp_path / "out"
    app, dlg = open_dialog(gui, images("secret"), out)
    prompt = press_unzip(dlg)
    prompt.key("enter")  # nothing typed
    prompt.sync()
    assert prompt.refresh().visible, "the prompt closed on an empty OK"
    assert not os.path.exists(str(out)), "a run started"
    # Typed as a user types it, then Enter.
    prompt.type("pw")
    assert prompt.item_text(ID_EDIT) == "pw"
    prompt.key("enter")
    expect_box(dlg, "2 file(s) unzipped successfully")
    assert (read(out, "first.txt"), read(out, "secret.txt")) == (FIRST, SECRET)
    assert dlg.item_text(ID_STATUS) == "2 file(s) unzipped successfully"
    dlg.command(IDCANCEL)
    assert app.wait_exit() == 0


def test_a_wrong_password_stops_the_run_after_the_plain_entry(gui, images, tmp_path):
    out = tmp_path / "out"
    image = images("secret")
    app, dlg = open_dialog(gui, image, out)
    answer_prompt(press_unzip(dlg), wrong_password(image))
    expect_box(dlg, "Incorrect password specified", "error")
    # The run ended through its abort point ("Unzip Aborted"): the dialog ends.
    app.wait_exit()
    assert read(out, "first.txt") == FIRST
    assert read(out, "secret.txt") is None


def test_a_wrong_password_passing_the_check_byte_ends_with_the_bad_crc(gui, images, tmp_path):
    out = tmp_path / "out"
    image = images("secret")
    app, dlg = open_dialog(gui, image, out)
    answer_prompt(press_unzip(dlg), check_passing_password(image, "secret.txt", "pw"))
    box = dlg.wait_owned()
    assert box.icon() == "error"
    assert re.fullmatch(r"ZIP damaged: file \S*secret\.txt: Bad CRC [0-9a-f]{8} \(should be "
                        r"%08x\)\.  Possible cause: file transfer error\.\n"
                        r"The file is encrypted: the password may be wrong\." % zlib.crc32(SECRET),
                        box.text()), box.text()
    box.press("OK")
    app.wait_exit()
    assert read(out, "secret.txt") != SECRET


def test_no_prompt_when_the_flag_is_clear(gui, images, tmp_path):
    """The archive holds an encrypted entry, but its record does not say so:
    Unzip starts at once and the run stops at that entry."""
    out = tmp_path / "out"
    app, dlg = open_dialog(gui, images("flag-clear"), out)
    box = press_unzip(dlg)
    assert box.title != TITLE, "the password prompt showed"
    assert (box.text(), box.icon()) == ("No password specified", "error")
    box.press("OK")
    app.wait_exit()
    assert read(out, "first.txt") == FIRST
    assert read(out, "secret.txt") is None


LEAVE_PROMPT = [
    ("Cancel", lambda prompt: prompt.press("Cancel")),
    ("Escape", lambda prompt: prompt.key("escape")),
    ("close box", lambda prompt: prompt.close_box()),
]


@pytest.mark.parametrize("leave", [way for _, way in LEAVE_PROMPT],
                         ids=[name for name, _ in LEAVE_PROMPT])
def test_leaving_the_prompt_starts_no_run(gui, images, tmp_path, leave):
    out = tmp_path / "out"
    app, dlg = open_dialog(gui, images("secret"), out)
    prompt = press_unzip(dlg)
    prompt.set_item_text(ID_EDIT, "pw")
    leave(prompt)
    prompt.wait_gone()
    dlg.sync()
    assert [w.hwnd for w in app.windows()] == [dlg.hwnd], "something more is up"
    assert dlg.control(id=IDOK).refresh().enabled, "Unzip stays disabled"
    assert dlg.item_text(ID_STATUS) == ""
    assert not os.path.exists(str(out)), "a run started"
    # Unzip works again, and asks again.
    assert press_unzip(dlg).title == TITLE


# (image, whether the second Unzip asks again). After a run the prompt shows
# again only when the last entry read was encrypted.
SECOND_UNZIP = [("secret", True), ("secret-then-plain", False)]


@pytest.mark.parametrize("kind, asks", SECOND_UNZIP, ids=["last encrypted", "last plain"])
def test_a_second_unzip(gui, images, tmp_path, kind, asks):
    out = tmp_path / "out"
    app, dlg = open_dialog(gui, images(kind), out)
    files = 2 if asks else 3
    answer_prompt(press_unzip(dlg), "pw")
    expect_box(dlg, "%d file(s) unzipped successfully" % files)
    os.remove(os.path.join(str(out), "secret.txt"))
    dlg.control(id=102).press()  # overwrite without prompting
    shown = press_unzip(dlg)
    if not asks:
        # The password held from the first run is used again.
        assert shown.title != TITLE, "the prompt showed again"
        assert shown.text() == "%d file(s) unzipped successfully" % files
        shown.press("OK")
        assert read(out, "secret.txt") == SECRET
        return
    # Asked again, a new password replaces the one held.
    assert shown.title == TITLE
    answer_prompt(shown, wrong_password(images(kind)))
    expect_box(dlg, "Incorrect password specified", "error")
    app.wait_exit()
    assert read(out, "secret.txt") is None


def test_254_characters_of_a_longer_text_are_kept(gui, tmp_path):
    """The archive's password has 254 characters and more are typed: any other
    cut is a wrong password, which ends the run (at the header check or at the
    entry's CRC)."""
    work = str(tmp_path)
    right = "".join(chr(33 + i % 90) for i in range(254))
    zip_path = zip_of(work, [("first.txt", FIRST, None), ("secret.txt", SECRET, right)])
    image = build_image(zip_path, os.path.join(work, "long.exe"))
    out = tmp_path / "out"
    app, dlg = open_dialog(gui, image, out)
    answer_prompt(press_unzip(dlg), right + "x" * 46)
    expect_box(dlg, "2 file(s) unzipped successfully")
    assert read(out, "secret.txt") == SECRET
    dlg.command(IDCANCEL)
    assert app.wait_exit() == 0


@pytest.mark.parametrize("coding", PASSWORD_CODINGS)
def test_a_non_ascii_password_opens_archives_keyed_in_either_coding(gui, tmp_path, coding):
    """The prompt gives the text in the ANSI code page; an archive keyed with
    its UTF-8 bytes opens too."""
    work = str(tmp_path)

    def attempt(i):
        folder = tmp_path / ("try%d" % i)
        folder.mkdir()
        return zip_of(str(folder), [("first.txt", FIRST, None),
                                    ("secret.txt", SECRET, NON_ASCII_PASSWORD.encode(coding))])
    image = build_image(keyed_apart(attempt, coding), os.path.join(work, "keyed.exe"))
    out = tmp_path / "out"
    app, dlg = open_dialog(gui, image, out)
    answer_prompt(press_unzip(dlg), NON_ASCII_PASSWORD)
    expect_box(dlg, "2 file(s) unzipped successfully")
    assert read(out, "secret.txt") == SECRET
    dlg.command(IDCANCEL)
    assert app.wait_exit() == 0


def text_width(edit, text):
    """How wide `text` is in an edit (from its first to its last character),
    shown as it is: a password edit's mask character is switched off."""
    edit.send(EM_SETPASSWORDCHAR, 0)
    edit.set_text(text)
    first, last = edit.send(EM_POSFROMCHAR, 0), edit.send(EM_POSFROMCHAR, len(text) - 1)
    return (last & 0xFFFF) - (first & 0xFFFF)


def test_under_code_page_932_the_edit_takes_the_dialog_font(extra_gui, images, tmp_path):
    """The stub makes its own font for code page 932 and gives it to the main
    dialog's intro line. The prompt's edit draws with it: the same text takes
    another width there than in the main dialog's folder edit, which keeps the
    template's font. The prompt's static keeps the template's font, not the
    intro line's. Under code page 1252 nothing changes fonts."""
    seen = {}
    sample = "WWWWWiiiii"
    for env in ({}, {"LC_ALL": "ja_JP.UTF-8"}):
        gui = extra_gui(env)
        app, dlg = open_dialog(gui, images("secret"), tmp_path / "out")
        prompt = press_unzip(dlg)
        seen[gui.acp] = {
            "intro": dlg.control(id=ID_INTRO).font,
            "label": dlg.control(id=105).font,
            "static": prompt.control(id=ID_STATIC).font,
            "edit": text_width(prompt.control(id=ID_EDIT), sample),
            "folder": text_width(dlg.control(id=ID_FOLDER), sample),
        }
        prompt.press("Cancel")
        prompt.wait_gone()
        dlg.command(IDCANCEL)
        app.wait_exit()
    if 932 not in seen:
        pytest.skip("code page 932 is not available here")
    plain, japanese = seen[1252], seen[932]
    assert plain["intro"] == plain["label"] and plain["edit"] == plain["folder"], seen
    assert japanese["intro"] != japanese["label"], seen
    assert japanese["static"] != japanese["intro"], seen
    assert japanese["edit"] != japanese["folder"], seen
