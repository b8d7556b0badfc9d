"""The stub inside capsel-sfx: both tools build without --stub, and the image
runs unattended under Wine; info names the stub's version and says that it is
the tool's own; the tools themselves, given as the stub, are refused with the
fact that shows it; --version names the project's version."""
import os
import re

import pytest

from images import NATIVE, NATIVE_TOOL, ROOT, WIN_TOOL, Tool, normalise, write_zip
from wine_session import windows_path
from zip_makers import compare_tree, make_tree

SAME = re.compile(r"^stub: version \d+\.\d+\.\d+\.\d+, the same as the stub inside this "
                  r"capsel-sfx$", re.M)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(capsel_sfx VERSION ([0-9.]+)", f.read()).group(1)


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """(tree, files, image built by the native tool from the folder, no --stub)."""
    work = tmp_path_factory.mktemp("nostub")
    tree = str(work / "tree")
    files = make_tree(tree)
    image = str(work / "tree.exe")
    r = NATIVE.run("build", tree, "-o", image, "-q")
    assert r.returncode == 0, normalise(r.stderr)
    return tree, files, image


def test_an_image_built_without_stub_runs_unattended(built, gui, tmp_path):
    tree, files, image = built
    out = str(tmp_path / "unattended")
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image), windows_path(out)))
    assert app.wait_exit() == 0
    assert compare_tree(files, tree, out) == []


def test_both_tools_carry_the_stub_they_were_built_with(built, wine, tmp_path):
    image = built[2]
    r = NATIVE.run("info", image)
    assert SAME.search(normalise(r.stdout)), normalise(r.stdout)
    # The Windows tool builds from an archive with its own stub: the same one.
    archive = str(tmp_path / "in.zip")
    write_zip(archive, {"a.txt": b"a\n"})
    win_image = str(tmp_path / "win.exe")
    windows = Tool("wine", wine)
    r = windows.run("build", "--zip", windows.path(archive), "-o", windows.path(win_image), "-q")
    assert r.returncode == 0, normalise(r.stderr)
    for side in (NATIVE.info(win_image), windows.info(win_image)):
        assert SAME.search(normalise(side.stdout)), normalise(side.stdout)


def test_the_tools_are_no_stubs(wine, tmp_path):
    archive = str(tmp_path / "in.zip")
    write_zip(archive, {"a.txt": b"a\n"})
    out = str(tmp_path / "o.exe")
    cases = [
        (NATIVE_TOOL, "it is not a Windows executable (no MZ header)"),
        (WIN_TOOL, "it holds the configuration record's marker more than once (at "),
    ]
    for tool, fact in cases:
        r = NATIVE.run("build", "--stub", tool, "--zip", archive, "-o", out)
        err = normalise(r.stderr)
        assert r.returncode == 1
        assert err.startswith("capsel-sfx build: %s is not a capsel-sfx stub: %s" % (tool, fact)), err
        assert not os.path.exists(out)
    # Their own copy of the stub is no record: info calls them no images.
    for tool, what in [(NATIVE_TOOL, "not a self-extractor image"),
                       (WIN_TOOL, "a Windows program, but not a self-extractor image")]:
        r = NATIVE.run("info", tool)
        assert r.returncode == 1
        assert normalise(r.stderr) == "capsel-sfx info: %s: %s (it holds no configuration " \
                                      "record)\n" % (tool, what)


def test_version(wine):
    # The first line names the project's version; the second the stub's
    # (test_reproducible.py checks its hash).
    line = "capsel-sfx %s\n" % project_version()
    for option in ("--version", "-V"):
        for tool in (NATIVE, Tool("wine", wine)):
            text = normalise(tool.run(option).stdout)
            assert text.startswith(line) and text.count("\n") == 2, text
            assert text.splitlines()[1].startswith("stub %s, " % project_version()), text
