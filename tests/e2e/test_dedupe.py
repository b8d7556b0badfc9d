"""build --dedupe: a file that repeats an earlier file's content is stored
once, and written again by the self-extractor (unattended, under Wine), by
capsel-sfx extract natively and as capsel-sfx.exe, with every file's own
content and time; unzip, 7z and bsdtar list and test such an entry as the
empty file it claims to be; info names the earlier entry."""
import os
import shutil
import subprocess

import pytest

from image_record import RecreateDuplicates, patch_flags
from images import NATIVE, normalise
from wine_session import windows_path
from zip_makers import BASE_TIME, compare_tree, make_tree

# The copies, each of the sample tree's file before it in name order.
COPIES = {
    "docs/guide.txt.copy": "docs/guide.txt",
    "zz/data-again.bin": "docs/deeper/data.bin",
    "zz/data-third.bin": "docs/deeper/data.bin",
    "readme.txt.bak": "readme.txt",
}


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """(tree folder, {name: bytes}, the image built with --dedupe, the plain one)."""
    work = tmp_path_factory.mktemp("dedupe")
    tree = str(work / "tree")
    files = make_tree(tree)
    for i, (copy, source) in enumerate(sorted(COPIES.items())):
        path = os.path.join(tree, copy)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(tree, source), path)
        t = BASE_TIME + 7200 * (i + 1)
        os.utime(path, (t, t))
        files[copy] = files[source]
    image, plain = str(work / "dedupe.exe"), str(work / "plain.exe")
    r = NATIVE.build(tree, "-o", image, "--dedupe")
    assert r.returncode == 0, normalise(r.stderr)
    assert r.stdout == b""
    assert "4 files repeat an earlier file's content: stored once" in normalise(r.stderr)
    NATIVE.build(tree, "-o", plain, check=True)
    return tree, files, image, plain


def test_the_image_is_smaller_by_the_copies(sample):
    tree, files, image, plain = sample
    saved = os.path.getsize(plain) - os.path.getsize(image)
    # Each copy leaves out its compressed data and adds two 16-byte fields.
    assert saved > 70000 * 2


def test_extract_writes_every_copy(sample, extractor, tmp_path):
    tree, files, image, _ = sample
    out = str(tmp_path / "out")
    status, err = extractor.extract(image, out)
    assert status == 0, err
    assert compare_tree(files, tree, out) == []


def test_the_stub_writes_every_copy_unattended(sample, gui, tmp_path):
    tree, files, image, _ = sample
    out = str(tmp_path / "unattended")
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image), windows_path(out)))
    assert app.wait_exit() == 0
    assert compare_tree(files, tree, out) == []


def test_without_the_flag_the_stub_writes_empty_files(sample, gui, tmp_path):
    tree, files, image, _ = sample
    cleared = str(tmp_path / "cleared.exe")
    shutil.copyfile(image, cleared)
    assert not patch_flags(cleared, clear_flags=RecreateDuplicates) & RecreateDuplicates
    out = str(tmp_path / "cleared")
    app = gui.start(cleared, cmdline='"%s" -auto "%s"' % (windows_path(cleared), windows_path(out)))
    assert app.wait_exit() == 0
    expected = {n: (b"" if n in COPIES else d) for n, d in files.items()}
    for name, data in expected.items():
        with open(os.path.join(out, name), "rb") as f:
            assert f.read() == data, name


def test_other_tools_see_empty_files(sample, tmp_path):
    tree, files, image, _ = sample
    for command in (["unzip", "-tq", image], ["7z", "t", image], ["bsdtar", "-tf", image]):
        r = subprocess.run(command, capture_output=True, timeout=60)
        assert r.returncode == 0, (command, r.stdout, r.stderr)
    out = str(tmp_path / "unzip")
    r = subprocess.run(["unzip", "-q", image, "-d", out], capture_output=True, timeout=60)
    assert r.returncode in (0, 1), r.stderr  # 1: the stub in front of the archive
    for name in files:
        with open(os.path.join(out, name), "rb") as f:
            assert f.read() == (b"" if name in COPIES else files[name]), name
    listing = subprocess.run(["7z", "l", "-slt", image], capture_output=True, timeout=60).stdout
    entries = {}
    for block in listing.decode().split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" in fields and "Size" in fields:
            entries[fields["Path"]] = int(fields["Size"] or 0)
    for copy in COPIES:
        assert entries[copy] == 0, copy


def test_info_names_the_earlier_entry(sample):
    tree, files, image, _ = sample
    r = NATIVE.info(image)
    text = normalise(r.stdout)
    assert r.returncode == 0, text
    assert "RecreateDuplicates" in text
    assert text.count("a copy of docs/deeper/data.bin: 70000 bytes") == 2
    assert "a copy of docs/guide.txt" in text
    assert "record walk from zipStart: reaches the end record" in text


@pytest.mark.parametrize("other", [["--span", "1457664"], ["--password", "pw"]])
def test_build_refuses_dedupe_with_a_set_or_a_password_in_one_line(sample, other, tmp_path):
    tree = sample[0]
    out = str(tmp_path / "refused.exe")
    r = NATIVE.build(tree, "-o", out, "--dedupe", *other)
    err = normalise(r.stderr)
    assert r.returncode != 0
    assert err.count("\n") == 1 and err.startswith("capsel-sfx build: --dedupe does not combine "
                                                   "with " + other[0]), err
    assert not os.path.exists(out)
