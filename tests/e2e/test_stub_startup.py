"""capsel-stub.exe from its start to its main dialog, as a user meets it: every
way a damaged, unfinished or refused image ends before the dialog (the box, its
title, text, icon and buttons, and the exit code), "-info", the Windows-version
test, and the three kinds of intro box with both answers. `capsel-sfx info`
must give the same verdict as the stub on every damaged image."""
import shutil
import zipfile

import pytest

from images import NATIVE, STUB, build_image, make_image, write_zip
from image_record import (REC_ENTRY_POINT, REC_TOTAL, nt_headers_at, put32, record_at,
                          refresh_stub_crc, u32)
from stub_ui import (DAMAGED, HEADER_CORRUPT, ID_BROWSE, INCOMPLETE, NEEDS_WIN32, TITLE, code_slack,
                     main_dialog, sections, start_box)

INFO = "Build 42 of the sample"
FILES = {"a.txt": b"first entry", "b.txt": b"second entry " * 400}


def build_intact(tmp_path_factory, crc_skips_pe_headers):
    """(bytes of an intact image with an info text and a caption, whether its
    stub CRC leaves the PE headers out)."""
    work = tmp_path_factory.mktemp("startup")
    zip_path = write_zip(str(work / "intact.zip"), FILES, zipfile.ZIP_STORED)
    extra = [] if crc_skips_pe_headers else ["--no-crc-skips-pe-headers"]
    path = build_image(zip_path, str(work / "intact.exe"), "--info", INFO, "--caption",
                       "Sample Setup", *extra)
    return open(path, "rb").read(), crc_skips_pe_headers


@pytest.fixture(scope="module", params=[True, False], ids=["crc-skips-pe-headers",
                                                            "crc-covers-pe-headers"])
def intact(request, tmp_path_factory):
    """The intact image built both ways."""
    return build_intact(tmp_path_factory, request.param)


@pytest.fixture(scope="module")
def usual(tmp_path_factory):
    """The intact image as the builder makes it by default."""
    return build_intact(tmp_path_factory, True)


def write(path, data):
    path.write_bytes(bytes(data))
    return str(path)


# --- what the damages do -------------------------------------------------------

def flip_code_padding(data):
    """A byte of the stub's own sections that never runs: the zero padding after
    the code, or, when the code fills its last block, after another section."""
    for name in (".text", ".rdata", ".data", ".idata", ".reloc"):
        vsize, _, raw_size, raw_at = sections(data).get(name, (0, 0, 0, 0))
        if raw_size > vsize:
            data[raw_at + vsize] ^= 0x5A
            return
    raise AssertionError("no section of the stub has padding to change")


def flip_pe_checksum(data):
    """The header checksum of the NT headers, which editors and signing tools rewrite."""
    data[nt_headers_at(data) + 88] ^= 0x01


def flip_text_block(data):
    """A character of the info text in the text block."""
    data[bytes(data).find(INFO.encode()) + 3] ^= 0x20


def flip_record(data):
    """totalUncompressed of the configuration record."""
    data[record_at(data) + REC_TOTAL] ^= 0x01


def redirect_entry_point(data):
    """The header's entry point moved to a jump placed in the code padding that
    goes on to the stub's own entry, with the stub CRC computed again: the image
    runs, only the entry-point check can tell. When the code fills its last
    block, the record names another entry point instead (the same check)."""
    at, rva, length = code_slack(data)
    entry_field = nt_headers_at(data) + 40
    entry = u32(data, entry_field)
    assert entry == u32(data, record_at(data) + REC_ENTRY_POINT)
    if length >= 5:
        data[at] = 0xE9  # jmp rel32
        put32(data, at + 1, (entry - (rva + 5)) & 0xFFFFFFFF)
        put32(data, entry_field, rva)
    else:
        put32(data, record_at(data) + REC_ENTRY_POINT, entry + 1)
    refresh_stub_crc(data)


def cut_short(data):
    """The archive cut inside its end record."""
    del data[bytes(data).rfind(b"PK\x05\x06") + 2:]


# (damage, what the stub does when its CRC leaves the PE headers out, ... when
# it covers them): "dialog", or the text of the one error box before the end.
DAMAGES = [
    (flip_code_padding, HEADER_CORRUPT, HEADER_CORRUPT),
    (flip_pe_checksum, "dialog", HEADER_CORRUPT),
    (flip_text_block, HEADER_CORRUPT, HEADER_CORRUPT),
    (flip_record, HEADER_CORRUPT, HEADER_CORRUPT),
    (redirect_entry_point, DAMAGED, DAMAGED),
    (cut_short, DAMAGED, DAMAGED),
]
DAMAGE_IDS = ["stub-code", "pe-header-checksum", "text-block", "record", "entry-point",
              "cut-short"]


def damaged_image(intact, damage, tmp_path, name="damaged.exe"):
    data = bytearray(intact[0])
    damage(data)
    return write(tmp_path / name, data)


def expect_refusal(app, text):
    """One error box without owner, then exit code 2."""
    box = start_box(app)
    assert (box.text(), box.icon(), box.buttons()) == (text, "error", ["OK"])
    box.press("OK")
    assert app.wait_exit() == 2


