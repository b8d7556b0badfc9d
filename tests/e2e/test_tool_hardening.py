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
from wine_session import WineSession, windows_path  # noqa: E402

NATIVE_TOOL = os.path.join(ROOT, "build", "native", "capsel-sfx")
WIN_TOOL = os.path.join(ROOT, "build", "win32", "capsel-sfx.exe")
STUB = os.path.join(ROOT, "build", "win32", "capsel-stub.exe")
ENV = dict(os.environ, TZ="UTC")

pytestmark = pytest.mark.skipif(
    not (os.path.exists(NATIVE_TOOL) and os.path.exists(STUB)),
    reason="build build/native and build/win32 first (make native win32)")


def tool(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([NATIVE_TOOL] + [str(a) for a in args], env=ENV, stdin=stdin,
                          capture_output=True)


def make_image(tmp_path, entries, *build_options, name="image.exe"):
    zip_path = tmp_path / (name + ".zip")
    with zipfile.ZipFile(zip_path, "w") as z:
        for entry_name, content in entries:
            z.writestr(entry_name, content)
    image = tmp_path / name
    r = tool("build", "--stub", STUB, "--zip", zip_path, "-o", image, *build_options)
    assert r.returncode == 0, r.stderr
    return image


# An image built with --overwrite and a default folder must not replace
# anything unless this command was given --overwrite; without -d it says
# which folder it uses.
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
    r = tool("extract", image, *options)
    assert (r.returncode == 0) == status_zero, r.stderr
    assert (dest / "a.txt").read_bytes() == (b"theirs" if kept else b"from the image")
    assert ("extracting into %s (the image's default folder" % dest).encode() in r.stderr


def test_skip_existing_names_what_it_skipped(tmp_path):
    dest = tmp_path / "out"
    (dest / "d").mkdir(parents=True)
    (dest / "d" / "b.txt").write_bytes(b"old")
    image = make_image(tmp_path, [("a.txt", b"a"), ("d/b.txt", b"new")])
    r = tool("extract", image, "-d", dest, "--skip-existing")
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
        r = tool(*args)
        assert r.returncode == 0, r.stderr
        shown = r.stdout + r.stderr
        assert b"\x1b" not in shown and b"\x07" not in shown
        assert b"title\\x1B]0;owned\\x07\\x1B[2J.txt" in shown
    assert (dest / name).read_bytes() == b"x"


@pytest.mark.parametrize("args", [
    ["--help"], ["build", "--help"], ["info", "--help"], ["extract", "--help"],
])
def test_help_prints_the_usage(args):
    r = tool(*args)
    assert r.returncode == 0
    assert r.stdout.startswith(b"usage:"), r.stdout
    assert r.stderr == b""


@pytest.mark.parametrize("command", ["build", "info", "extract"])
def test_unknown_options_are_named(command):
    r = tool(command, "--frobnicate", "x")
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
    r = tool(*args(tmp_path))
    assert r.returncode in (1, 2)  # not 134, an abort
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1, r.stderr
    assert lines[0].endswith("%s: Is a directory" % tmp_path), lines


def test_the_builder_keeps_its_inputs(tmp_path):
    image = make_image(tmp_path, [("a.txt", b"a")])
    zip_path = tmp_path / "image.exe.zip"
    before = zip_path.read_bytes()
    r = tool("build", "--stub", STUB, "--zip", zip_path, "-o", zip_path)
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
    r = wine.run(WIN_TOOL, ["extract", windows_path(image)] + options)
    assert (dest / "a.txt").read_bytes() == (b"theirs" if kept else b"from the image")
    assert (r.returncode == 0) == (not kept), r.stderr
    assert b"extracting into " + windows_path(dest).encode() in r.stderr


def test_wine_a_folder_as_input_is_one_line(tmp_path, wine):
    r = wine.run(WIN_TOOL, ["info", windows_path(tmp_path)])
    assert r.returncode == 1
    lines = [line for line in r.stderr.decode(errors="replace").splitlines() if line.strip()]
    assert len(lines) == 1 and lines[0].startswith("capsel-sfx info: "), r.stderr
