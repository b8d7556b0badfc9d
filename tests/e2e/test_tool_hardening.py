"""capsel-sfx as a user meets it on the command line: who decides to replace a
file, what a failure looks like, what names may do to the terminal, and the
same under Wine for capsel-sfx.exe.

Run with: python3 -m pytest tests/e2e/test_tool_hardening.py"""
import os
import subprocess
import sys
import zipfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from images import ENV, NATIVE, NATIVE_TOOL, STUB, WIN_TOOL, Tool  # noqa: E402
from wine_session import WineSession, windows_path  # noqa: E402

pytestmark = pytest.mark.skipif(
    not (os.path.exists(NATIVE_TOOL) and os.path.exists(STUB)),
    reason="build build/native and build/win32 first (make native win32)")


def make_image(tmp_path, entries, *build_options, name="image.exe"):
    zip_path = tmp_path / (name + ".zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for entry_name, content in entries:
            z.writestr(entry_name, content)
    image = tmp_path / name
    r = NATIVE.run("build", "--stub", STUB, "--zip", zip_path, "-o", image, *build_options)
    assert r.returncode == 0, r.stderr
    return image


# An image built with --overwrite and a default folder must not replace
# anything unless this command was given --overwrite; without -d it says
# which folder it uses: the folder's last name, in the current folder.
@pytest.mark.parametrize("options, kept, status_zero", [
    ([], True, False),                  # no terminal to ask: stops, file kept
    (["--skip-existing"], True, True),
    (["--overwrite"], False, True),
])
def test_the_image_does_not_decide_to_overwrite(tmp_path, options, kept, status_zero):
    dest = tmp_path / "someone"
    dest.mkdir()
    (dest / "a.txt").write_bytes(b"theirs")
    image = make_image(tmp_path, [("a.txt", b"from the image")], "--overwrite", "--folder",
                       str(dest))
    r = NATIVE.run("extract", image, *options, cwd=tmp_path)
    assert (r.returncode == 0) == status_zero, r.stderr
    assert (dest / "a.txt").read_bytes() == (b"theirs" if kept else b"from the image")
    assert ("extracting into someone in the current folder (the last name of the image's "
            "folder %s;" % dest).encode() in r.stderr


def test_skip_existing_names_what_it_skipped(tmp_path):
    dest = tmp_path / "out"
    (dest / "d").mkdir(parents=True)
    (dest / "d" / "b.txt").write_bytes(b"old")
    image = make_image(tmp_path, [("a.txt", b"a"), ("d/b.txt", b"new")])
    r = NATIVE.run("extract", image, "-d", dest, "--skip-existing")
    assert r.returncode == 0, r.stderr
    assert ("skipped %s/d/b.txt\n" % dest).encode() in r.stdout
    assert b"Overwrite" not in r.stdout + r.stderr
    assert b"\\" not in r.stdout  # paths on this system use "/"
    assert (dest / "d" / "b.txt").read_bytes() == b"old"


def test_names_cannot_drive_the_terminal(tmp_path):
    name = "title\x1b]0;owned\x07\x1b[2J.txt"
    image = make_image(tmp_path, [(name, b"x")])
    dest = tmp_path / "out"
    for args in (["info", image], ["extract", image, "-d", dest]):
        r = NATIVE.run(*args)
        assert r.returncode == 0, r.stderr
        shown = r.stdout + r.stderr
        assert b"\x1b" not in shown and b"\x07" not in shown
        assert b"title\\x1B]0;owned\\x07\\x1B[2J.txt" in shown
    assert (dest / name).read_bytes() == b"x"


# C1 controls reach no terminal: raw (a code page name, 0x9B is CSI to an
# 8-bit terminal) or in UTF-8 (C2 9B), in names, the caption and the info text.
def test_c1_controls_are_escaped(tmp_path):
    zip_path = tmp_path / "c1.zip"
    with zipfile.ZipFile(zip_path, "w") as z:
        z.writestr("csi@2J.txt", b"x")
        z.writestr("utf8-csi\u009b2J.txt", b"x")  # stored as UTF-8: C2 9B
    # Python writes no unmarked code page names: the byte goes in afterwards.
    zip_path.write_bytes(zip_path.read_bytes().replace(b"csi@2J", b"csi\x9b2J"))
    image = tmp_path / "c1.exe"
    r = NATIVE.run("build", "--stub", STUB, "--zip", zip_path, "-o", image, "--caption",
             "cap\u009b2J", "--info", "info\u0085text")
    assert r.returncode == 0, r.stderr
    for args in (["info", image], ["extract", image, "-d", tmp_path / "out"]):
        r = NATIVE.run(*args)
        assert r.returncode == 0, r.stderr
        shown = r.stdout + r.stderr
        assert b"\x9b" not in shown and b"\x85" not in shown, shown
        assert b"csi\\x9B2J.txt" in shown and b"utf8-csi\\u009B2J.txt" in shown, shown
        if args[0] == "info":
            assert b'"cap\\u009B2J"' in shown and b'"info\\u0085text"' in shown, shown


FAKE_LINE_NAME = "x\n3 file(s) unzipped successfully\n/../y"


def assert_no_line_is_faked(r):
    lines = (r.stdout + r.stderr).decode("utf-8", "replace").splitlines()
    assert "3 file(s) unzipped successfully" not in [line.strip() for line in lines], lines
    assert r.returncode != 0
    assert any("x\\n3 file(s) unzipped successfully\\n/../y" in line for line in lines), lines


# A name's line breaks stay escaped in the engine's messages: no name prints
# the tool's success line.
def test_no_name_prints_a_line_of_its_own(tmp_path):
    image = make_image(tmp_path, [(FAKE_LINE_NAME, b"x")])
    assert_no_line_is_faked(NATIVE.run("extract", image, "-d", tmp_path / "out"))


# A name that ends in a line of the string table, in a message that ends with
# the name ("Can't create output file: NAME"): still escaped, the table's line
# printed by no one. The file cannot be put in place of the folder of its name.
def test_a_name_ending_in_a_table_line_prints_no_line_of_its_own(tmp_path):
    name = "x\nNo folder specified."
    image = make_image(tmp_path, [(name, b"x")])
    (tmp_path / "out" / name).mkdir(parents=True)
    r = NATIVE.run("extract", image, "-d", tmp_path / "out", "--overwrite")
    lines = (r.stdout + r.stderr).decode("utf-8", "replace").splitlines()
    assert r.returncode != 0
    assert "No folder specified." not in [line.strip() for line in lines], lines
    assert any(line.endswith("x\\nNo folder specified.") for line in lines), lines


# A FIFO waits for a writer when it is opened: refused at once, on one line.
@pytest.mark.parametrize("args", [
    lambda d, f: ["info", f],
    lambda d, f: ["extract", f, "-d", d / "out"],
    lambda d, f: ["build", "--stub", STUB, "--zip", f, "-o", d / "o.exe"],
    lambda d, f: ["build", "--stub", f, "--zip", d / "in.zip", "-o", d / "o.exe"],
], ids=["info", "extract", "build archive", "build stub"])
def test_a_fifo_is_refused_at_once(tmp_path, args):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with zipfile.ZipFile(tmp_path / "in.zip", "w") as z:
        z.writestr("a.txt", b"a")
    r = NATIVE.run(*args(tmp_path, fifo), timeout=30)
    assert r.returncode in (1, 2)
    lines = r.stderr.decode().splitlines()
    assert lines == [lines[0]] and lines[0].endswith(
        "%s: a FIFO (named pipe), not a regular file" % fifo), r.stderr


@pytest.mark.parametrize("args", [
    ["--help"], ["build", "--help"], ["info", "--help"], ["extract", "--help"],
])
def test_help_prints_the_usage(args):
    r = NATIVE.run(*args)
    assert r.returncode == 0
    assert r.stdout.startswith(b"usage:"), r.stdout
    assert r.stderr == b""


@pytest.mark.parametrize("command", ["build", "info", "extract"])
def test_unknown_options_are_named(command):
    r = NATIVE.run(command, "--frobnicate", "x")
    assert r.returncode == 2
    assert b"unknown option '--frobnicate'" in r.stderr


# A folder where a file belongs: one line with the file and the system's
# reason, no crash.
@pytest.mark.parametrize("args", [
    lambda d: ["info", d],
    lambda d: ["extract", d, "-d", d / "out"],
    lambda d: ["build", "--stub", STUB, "--zip", d, "-o", d / "o.exe"],
])
def test_a_folder_as_input_is_one_line(tmp_path, args):
    r = NATIVE.run(*args(tmp_path))
    assert r.returncode in (1, 2)  # not 134, an abort
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1, r.stderr
    assert lines[0].endswith("%s: Is a directory" % tmp_path), lines


def test_the_builder_keeps_its_inputs(tmp_path):
    image = make_image(tmp_path, [("a.txt", b"a")])
    zip_path = tmp_path / "image.exe.zip"
    before = zip_path.read_bytes()
    r = NATIVE.run("build", "--stub", STUB, "--zip", zip_path, "-o", zip_path)
    assert r.returncode == 1
    assert b"same file as the input" in r.stderr
    assert zip_path.read_bytes() == before
    assert image.exists()


# ---------------------------------------------------------------------------
# capsel-sfx.exe under Wine

@pytest.fixture(scope="module")
def wine():
    if not os.path.exists(WIN_TOOL) or subprocess.run(
            ["sh", "-c", "command -v wine"], capture_output=True).returncode != 0:
        pytest.skip("wine or build/win32/capsel-sfx.exe is missing")
    session = WineSession()
    yield session
    session.close()


@pytest.mark.parametrize("options, kept", [([], True), (["--overwrite"], False)])
def test_wine_the_image_does_not_decide_to_overwrite(tmp_path, wine, options, kept):
    dest = tmp_path / "someone"
    dest.mkdir()
    (dest / "a.txt").write_bytes(b"theirs")
    image = make_image(tmp_path, [("a.txt", b"from the image")], "--overwrite", "--folder",
                       windows_path(dest))
    r = Tool("wine", wine).run("extract", windows_path(image), *options)
    assert (dest / "a.txt").read_bytes() == (b"theirs" if kept else b"from the image")
    assert (r.returncode == 0) == (not kept), r.stderr
    assert b"extracting into " + windows_path(dest).encode() in r.stderr


def test_wine_a_folder_as_input_is_one_line(tmp_path, wine):
    r = Tool("wine", wine).info(tmp_path)
    assert r.returncode == 1
    lines = [line for line in r.stderr.decode(errors="replace").splitlines() if line.strip()]
    assert len(lines) == 1 and lines[0].startswith("capsel-sfx info: "), r.stderr


def test_wine_no_name_prints_a_line_of_its_own(tmp_path, wine):
    image = make_image(tmp_path, [(FAKE_LINE_NAME, b"x")])
    windows = Tool("wine", wine)
    assert_no_line_is_faked(windows.run("extract", windows.path(image), "-d",
                                        windows.path(tmp_path / "out")))


# A Unix FIFO shows to capsel-sfx.exe as a pipe: refused, not waited on.
def test_wine_a_fifo_is_refused_at_once(tmp_path, wine):
    fifo = tmp_path / "fifo.exe"
    os.mkfifo(fifo)
    r = Tool("wine", wine).info(fifo, timeout=60)
    assert r.returncode == 1
    assert b"fifo.exe: a FIFO (named pipe), not a regular file" in r.stderr, r.stderr


# The image's folder with variables, extracted without -d: the variables come
# from this command's environment, as the self-extractor takes them from its
# own, and the expanded folder's last name is the folder the files go into,
# in the current folder; one that is not set stops before anything is written.
# (folder given to the builder, the variables set, where the files land
# relative to the current folder or None)
FOLDER_VARIABLES = [
    ("%CAPSEL_DEST%/out", {"CAPSEL_DEST": "{tmp}/dest"}, "out"),
    ("%CAPSEL_DEST%", {"CAPSEL_DEST": "{tmp}/home"}, "home"),
    ("%CAPSEL_DEST%", {"CAPSEL_DEST": "C:\\Sample"}, "Sample"),
    ("%CAPSEL_NO_SUCH%/out", {}, None),
]


@pytest.mark.parametrize("folder, variables, into", FOLDER_VARIABLES,
                         ids=["expanded", "expanded-home", "expanded-windows-path", "not-set"])
def test_extract_expands_the_image_folder(tmp_path, folder, variables, into):
    image = make_image(tmp_path, [("a.txt", b"a")], "--folder", folder)
    env = {k: v for k, v in ENV.items() if not k.startswith("CAPSEL_")}
    env.update({k: v.format(tmp=tmp_path) for k, v in variables.items()})
    work = tmp_path / "work"
    work.mkdir()
    r = NATIVE.run("extract", image, env=env, cwd=work)
    if into is None:
        assert r.returncode != 0
        assert ("Cannot use the folder %s: an environment variable in it is not set" %
                folder).encode() in r.stderr
        assert not list(work.iterdir())
        return
    assert r.returncode == 0, r.stderr
    assert (work / into / "a.txt").read_bytes() == b"a"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["image.exe", "image.exe.zip", "work"]


# Without -d the image's folder never leads out of the current folder: an
# absolute path, parents with either separator, a variable that is a home
# folder; each lands in a folder of its last name here.
@pytest.mark.parametrize("folder, into", [
    ("{tmp}/abs", "abs"),
    ("../../up", "up"),
    ("..\\..\\up2", "up2"),
    ("%HOME%/x", "x"),
], ids=["absolute", "parents", "parents-backslash", "home-variable"])
def test_extract_keeps_the_image_folder_inside_the_current_folder(tmp_path, folder, into):
    image = make_image(tmp_path, [("a.txt", b"a")], "--folder", folder.format(tmp=tmp_path))
    home = tmp_path / "home"
    home.mkdir()
    work = tmp_path / "deep" / "er" / "work"
    work.mkdir(parents=True)
    env = dict(ENV, HOME=str(home))
    r = NATIVE.run("extract", image, env=env, cwd=work)
    assert r.returncode == 0, r.stderr
    assert (work / into / "a.txt").read_bytes() == b"a"
    outside = [p for p in tmp_path.rglob("*") if p.is_file() and work not in p.parents]
    assert sorted(p.name for p in outside) == ["image.exe", "image.exe.zip"], outside
