"""An image over 1.5 GB: the archive lies after the stub's sections, so its
headers keep the stub's SizeOfImage (a 32-bit Windows process could not map an
image as large as its archive), and the stub extracts it unattended under Wine.
The files, some gigabytes together, are removed at the end. The stub reads and
writes 2048 bytes at a time, which under Wine costs a few system calls each:
its run takes most of the test's time (about 35 MB/s on an idle machine)."""
import functools
import os
import shutil
import struct
import time
import zipfile

from images import STUB, build_image, make_image
from wine_session import windows_path

CHUNK = 16 << 20
CHUNKS = 96  # 1.5 GiB, stored
SMALL = b"the entry after the large one\r\n" * 3


@functools.lru_cache(maxsize=1)
def repeated():
    return bytes(range(256)) * (CHUNK // 256 - 1) + b"\xAA" * 248


def chunk(i):
    """Chunk i of the large entry: its number, then bytes that repeat. The
    number tells a chunk written in the wrong place."""
    return struct.pack("<Q", i) + repeated()


def pe_sizes(path):
    """(NumberOfSections, SizeOfImage) from a program's headers."""
    with open(path, "rb") as f:
        head = f.read(4096)
    nt = struct.unpack_from("<I", head, 60)[0]
    return (struct.unpack_from("<H", head, nt + 6)[0],
            struct.unpack_from("<I", head, nt + 24 + 56)[0])


def write_large_zip(path):
    """A Zip written as a stream without Zip64 records: the large stored entry
    first, so that the small one's local header lies beyond 1.5 GB."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        info = zipfile.ZipInfo("large.bin", date_time=(2024, 5, 1, 12, 0, 0))
        with z.open(info, "w", force_zip64=False) as f:
            for i in range(CHUNKS):
                f.write(chunk(i))
        z.writestr(zipfile.ZipInfo("small.txt", date_time=(2024, 5, 1, 12, 0, 0)), SMALL)


def test_an_image_over_1_5_gb_keeps_the_stubs_size_of_image_and_extracts(gui, tmp_path, capsys):
    work = tmp_path / "large"
    work.mkdir()
    try:
        started = time.monotonic()
        zip_path = str(work / "large.zip")
        write_large_zip(zip_path)
        zipped = time.monotonic()
        image = build_image(zip_path, str(work / "setup.exe"), "--auto")
        os.remove(zip_path)
        built = time.monotonic()

        size = os.path.getsize(image)
        assert size > 1536 << 20
        # As an image of a few bytes made the same way, and under 1 MiB.
        (work / "small").mkdir()
        small = make_image(str(work / "small"), {"small.txt": SMALL}, "setup.exe", auto=True)
        assert pe_sizes(image) == pe_sizes(small)
        assert pe_sizes(image)[1] < 1 << 20

        out = work / "out"
        app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                            windows_path(str(out))))
        assert app.wait_exit(timeout=240) == 0
        extracted = time.monotonic()

        assert sorted(p.name for p in out.iterdir()) == ["large.bin", "small.txt"]
        assert (out / "small.txt").read_bytes() == SMALL
        assert os.path.getsize(out / "large.bin") == CHUNK * CHUNKS
        with open(out / "large.bin", "rb") as f:
            for i in range(CHUNKS):
                assert f.read(CHUNK) == chunk(i), "chunk %d" % i
        with capsys.disabled():
            print("\nimage of %d bytes, SizeOfImage 0x%X (the stub's 0x%X): zip %.1f s, "
                  "build %.1f s, extraction under Wine %.1f s, check %.1f s" %
                  (size, pe_sizes(image)[1], pe_sizes(STUB)[1], zipped - started,
                   built - zipped, extracted - built, time.monotonic() - extracted))
    finally:
        shutil.rmtree(work, ignore_errors=True)
