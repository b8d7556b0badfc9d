"""The image's zone mark, its Zone.Identifier stream, goes on to every file
that the stub and capsel-sfx.exe extract, and to no folder. Wine keeps a
stream as a file "NAME:Zone.Identifier" beside NAME, so the tests write the
image's stream that way and read the ones the programs wrote."""
import os
import zipfile

import pytest

from images import STUB, Tool, build_image, make_image, write_zip
from wine_session import windows_path

STREAM = ":Zone.Identifier"
MARK = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.test/setup.exe\r\n"
# The name in UTF-8 goes to the wide calls, the others to the code page's.
FILES = {"a.txt": b"first", "sub/": b"", "sub/b.txt": bytes(range(256)) * 12,
         "sub/gr\u00fcn.txt": b"utf-8 name", "empty/": b""}
EXTRACTED = {"a.txt", "sub/b.txt", "sub/gr\u00fcn.txt"}


def image_with_stream(tmp_path, stream, kind="image", **options):
    """An image of FILES, or disk 1 of a set of them on two disks, with the
    given stream beside it (None: it has none)."""
    if kind == "image":
        image = make_image(str(tmp_path), FILES, method=zipfile.ZIP_STORED, **options)
    else:
        zip_path = write_zip(str(tmp_path / "set.zip"), FILES, zipfile.ZIP_STORED)
        build_image(zip_path, str(tmp_path / "set" / "setup.exe"), "--span",
                    str(os.path.getsize(STUB) + 2500), "--disk-files", "zip")
        assert (tmp_path / "set" / "disk2").is_dir()
        image = str(tmp_path / "set" / "disk1" / "setup.EXE")
    if stream is not None:
        with open(image + STREAM, "wb") as f:
            f.write(stream)
    return image


def marks(out):
    """{file relative to out: its stream's bytes} for every stream under out
    (a link in a stream's place is no stream)."""
    return {str(p.relative_to(out))[:-len(STREAM)]: p.read_bytes()
            for p in out.rglob("*" + STREAM) if not p.is_symlink()}


# A download whose URL has a long query string: the stream is over 4 KiB.
DOWNLOADED = b"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.test/\r\n"
LONG_URL = DOWNLOADED + b"HostUrl=https://example.test/setup.exe?q=" + b"q" * 5000 + b"\r\n"

# (the image's stream, what the files get or None)
STREAMS = [
    (MARK, MARK),
    (None, None),
    (b"z" * 4096, b"z" * 4096),
    (b"z" * 4097, None),
    (LONG_URL, DOWNLOADED),
]


@pytest.mark.parametrize("stream, mark", STREAMS,
                         ids=["zone-mark", "no-stream", "at-the-limit", "over-the-limit-no-zone",
                              "long-url"])
def test_stub_marks_every_file_it_extracts(stream, mark, gui, tmp_path):
    out = tmp_path / "out"
    image = image_with_stream(tmp_path, stream, auto=True, folder=windows_path(str(out)))
    app = gui.start(image)
    assert app.wait_exit() == 0
    assert {str(p.relative_to(out)) for p in out.rglob("*") if STREAM not in p.name} == \
        EXTRACTED | {"sub", "empty"}
    assert marks(out) == ({name: mark for name in EXTRACTED} if mark else {})


@pytest.mark.parametrize("kind", ["image", "set"])
@pytest.mark.parametrize("extra", [(), ("--no-zone",)], ids=["default", "no-zone"])
def test_extract_marks_unless_told_not_to(kind, extra, extractor, tmp_path):
    """A set's files get the mark of the image named on the command line; a
    file that an entry replaces is marked in its place. Only the Windows build
    reads and writes streams: the native tool makes no such files."""
    out = tmp_path / "out"
    image = image_with_stream(tmp_path, MARK, kind)
    out.mkdir()
    (out / "a.txt").write_bytes(b"old")
    status, err = extractor.extract(image, out, "--overwrite", *extra)
    assert status == 0, err
    assert (out / "a.txt").read_bytes() == FILES["a.txt"]
    assert (out / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]
    carried = extractor.side == "wine" and not extra
    assert marks(out) == ({name: MARK for name in EXTRACTED} if carried else {})
    assert [p.name for p in out.iterdir() if p.name.startswith("~capsel")] == []


def test_a_file_whose_path_is_close_to_the_limit_is_marked(gui, tmp_path):
    """The stream's name is 16 characters longer than the file's, beyond
    MAX_PATH here: the mark goes by the "\\\\?\\" form of the full path, which
    Windows does not limit. Wine sets no limit on the wide calls at all, so
    what this shows here is that the long form names the file just made."""
    out = tmp_path / "out"
    folder = windows_path(str(out))
    name = "x" * (255 - len(folder) - 1)
    image = make_image(str(tmp_path), {name: b"deep"}, auto=True, folder=folder)
    with open(image + STREAM, "wb") as f:
        f.write(MARK)
    app = gui.start(image)
    assert app.wait_exit() == 0
    assert (out / name).read_bytes() == b"deep"
    assert marks(out) == {name: MARK}


@pytest.mark.parametrize("program", ["stub", "tool"])
@pytest.mark.parametrize("target", ["existing", "dangling"])
def test_a_stream_name_that_is_a_link_is_not_written_through(target, program, request, tmp_path):
    """Wine keeps a stream as a file beside its file, and that name may already
    be a link, to a file outside or to none yet: the stream is made only as a
    new file, so the link's target stays as it was (or is not made), and the
    file the link stands beside stays unmarked. The other files are marked."""
    out = tmp_path / "out"
    (out / "sub").mkdir(parents=True)
    victim = tmp_path / "victim.txt"
    if target == "existing":
        victim.write_bytes(b"precious")
    link = out / "sub" / ("b.txt" + STREAM)
    os.symlink(str(victim), str(link))
    image = image_with_stream(tmp_path, MARK, auto=True, folder=windows_path(str(out)))
    if program == "stub":
        assert request.getfixturevalue("gui").start(image).wait_exit() == 0
    else:
        status, err = Tool("wine", request.getfixturevalue("wine")).extract(image, out)
        assert status == 0, err
    assert (out / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]
    assert link.is_symlink()
    assert victim.exists() == (target == "existing")
    if target == "existing":
        assert victim.read_bytes() == b"precious"
    assert marks(out) == {name: MARK for name in EXTRACTED - {"sub/b.txt"}}
