"""The image's zone mark, its Zone.Identifier stream, goes on to every file
that the stub and capsel-sfx.exe extract, and to no folder. Wine keeps a
stream as a file "NAME:Zone.Identifier" beside NAME, so the tests write the
image's stream that way and read the ones the programs wrote."""
import pytest

from images import make_image
from wine_session import windows_path

STREAM = ":Zone.Identifier"
MARK = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.test/setup.exe\r\n"
FILES = {"a.txt": b"first", "sub/": b"", "sub/b.txt": b"second " * 300, "empty/": b""}
EXTRACTED = {"a.txt", "sub/b.txt"}


def image_with_stream(tmp_path, stream, **options):
    """An image of FILES beside the given stream (None: the image has none)."""
    image = make_image(str(tmp_path), FILES, **options)
    if stream is not None:
        with open(image + STREAM, "wb") as f:
            f.write(stream)
    return image


def marks(out):
    """{file relative to out: its stream's bytes} for every stream under out."""
    return {str(p.relative_to(out))[:-len(STREAM)]: p.read_bytes()
            for p in out.rglob("*" + STREAM)}


# (the image's stream, whether the files get it)
STREAMS = [
    (MARK, True),
    (None, False),
    (b"z" * 4096, True),
    (b"z" * 4097, False),
]


@pytest.mark.parametrize("stream, carried", STREAMS,
                         ids=["zone-mark", "no-stream", "at-the-limit", "over-the-limit"])
def test_stub_marks_every_file_it_extracts(stream, carried, gui, tmp_path):
    out = tmp_path / "out"
    image = image_with_stream(tmp_path, stream, auto=True, folder=windows_path(str(out)))
    app = gui.start(image)
    assert app.wait_exit() == 0
    assert {str(p.relative_to(out)) for p in out.rglob("*") if STREAM not in p.name} == \
        EXTRACTED | {"sub", "empty"}
    assert marks(out) == ({name: stream for name in EXTRACTED} if carried else {})


@pytest.mark.parametrize("extra", [(), ("--no-zone",)], ids=["default", "no-zone"])
def test_extract_marks_unless_told_not_to(extra, extractor, tmp_path):
    """A file that an entry replaces is marked in its place; only the Windows
    build reads and writes streams: the native tool makes no such files."""
    out = tmp_path / "out"
    image = image_with_stream(tmp_path, MARK)
    out.mkdir()
    (out / "a.txt").write_bytes(b"old")
    status, err = extractor.extract(image, out, "--overwrite", *extra)
    assert status == 0, err
    assert (out / "a.txt").read_bytes() == FILES["a.txt"]
    carried = extractor.side == "wine" and not extra
    assert marks(out) == ({name: MARK for name in EXTRACTED} if carried else {})
    assert [p.name for p in out.iterdir() if p.name.startswith("~capsel")] == []
