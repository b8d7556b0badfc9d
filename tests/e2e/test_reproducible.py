"""Reproducible images: one folder's content written twice, with other file
times (all after the moment), owners, permissions (umask), creation order
and time zone, built with SOURCE_DATE_EPOCH set, gives the same image byte
for byte, whose entries show the moment; capsel-sfx.exe does the same with
--mtime. --version and info state the stub's SHA-256."""
import hashlib
import os
import re
import time

import pytest

from images import ENV, NATIVE, STUB, Tool, normalise

EPOCH = 1700000000
SHOWN = "2023-11-14 22:13:20"
FILES = [("a.txt", b"alpha\n"), ("sub/b.txt", b"beta\n"), ("sub/deep/c.bin", bytes(range(256))),
         ("z.txt", b"")]


def write_copy(root, reverse, mask, when, owner):
    """The files in the given order under `mask`, their times from `when` on,
    owned by `owner` (uid, gid) where the test may give files away."""
    old = os.umask(mask)
    try:
        for i, (name, data) in enumerate(reversed(FILES) if reverse else FILES):
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            os.utime(path, (when + i, when + i))
    finally:
        os.umask(old)
    for path in [root] + sorted(root.rglob("*")):
        if os.geteuid() == 0:
            os.lchown(path, *owner)
        if path.is_dir():
            os.utime(path, (when + 77, when + 77))
    return root


def two_copies(tmp_path):
    now = int(time.time())
    one = write_copy(tmp_path / "one", False, 0o022, now, (0, 0))
    two = write_copy(tmp_path / "two", True, 0o077, EPOCH + 12345, (4242, 4343))
    return one, two


def test_the_same_folder_gives_the_same_image(tmp_path):
    one, two = two_copies(tmp_path)
    images = []
    for folder, zone in [(one, "UTC"), (two, "Asia/Tokyo")]:
        out = tmp_path / ("out-" + folder.name)
        out.mkdir()
        env = dict(ENV, SOURCE_DATE_EPOCH=str(EPOCH), TZ=zone)
        NATIVE.run("build", folder, "-q", "-o", out / "setup.exe", env=env, check=True)
        images.append((out / "setup.exe").read_bytes())
    assert images[0] == images[1]
    # The PE header's TimeDateStamp is the moment.
    nt = int.from_bytes(images[0][60:64], "little")
    assert int.from_bytes(images[0][nt + 8:nt + 12], "little") == EPOCH
    text = normalise(NATIVE.info(tmp_path / "out-one" / "setup.exe", check=True).stdout)
    listed = re.findall(r"^  \S+ +\d+ +\d+ [0-9a-f]{8} no  (.{19}) (.*)$", text, re.M)
    assert sorted(name for _, name in listed) == ["a.txt", "sub/", "sub/b.txt", "sub/deep/",
                                                 "sub/deep/c.bin", "z.txt"]
    assert {when for when, _ in listed} == {SHOWN}
    # Without the moment the files' own times, and so the images, differ.
    NATIVE.run("build", two, "-q", "-o", tmp_path / "out-one" / "setup.exe", check=True)
    assert (tmp_path / "out-one" / "setup.exe").read_bytes() != images[0]


def test_capsel_sfx_exe_builds_the_same_image_with_mtime(wine, tmp_path):
    one, two = two_copies(tmp_path)
    tool = Tool("wine", wine)
    images = []
    for folder, moment in [(one, "2023-11-14T22:13:20Z"), (two, "@%d" % EPOCH)]:
        out = tmp_path / ("out-" + folder.name)
        out.mkdir()
        tool.run("build", tool.path(folder), "-q", "-o", tool.path(out / "setup.exe"),
                 "--mtime", moment, check=True)
        images.append((out / "setup.exe").read_bytes())
    assert images[0] == images[1]
    assert SHOWN + " a.txt" in normalise(tool.info(tmp_path / "out-two" / "setup.exe").stdout)


@pytest.mark.parametrize("value", ["yesterday", "-1", "2023-11-14", "99999999999"])
def test_a_source_date_epoch_that_is_no_number_is_refused(value, tmp_path):
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "a.txt").write_text("a")
    r = NATIVE.run("build", tmp_path / "app", "-o", tmp_path / "s.exe",
                   env=dict(ENV, SOURCE_DATE_EPOCH=value))
    assert r.returncode == 2
    assert normalise(r.stderr).startswith('capsel-sfx build: SOURCE_DATE_EPOCH is "%s"' % value)
    assert not (tmp_path / "s.exe").exists()


def test_version_and_info_state_the_stubs_sha256(wine, tmp_path):
    with open(STUB, "rb") as f:
        stub = f.read()
    digest = hashlib.sha256(stub).hexdigest()
    # Linked without a timestamp: the same sources give the same stub.
    nt = int.from_bytes(stub[60:64], "little")
    assert stub[nt + 8:nt + 12] == bytes(4)
    for tool in (NATIVE, Tool("wine", wine)):
        lines = normalise(tool.run("--version", check=True).stdout).splitlines()
        assert lines[1] == "stub %s, %d bytes, sha256 %s" % (lines[0].split()[1], len(stub),
                                                             digest), lines
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "a.txt").write_text("a")
    image = tmp_path / "setup.exe"
    NATIVE.run("build", tmp_path / "app", "-q", "-o", image, check=True)
    text = normalise(NATIVE.info(image, check=True).stdout)
    assert "\nstub sha256: %s, of the stub inside this capsel-sfx" % digest in text
    data = image.read_bytes()
    nt = int.from_bytes(data[60:64], "little")
    checksum, entry = nt + 24 + 64, nt + 24 + 128
    zip_start = int(re.search(r"zipStart +0x([0-9A-F]+)", text).group(1), 16)
    region = data[:checksum] + data[checksum + 4:entry] + data[entry + 8:zip_start]
    assert "\nstub region sha256: %s " % hashlib.sha256(region).hexdigest() in text