def expect_dialog(app):
    """The main dialog; Close ends the program with exit code 0."""
    dlg = main_dialog(app)
    dlg.command(2)
    assert app.wait_exit() == 0


@pytest.mark.parametrize("damage, if_skipped, if_covered", DAMAGES, ids=DAMAGE_IDS)
def test_damaged_image(damage, if_skipped, if_covered, intact, gui, tmp_path):
    want = if_skipped if intact[1] else if_covered
    app = gui.start(damaged_image(intact, damage, tmp_path))
    if want == "dialog":
        expect_dialog(app)
    else:
        expect_refusal(app, want)


def info_verdict(image):
    r = NATIVE.info(image, timeout=60)
    status = r.stdout.decode("latin-1").splitlines()[-1] if r.stdout else r.stderr
    return r.returncode, status


@pytest.mark.parametrize("damage, if_skipped, if_covered", DAMAGES, ids=DAMAGE_IDS)
def test_info_agrees_with_the_stub(damage, if_skipped, if_covered, intact, tmp_path):
    want = if_skipped if intact[1] else if_covered
    code, status = info_verdict(damaged_image(intact, damage, tmp_path))
    if want == "dialog":
        assert (code, status) == (0, "status: complete")
    else:
        assert code != 0 and status.startswith("status: NOT complete"), (code, status)


def test_the_bare_stub_says_it_is_incomplete(gui, tmp_path):
    bare = str(tmp_path / "bare.exe")
    shutil.copyfile(STUB, bare)
    expect_refusal(gui.start(bare), INCOMPLETE)
    code, status = info_verdict(bare)
    assert code != 0 and status.startswith("status: NOT complete"), (code, status)


# (command tail, whether the info box shows). "-info" counts anywhere, also as
# the start of a longer word; in capitals or after a slash it is no switch.
INFO_TAILS = [
    ("-info", True),
    ("setup -informed", True),
    ("-INFO", False),
    ("/info", False),
]


@pytest.mark.parametrize("tail, shows", INFO_TAILS, ids=[t for t, _ in INFO_TAILS])
def test_info_switch(tail, shows, usual, gui, tmp_path):
    image = write(tmp_path / "info.exe", usual[0])
    app = gui.start(image, cmdline='"%s" %s' % (image, tail))
    if not shows:
        expect_dialog(app)
        return
    box = start_box(app)  # titled as every box, not with the image's caption
    assert (box.text(), box.icon(), box.buttons()) == (INFO, None, ["OK"])
    box.press("OK")
    assert app.wait_exit() == 0


def test_info_switch_on_a_damaged_image_reports_the_damage(usual, gui, tmp_path):
    image = damaged_image(usual, flip_text_block, tmp_path)
    expect_refusal(gui.start(image, ["-info"]), HEADER_CORRUPT)


# (Windows version Wine reports, what the stub does): a platform that is not
# NT and older than version 4 is refused; NT 3.51 runs without the folder
# browser; Windows 95 has it.
VERSIONS = [("win31", "refused"), ("nt351", "no browse"), ("win95", "browse")]


@pytest.mark.parametrize("version, want", VERSIONS, ids=[v for v, _ in VERSIONS])
def test_windows_version(version, want, usual, gui, registry, tmp_path):
    name = "version-%s.exe" % version
    image = write(tmp_path / name, usual[0])
    registry(r"HKCU\Software\Wine\AppDefaults\%s" % name, "Version", version)
    app = gui.start(image)
    if want == "refused":
        box = start_box(app)
        assert (box.text(), box.icon(), box.buttons()) == (NEEDS_WIN32, None, ["OK"])
        box.press("OK")
        assert app.wait_exit() == 2
        return
    dlg = main_dialog(app)
    assert dlg.has_control(ID_BROWSE) == (want == "browse")
    dlg.command(2)
    assert app.wait_exit() == 0


INTRO = "Welcome to the sample.\nIt unpacks three files."

# (builder options, title of the box, its buttons, the answer, exit code when
# the answer ends the program, None when the main dialog follows)
INTROS = [
    ({}, TITLE, ["OK"], "OK", None),
    ({"caption": "Sample Setup"}, "Sample Setup", ["OK"], "OK", None),
    ({"intro_yes_no": True}, TITLE, ["Yes", "No"], "Yes", None),
    ({"intro_yes_no": True, "caption": "Sample Setup"}, "Sample Setup", ["Yes", "No"], "No", 1),
    ({"intro_ok_cancel": True}, TITLE, ["OK", "Cancel"], "OK", None),
    ({"intro_ok_cancel": True}, TITLE, ["OK", "Cancel"], "Cancel", 1),
]


@pytest.mark.parametrize("options, title, buttons, answer, code", INTROS,
                         ids=["ok", "ok-caption", "yes", "no-caption", "ok-of-ok-cancel",
                              "cancel"])
def test_intro_box(options, title, buttons, answer, code, gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "intro.exe", zipfile.ZIP_STORED, intro=INTRO,
                       **options)
    app = gui.start(image)
    box = app.wait_window(cls="#32770")
    assert (box.title, box.owner, box.text(), box.icon(), box.buttons()) == (
        title, 0, INTRO, None, buttons)
    box.press(answer)
    if code is not None:
        assert app.wait_exit() == code
        return
    box.wait_gone()
    expect_dialog(app)
