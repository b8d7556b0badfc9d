"""Images built straight from a folder: extracted by capsel-sfx natively, by
capsel-sfx.exe under Wine and by the self-extractor itself, unattended, with
every file, time and the empty folder; and the progress line, which shows on
a terminal only."""
import os
import re
import shutil

import pytest

from images import NATIVE, STUB, Tool, normalise
from terminal import on_a_terminal
from wine_session import windows_path
from zip_makers import compare_tree, make_tree

PROGRESS = re.compile(r"\r\d+% [0-9.]+ [KMG]?B of [0-9.]+ [KMG]?B, [0-9.]+ [KMG]?B/s")


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """(tree folder, {name: bytes}, the image built from the folder)."""
    work = tmp_path_factory.mktemp("folder")
    tree = str(work / "tree")
    files = make_tree(tree)
    image = str(work / "tree.exe")
    r = NATIVE.build(tree, "-o", image)
    assert r.returncode == 0, normalise(r.stderr)
    assert r.stdout == b"" and r.stderr == b""
    return tree, files, image


def test_extract_gives_back_the_folder(sample, extractor, tmp_path):
    tree, files, image = sample
    out = str(tmp_path / "out")
    status, err = extractor.extract(image, out)
    assert status == 0, err
    assert compare_tree(files, tree, out) == []


def test_the_stub_extracts_the_folder_unattended(sample, gui, tmp_path):
    tree, files, image = sample
    out = str(tmp_path / "unattended")
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image), windows_path(out)))
    assert app.wait_exit() == 0
    assert compare_tree(files, tree, out) == []


def test_the_windows_tool_packs_the_folder(sample, wine, gui, tmp_path):
    """capsel-sfx.exe builds from the folder too (zlib's strongest level, no
    DLL of its own); the stub gives back every file, time and the empty folder,
    and a name beyond ASCII in the system's code page arrives as it was."""
    tree, files, _ = sample
    accented = tmp_path / "accented"
    accented.mkdir()
    (accented / "caf\u00e9.txt").write_bytes(b"accented name")
    for folder, expected in [(tree, files), (str(accented), {"caf\u00e9.txt": b"accented name"})]:
        image = str(tmp_path / (os.path.basename(folder) + ".exe"))
        r = Tool("wine", wine).build(windows_path(folder), "-o", windows_path(image))
        assert r.returncode == 0, normalise(r.stderr)
        out = str(tmp_path / (os.path.basename(folder) + "-out"))
        app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image), windows_path(out)))
        assert app.wait_exit() == 0
        if folder == tree:
            assert compare_tree(expected, tree, out) == []
        else:
            assert {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out)} == expected


def test_the_windows_tool_refuses_best_in_one_line(sample, wine, tmp_path):
    """zopfli is not in capsel-sfx.exe: --best is refused, nothing written."""
    tree, _, _ = sample
    image = tmp_path / "best.exe"
    r = Tool("wine", wine).build(windows_path(tree), "--best", "-o", windows_path(str(image)))
    assert r.returncode == 2
    assert normalise(r.stderr) == ("capsel-sfx build: --best needs zopfli, which this capsel-sfx "
                                   "is built without; leave it out to pack with zlib's strongest "
                                   "level\n")
    assert not image.exists() and os.listdir(tmp_path) == []


def with_copies(tree, tmp_path):
    """The sample tree with two files copied under other names, so that some
    content is there twice."""
    copy = tmp_path / "copies"
    shutil.copytree(tree, copy)
    shutil.copy(copy / "docs" / "guide.txt", copy / "guide-again.txt")
    shutil.copy(copy / "docs" / "deeper" / "data.bin", copy / "with space" / "data-again.bin")
    return str(copy)


@pytest.mark.parametrize("side", ["native", "windows"])
def test_the_image_is_the_same_for_any_number_of_jobs(sample, side, request, tmp_path):
    """--jobs 1 and --jobs 4 write the same bytes (the image's name, which its
    version information carries, is the same in both folders); each copy
    extracts with its own name."""
    tree, files, _ = sample
    tool = NATIVE if side == "native" else Tool("wine", request.getfixturevalue("wine"))
    folder = with_copies(tree, tmp_path)
    images = []
    for jobs in ["1", "4"]:
        (tmp_path / jobs).mkdir()
        image = str(tmp_path / jobs / "tree.exe")
        r = tool.build(tool.path(folder), "-o", tool.path(image), "--jobs", jobs, "--level", "12")
        assert r.returncode == 0, normalise(r.stderr)
        images.append(open(image, "rb").read())
    assert images[0] == images[1]
    if side == "windows":
        return
    out = str(tmp_path / "out")
    NATIVE.run("extract", str(tmp_path / "1" / "tree.exe"), "-d", out, "-q", check=True)
    expected = dict(files, **{"guide-again.txt": files["docs/guide.txt"],
                              "with space/data-again.bin": files["docs/deeper/data.bin"]})
    for name, data in expected.items():
        assert open(os.path.join(out, name), "rb").read() == data, name


