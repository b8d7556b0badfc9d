"""Names in every language. Entries whose names are UTF-8 - marked by flag
bit 11 (Python's zipfile, 7z), carried by a Unicode path field, or left
unmarked by Info-ZIP zip on Linux and marked by the builder - are created
under their real names: by the stub under Wine, by capsel-sfx.exe under Wine
and by the native tool. Names in the code page keep their old behaviour, and
names marked as UTF-8 that do not decode are refused."""
import os
import shutil
import struct
import subprocess
import zipfile
import zlib

import pytest

from images import ENV, NATIVE, build_image, write_zip
from stub_ui import TITLE
from wine_session import windows_path
from zip_makers import hidden_record

# Latin, Cyrillic, Japanese, and characters beyond the Basic Multilingual Plane.
NAMES = {
    "café/naïve.txt": b"latin",
    "Привет/мир.txt": b"cyrillic",
    "日本/テスト.txt": b"japanese",
    "𝄞 clef/🎵.txt": b"beyond the basic plane",
}


def tree_of(out):
    """{relative name: bytes} of the files under `out`."""
    found = {}
    for base, _, files in os.walk(out):
        for f in files:
            path = os.path.join(base, f)
            found[os.path.relpath(path, out)] = open(path, "rb").read()
    return found


def unicode_path_field(stored, real):
    """A Unicode path extra field (0x7075, version 1) for a stored name."""
    body = struct.pack("<BI", 1, zlib.crc32(stored)) + real.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


