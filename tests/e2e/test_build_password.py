"""Images built with --password under Wine: the stub asks for the password and
extracts with it, and capsel-sfx extract --password does too; built by the
Linux capsel-sfx and by capsel-sfx.exe (whose encryption headers come from
Windows' random source)."""
import os
import subprocess

import pytest

from gui import IDOK
from image_record import PasswordProtected, read_record
from images import NATIVE, Tool, normalise
from wine_session import windows_path
from zip_makers import NON_ASCII_PASSWORD, compare_tree, make_tree

ID_EDIT, ID_FOLDER = 402, 106
PASSWORD = "right horse"
WARNING = ("capsel-sfx build: warning: --password uses the traditional Zip encryption, which is "
           "weak and leaves the names readable\n")


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """(tree folder, {name: bytes}, the folder zipped by zip)."""
    root = tmp_path_factory.mktemp("password-sample")
    tree = str(root / "tree")
    files = make_tree(tree)
    zip_path = str(root / "tree.zip")
    subprocess.run(["zip", "-q", "-r", zip_path] + sorted(os.listdir(tree)), cwd=tree, check=True)
    return tree, files, zip_path


def build(wine, builder, source, image, password=PASSWORD):
    """Builds `image` from a folder or a Zip file with --password; stderr."""
    tool = Tool(builder, wine)
    src = ["--zip", tool.path(source)] if source.endswith(".zip") else [tool.path(source)]
    r = tool.build(*src, "-o", tool.path(image), "--password", password)
    assert r.returncode == 0, r.stderr
    assert normalise(r.stderr) == WARNING
    assert read_record(image)[2] & PasswordProtected
    return image


# The Linux builder keys a non-ASCII password in UTF-8, the bytes of its
# command line; the stub tries the typed password in the ANSI code page, then
# in UTF-8.
CASES = [("native", "folder", PASSWORD), ("native", "zip", PASSWORD),
         ("windows", "folder", PASSWORD), ("windows", "zip", PASSWORD),
         ("native", "folder", NON_ASCII_PASSWORD)]


@pytest.mark.parametrize("builder, source, password", CASES)
def test_the_stub_extracts_with_the_password_typed(wine, gui, sample, tmp_path, builder, source,
                                                   password):
    tree, files, zip_path = sample
    image = build(wine, builder, tree if source == "folder" else zip_path,
                  str(tmp_path / "setup.exe"), password)
    out = str(tmp_path / "out")
    app = gui.start(image)
    dlg = app.wait_window(cls="#32770")
    dlg.set_item_text(ID_FOLDER, windows_path(out))
    dlg.press(IDOK)
    prompt = dlg.wait_owned()
    prompt.set_item_text(ID_EDIT, password)
    prompt.press("OK")
    # The prompt may still be up for a moment after its OK: the box is
    # another window.
    box = dlg.wait_owned(exclude=[prompt])
    assert box.text().endswith("file(s) unzipped successfully"), box.text()
    box.press("OK")
    box.wait_gone()
    dlg.command(2)
    assert app.wait_exit() == 0
    assert compare_tree(files, tree, out) == []


@pytest.mark.parametrize("builder, source", [c[:2] for c in CASES[:4]])
def test_capsel_sfx_extract_takes_the_password(wine, sample, tmp_path, builder, source):
    tree, files, zip_path = sample
    image = build(wine, builder, tree if source == "folder" else zip_path,
                  str(tmp_path / "setup.exe"))
    out = str(tmp_path / "out")
    wrong = NATIVE.run("extract", image, "-d", tmp_path / "wrong", "-q", "--password",
                       "wrong horse")
    assert wrong.returncode != 0
    tool = Tool(builder, wine)
    r = tool.run("extract", tool.path(image), "-d", tool.path(out), "-q", "--password", PASSWORD)
    assert r.returncode == 0, r.stderr
    assert compare_tree(files, tree, out) == []