def test_level_is_taken_and_checked(sample, tmp_path):
    """Level 1 and level 12 make other images; a level beyond 1-12 is refused
    in one line before anything is written."""
    tree, _, _ = sample
    sizes = {}
    for level in ["1", "12"]:
        (tmp_path / level).mkdir()
        image = tmp_path / level / "tree.exe"
        NATIVE.build(tree, "-o", image, "--level", level, check=True)
        sizes[level] = image.read_bytes()
    assert sizes["1"] != sizes["12"]
    for level in ["0", "13", "nine"]:
        image = tmp_path / "refused.exe"
        r = NATIVE.build(tree, "-o", image, "--level", level)
        assert r.returncode == 2
        assert normalise(r.stderr) == ("capsel-sfx build: --level takes a number from 1 to 12, "
                                       "such as 7\n")
        assert not image.exists()


@pytest.fixture(scope="module")
def slow_folder(tmp_path_factory):
    """Files that --best takes a while over: the build passes half a second."""
    tree = tmp_path_factory.mktemp("slow") / "tree"
    tree.mkdir()
    for i in range(8):
        text = "".join("line %d of part %d, with words to find again\n" % (n, i)
                       for n in range(1400))
        (tree / ("part%02d.txt" % i)).write_text(text)
    return tree


@pytest.mark.parametrize("quiet", [False, True], ids=["shown", "quiet"])
def test_build_shows_progress_on_a_terminal_only(slow_folder, tmp_path, quiet):
    image = tmp_path / "slow.exe"
    args = ["build", "--stub", STUB, slow_folder, "-o", image, "--best"]
    code, shown = on_a_terminal(NATIVE.command(*args, *(["-q"] if quiet else [])))
    assert code == 0, shown
    if quiet:
        assert shown == ""
    else:
        assert PROGRESS.search(shown), repr(shown)
        # The build counts the files too.
        assert re.search(r"/s, \d of 8 files", shown), repr(shown)
        # The line is taken away at the end: spaces over it, back to the start.
        assert shown.endswith("\r") and shown[:-1].split("\r")[-1].strip() == "", repr(shown)
    if quiet:
        return
    # Without a terminal the build says nothing, as it always did.
    image.unlink()
    r = NATIVE.run(*args)
    assert r.returncode == 0 and r.stdout == b"" and r.stderr == b""


@pytest.mark.parametrize("quiet", [False, True], ids=["shown", "quiet"])
def test_extract_shows_progress_on_a_terminal_only(tmp_path, quiet):
    """The overwrite question holds the run for a second, so that the rest of
    the work is long enough for the line."""
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "a.txt").write_bytes(b"asked about\n")
    (tree / "b.bin").write_bytes(os.urandom(4 << 20))
    image = tmp_path / "t.exe"
    NATIVE.build(tree, "-o", image, check=True)
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.txt").write_bytes(b"there before\n")
    args = ["extract", image, "-d", out] + (["-q"] if quiet else [])
    code, shown = on_a_terminal(NATIVE.command(*args), [(b"[y]es, [n]o, [c]ancel? ", b"y", 1.0)])
    assert code == 0, shown
    assert (out / "b.bin").read_bytes() == (tree / "b.bin").read_bytes()
    assert bool(PROGRESS.search(shown)) != quiet, repr(shown)
    assert ("Unzipping" in shown) != quiet, repr(shown)

    # Without a terminal the output is as it always was.
    r = NATIVE.run(*args, "--overwrite", timeout=120)
    assert r.returncode == 0
    assert b"\r" not in r.stdout + r.stderr
    want = "" if quiet else "Unzipping %s/a.txt\nUnzipping %s/b.bin\n" % (out, out)
    assert normalise(r.stdout) == want + "2 file(s) unzipped successfully\n"