def zip_with_unicode_fields(path, files):
    """Stored names in ASCII; the real names in Unicode path fields only."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, (name, data) in enumerate(sorted(files.items())):
            stored = "entry-%d/file-%d.txt" % (n, n)
            info = zipfile.ZipInfo(stored)
            info.extra = unicode_path_field(stored.encode(), name)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return path


def zip_folder(tool):
    """A maker that writes the files to a folder and zips it with `tool`."""
    def make(path, files):
        folder = path + ".d"
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        cmd = {"zip": ["zip", "-q", "-r", path, "."],
               "7z": ["7z", "a", "-tzip", "-bd", path, "."]}[tool]
        subprocess.run(cmd, cwd=folder, check=True, capture_output=True, env=ENV)
        return path
    return make


# How each maker marks the names, as the builder finds them.
MAKERS = {
    "python zipfile (flag bit 11)": lambda path, files: write_zip(path, files),
    "7z (flag bit 11)": zip_folder("7z"),
    "zip on Linux (unmarked, the builder marks)": zip_folder("zip"),
    "Unicode path fields": zip_with_unicode_fields,
}


@pytest.fixture(params=sorted(MAKERS))
def unicode_image(request, tmp_path):
    maker = request.param
    tool = maker.split()[0]
    if tool in ("7z", "zip") and not shutil.which(tool):
        pytest.skip(tool + " is not installed")
    zip_path = MAKERS[maker](str(tmp_path / "names.zip"), NAMES)
    return build_image(zip_path, str(tmp_path / "names.exe"))


def test_the_stub_creates_the_real_names(unicode_image, gui, tmp_path):
    out = tmp_path / "out"
    app = gui.start(unicode_image,
                    cmdline='"%s" -auto "%s"' % (windows_path(unicode_image),
                                                 windows_path(str(out))))
    assert app.wait_exit() == 0
    assert tree_of(out) == NAMES


def test_the_tool_creates_the_real_names(unicode_image, extractor, tmp_path):
    out = tmp_path / "out"
    status, err = extractor.extract(unicode_image, out)
    assert (status, err) == (0, "")
    assert tree_of(out) == NAMES


def test_the_overwrite_question_shows_the_real_name(gui, tmp_path):
    image = build_image(write_zip(str(tmp_path / "jp.zip"), {"日本/テスト.txt": b"new"}),
                        str(tmp_path / "jp.exe"))
    out = tmp_path / "out"
    (out / "日本").mkdir(parents=True)
    (out / "日本" / "テスト.txt").write_bytes(b"old")
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))))
    ask = app.wait_window(cls="#32770", title=TITLE)
    assert ask.text() == ("File %s\\日本\\テスト.txt already exists.  Overwrite file?" %
                          windows_path(str(out)))
    ask.press("No")
    assert app.wait_exit() == 0
    assert (out / "日本" / "テスト.txt").read_bytes() == b"old"


def raw_zip(entries):
    """A Zip file of (name bytes, flags, data) entries, stored."""
    local, central = b"", b""
    for name, flags, data in entries:
        crc = zlib.crc32(data)
        fields = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                             len(name), 0)
        central += (b"PK\1\2" + struct.pack("<H", 20) + fields +
                    struct.pack("<HHHII", 0, 0, 0, 0, len(local)) + name)
        local += b"PK\3\4" + fields + name + data
    end = struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    return local + central + end


def test_a_marked_name_that_is_not_utf8_is_refused(gui, tmp_path):
    zip_path = tmp_path / "bad.zip"
    zip_path.write_bytes(raw_zip([(b"first.txt", 0, b"one"),
                                  ("日本".encode() + b"\xff.txt", 0x800, b"two")]))
    image = build_image(str(zip_path), str(tmp_path / "bad.exe"))
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))))
    box = app.wait_window(cls="#32770", title=TITLE)
    assert box.text() == ("File name in ZIP is not valid UTF-8: 日本?.txt\nThe name is marked as "
                          "UTF-8 text, but its bytes are not - unzip operation cancelled.")
    box.press("OK")
    assert app.wait_exit() == 2
    assert tree_of(out) == {"first.txt": b"one"}


def test_unmarked_code_page_names_keep_their_old_behaviour(gui, tmp_path):
    # "café" in code page 1252, Wine's default ANSI code page here.
    zip_path = tmp_path / "cp.zip"
    zip_path.write_bytes(raw_zip([(b"caf\xe9.txt", 0, b"code page")]))
    image = build_image(str(zip_path), str(tmp_path / "cp.exe"))
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))))
    assert app.wait_exit() == 0
    assert tree_of(out) == {"café.txt": b"code page"}


# (--names, what the build says, the name the stub creates for Info-ZIP's
# unmarked UTF-8 name "café.txt")
NAME_OPTIONS = [
    ([], "marked 1 name as UTF-8 (the archive was made on a Unix host", "café.txt"),
    (["--names", "utf8"], "marked 1 name as UTF-8 (--names utf8)", "café.txt"),
    # Left unmarked, the UTF-8 bytes are read in code page 1252.
    (["--names", "ansi"], None, "cafÃ©.txt"),
]


@pytest.mark.parametrize("option, said, created", NAME_OPTIONS, ids=["auto", "utf8", "ansi"])
def test_the_builder_marks_names_by_the_option(option, said, created, gui, tmp_path):
    if not shutil.which("zip"):
        pytest.skip("zip is not installed")
    zip_path = zip_folder("zip")(str(tmp_path / "iz.zip"), {"café.txt": b"x"})
    image = str(tmp_path / "iz.exe")
    r = NATIVE.build("--zip", zip_path, "-o", image, *option, check=True)
    err = r.stderr.decode()
    if said:
        assert said in err
    else:
        assert err == ""
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))))
    assert app.wait_exit() == 0
    assert tree_of(out) == {created: b"x"}


def as_folder(field):
    return field[:-1] + b"/"


def emptied(field):
    return field[:2] + struct.pack("<H", 5) + field[4:]


# A Unicode name that disagrees with the stored one, which the builder refuses:
# the image is built with a harmless field and its local copy then bent.
# (stored name, harmless Unicode name, data, bend)
DISAGREEING = {
    "a file named as a folder": ("d.bin", "d_", hidden_record(), as_folder),
    "an empty name": ("important.txt", "x", b"important", emptied),
}


@pytest.fixture(params=sorted(DISAGREEING))
def disagreeing_image(request, tmp_path):
    """(image, stored name): first.txt, then the entry whose Unicode name disagrees."""
    stored, harmless, data, bend = DISAGREEING[request.param]
    zip_path = str(tmp_path / "names.zip")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("first.txt", b"one")
        info = zipfile.ZipInfo(stored)
        info.extra = unicode_path_field(stored.encode(), harmless)
        z.writestr(info, data)
    image = build_image(zip_path, str(tmp_path / "names.exe"))
    field = unicode_path_field(stored.encode(), harmless)
    raw = open(image, "rb").read()
    at = raw.index(field)  # the local header's copy comes first
    with open(image, "wb") as f:
        f.write(raw[:at] + bend(field) + raw[at + len(field):])
    return image, stored


def disagreeing_text(stored):
    return ("File name in ZIP disagrees with its Unicode name: %s\nThe Unicode name is empty, or "
            "one of the two names is a folder and the other a file - unzip operation cancelled."
            % stored)


def test_the_stub_refuses_a_unicode_name_that_disagrees(disagreeing_image, gui, tmp_path):
    image, stored = disagreeing_image
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))))
    box = app.wait_window(cls="#32770", title=TITLE)
    assert box.text() == disagreeing_text(stored)
    box.press("OK")
    assert app.wait_exit() == 2
    assert tree_of(out) == {"first.txt": b"one"}


def test_the_tool_refuses_a_unicode_name_that_disagrees(disagreeing_image, extractor, tmp_path):
    """The tool checks the archive as info does before its engine runs: the
    entry is named with the reason, and nothing is extracted."""
    image, stored = disagreeing_image
    out = tmp_path / "out"
    status, err = extractor.extract(image, out)
    assert status == 2 and ("the archive cannot be read: entry '%s': its Unicode path field"
                            % stored) in err, err
    assert "nothing extracted" in err and not out.exists(), err
