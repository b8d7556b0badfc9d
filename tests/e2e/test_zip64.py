"""Zip64 images: an archive with more than 65,535 entries or a file of 4 GiB
or more. Quick tests here show what the stub says about Zip64 records that
lie, and that a stub without Zip64 support refuses a Zip64 image. The tests
marked `large` (make large-tests) extract 100,000 files through the stub under
Wine and through `extract`, and build and extract an archive that Info-ZIP
`zip` wrote with a file of 4 GiB, measuring each program's peak resident
memory; they remove their files at the end."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import time
import zipfile

import pytest

from images import ENV, NATIVE, NATIVE_TOOL, STUB, build_image
from wine_session import windows_path

ZIP64_RECORDS = 0x10000000
DAMAGED = "Zip file is damaged, truncated, or has been changed since it was created."
INVALID_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."


def write_many_entries_zip(path, count):
    """A Zip that Python's zipfile writes with a Zip64 end record (more than
    65,535 entries): tiny stored files in folders of 1,000."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            info = zipfile.ZipInfo("d%03d/f%06d.txt" % (i // 1000, i), (2024, 5, 1, 12, 0, 0))
            z.writestr(info, b"%d\n" % i)


def record_of(image):
    """The configuration record's flags, endRecordOffset and its 64-bit form."""
    with open(image, "rb") as f:
        head = f.read(1 << 20)
    at = head.index(b"KDW\x01sfx\x02")
    flags = struct.unpack_from("<I", head, at + 28)[0]
    end32 = struct.unpack_from("<I", head, at + 20)[0]
    end64 = struct.unpack_from("<Q", head, at + 46)[0]
    return flags, end32, end64


@pytest.fixture(scope="module")
def zip64_image(tmp_path_factory):
    """An image of 65,600 entries, with Zip64 records: its path and zipStart."""
    work = tmp_path_factory.mktemp("zip64")
    zip_path = str(work / "many.zip")
    write_many_entries_zip(zip_path, 65600)
    image = build_image(zip_path, str(work / "many.exe"), "--silent")
    os.remove(zip_path)
    with open(image, "rb") as f:
        head = f.read(1 << 20)
    at = head.index(b"KDW\x01sfx\x02")
    return image, struct.unpack_from("<I", head, at + 12)[0]


def run_silent(wine, image, out, log, timeout=120):
    """Runs the image unattended under Wine into `out`; its exit code and log."""
    tail = ["/SILENT", "/LOG=" + windows_path(log), "/AUTO", windows_path(out)]
    r = subprocess.run(["wine", image] + tail, env=wine.env, capture_output=True,
                       timeout=timeout)
    text = open(log, encoding="latin-1").read() if os.path.exists(log) else ""
    return r.returncode, text


def test_an_image_with_zip64_records_carries_the_bit_and_a_decoy_end_offset(zip64_image):
    image, _ = zip64_image
    flags, end32, end64 = record_of(image)
    assert flags & ZIP64_RECORDS
    # The classic field names the "Z" of "MZ"; the 64-bit one the end record.
    assert end32 == 1
    with open(image, "rb") as f:
        f.seek(end64)
        assert f.read(4) == b"PK\x05\x06"
        f.seek(end64 - 20)
        assert f.read(4) == b"PK\x06\x07"
    shown = NATIVE.info(image, check=True).stdout.decode()
    assert "Zip64Records" in shown and "65600 entries" in shown and "Zip64 records" in shown
    assert "record walk from zipStart: reaches the end record" in shown


# (what, how the first local header is changed, the stub's message)
LYING_HEADERS = [
    # Sizes of all ones and no Zip64 field to hold them.
    ("sizes-without-field", lambda h: h[:18] + b"\xff" * 8 + h[26:], INVALID_HEADER),
]


@pytest.mark.parametrize("what, change, message", LYING_HEADERS, ids=[c[0] for c in LYING_HEADERS])
def test_the_stub_refuses_zip64_fields_that_lie(what, change, message, zip64_image, wine,
                                                 tmp_path):
    image, zip_start = zip64_image
    bent = str(tmp_path / "bent.exe")
    shutil.copy(image, bent)
    with open(bent, "r+b") as f:
        f.seek(zip_start)
        header = f.read(30)
        assert header[:4] == b"PK\x03\x04"
        f.seek(zip_start)
        f.write(change(header))
    out = tmp_path / "out"
    code, log = run_silent(wine, bent, str(out), str(tmp_path / "run.log"))
    assert code == 2
    assert message in log
    # Nothing was written: the first entry is the one refused.
    assert not out.exists() or list(out.rglob("*.txt")) == []
    assert sorted(os.listdir(tmp_path)) == sorted(["bent.exe", "run.log"] +
                                                  (["out"] if out.exists() else []))


OLD_STUB = os.environ.get("CAPSEL_OLD_STUB")


@pytest.mark.skipif(not OLD_STUB, reason="set CAPSEL_OLD_STUB to a stub without Zip64 support")
def test_a_stub_without_zip64_support_refuses_the_image(wine, tmp_path):
    """The builder's record in an older stub: its end-record check fails on
    the decoy offset, before any entry is read."""
    zip_path = str(tmp_path / "many.zip")
    write_many_entries_zip(zip_path, 65600)
    image = str(tmp_path / "old.exe")
    NATIVE.run("build", "--stub", OLD_STUB, "--zip", zip_path, "-o", image, "--silent",
               check=True)
    out = tmp_path / "out"
    code, log = run_silent(wine, image, str(out), str(tmp_path / "run.log"))
    assert code == 2
    assert DAMAGED in log
    assert not out.exists()


# The large group.

@pytest.mark.skipif(not shutil.which("zip"), reason="zip is not installed")
@pytest.mark.parametrize("how", ["zip -q - - < data.bin > z.zip", "zip -q z.zip - < data.bin"])
def test_infozip_archives_written_from_a_pipe_build_and_extract(how, tmp_path):
    """Reading a pipe, zip cannot know the size and gives even a small file
    Zip64 fields (and, writing to a pipe too, a 24-byte descriptor): such an
    archive builds into an ordinary image, which extracts the data exactly."""
    data = bytes((i * 7919 + (i >> 8)) & 0xFF for i in range(300000))
    (tmp_path / "data.bin").write_bytes(data)
    subprocess.run(how, shell=True, cwd=str(tmp_path), check=True, timeout=120)
    image = str(tmp_path / "z.exe")
    r = subprocess.run([NATIVE_TOOL, "build", "--stub", STUB, "--zip", str(tmp_path / "z.zip"),
                        "-o", image, "-q"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert not record_of(image)[0] & ZIP64_RECORDS
    dest = tmp_path / "out"
    r = subprocess.run([NATIVE_TOOL, "extract", image, "-d", str(dest), "-q"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert (dest / "-").read_bytes() == data


def peak_rss_kib(cmd, env=None, timeout=1800):
    """Runs cmd under GNU time; its exit code, stderr and peak resident set in KiB."""
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, env=env or ENV, capture_output=True,
                       timeout=timeout)
    err = r.stderr.decode("latin-1")
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    return r.returncode, err, peak


def same_tree(a, b):
    """Whether two folders hold the same files with the same bytes."""
    def listing(root):
        return sorted(os.path.relpath(os.path.join(d, f), root)
                      for d, _, files in os.walk(root) for f in files)
    names = listing(a)
    if names != listing(b):
        return False
    for n in names:
        with open(os.path.join(a, n), "rb") as x, open(os.path.join(b, n), "rb") as y:
            if x.read() != y.read():
                return False
    return True


LIMIT_KIB = 64 << 10
needs_time = pytest.mark.skipif(not os.path.exists("/usr/bin/time"), reason="GNU time is missing")


@pytest.mark.large
@needs_time
def test_100000_files_through_the_stub_and_extract(wine, tmp_path, capsys):
    work = tmp_path / "many"
    try:
        src = work / "src"
        for i in range(100000):
            d = src / ("d%03d" % (i // 1000))
            if i % 1000 == 0:
                d.mkdir(parents=True)
            (d / ("f%06d.txt" % i)).write_bytes(b"file %d\n" % i)
        image = str(work / "setup.exe")
        peaks = {}
        code, err, peaks["build"] = peak_rss_kib(
            [NATIVE_TOOL, "build", "--stub", STUB, str(src), "-o", image, "-q", "--silent"])
        assert code == 0, err
        assert record_of(image)[0] & ZIP64_RECORDS
        code, err, peaks["info"] = peak_rss_kib([NATIVE_TOOL, "info", image])
        assert code == 0, err
        native = work / "native"
        code, err, peaks["extract"] = peak_rss_kib(
            [NATIVE_TOOL, "extract", image, "-d", str(native), "-q"])
        assert code == 0, err
        assert same_tree(str(src), str(native))
        shutil.rmtree(native)

        stub_out = work / "stub"
        started = time.monotonic()
        code, err, peaks["stub under Wine"] = peak_rss_kib(
            ["wine", image, "/SILENT", "/AUTO", windows_path(str(stub_out))], env=wine.env)
        assert code == 0, err
        seconds = time.monotonic() - started
        assert same_tree(str(src), str(stub_out))
        with capsys.disabled():
            print("\n100,000 files, image of %d bytes, stub run %.0f s; peak RSS: %s" %
                  (os.path.getsize(image), seconds,
                   ", ".join("%s %.1f MiB" % (k, v / 1024) for k, v in peaks.items())))
        for what, kib in peaks.items():
            assert kib < LIMIT_KIB, "%s: %d KiB" % (what, kib)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def digest(path, size=None):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(16 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


@pytest.mark.large
def test_a_folder_with_a_4_gib_file_builds_and_extracts(tmp_path):
    """A folder build streams a file of 4 GiB or more through the compressor
    and gives it Zip64 fields; extract gives back the same bytes."""
    work = tmp_path / "folder"
    try:
        src = work / "src"
        src.mkdir(parents=True)
        big = src / "big.bin"
        with open(big, "wb") as f:
            f.truncate((4 << 30) + 3)
            f.seek(3 << 30)
            f.write(b"a few bytes in the middle of the zeros")
        (src / "small.txt").write_bytes(b"beside the large one\n")
        image = str(work / "big.exe")
        r = subprocess.run([NATIVE_TOOL, "build", "--stub", STUB, str(src), "-o", image, "-q"],
                           capture_output=True, text=True, timeout=1800)
        assert r.returncode == 0, r.stderr
        assert record_of(image)[0] & ZIP64_RECORDS
        dest = work / "out"
        r = subprocess.run([NATIVE_TOOL, "extract", image, "-d", str(dest), "-q"],
                           capture_output=True, text=True, timeout=1800)
        assert r.returncode == 0, r.stderr
        assert (dest / "small.txt").read_bytes() == (src / "small.txt").read_bytes()
        assert os.path.getsize(dest / "big.bin") == os.path.getsize(big)
        assert digest(dest / "big.bin") == digest(big)
    finally:
        shutil.rmtree(work, ignore_errors=True)


@pytest.mark.large
@needs_time
@pytest.mark.skipif(not shutil.which("zip"), reason="zip is not installed")
def test_a_zip64_archive_from_infozip_with_a_4_gib_file_builds_and_extracts(tmp_path, capsys):
    work = tmp_path / "infozip"
    try:
        src = work / "src"
        src.mkdir(parents=True)
        # Zeros, sparse on disk: zip deflates them fast.
        big = src / "big.bin"
        with open(big, "wb") as f:
            f.truncate((4 << 30) + (1 << 20))
        (src / "after.txt").write_bytes(b"the entry after the large one\n")
        zip_path = str(work / "big.zip")
        subprocess.run(["zip", "-q", "-r", zip_path, "big.bin", "after.txt"], cwd=str(src),
                       check=True, timeout=1800)
        image = str(work / "big.exe")
        peaks = {}
        code, err, peaks["build"] = peak_rss_kib(
            [NATIVE_TOOL, "build", "--stub", STUB, "--zip", zip_path, "-o", image, "-q"])
        assert code == 0, err
        os.remove(zip_path)
        assert record_of(image)[0] & ZIP64_RECORDS
        code, out, peaks["info"] = peak_rss_kib([NATIVE_TOOL, "info", image])
        assert code == 0, out
        shown = subprocess.run([NATIVE_TOOL, "info", image], capture_output=True).stdout.decode()
        assert "%d" % ((4 << 30) + (1 << 20)) in shown and "Zip64 records" in shown
        dest = work / "out"
        code, err, peaks["extract"] = peak_rss_kib(
            [NATIVE_TOOL, "extract", image, "-d", str(dest), "-q"])
        assert code == 0, err
        assert (dest / "after.txt").read_bytes() == (src / "after.txt").read_bytes()
        assert os.path.getsize(dest / "big.bin") == os.path.getsize(big)
        assert digest(dest / "big.bin") == digest(big)
        with capsys.disabled():
            print("\nInfo-ZIP archive with a file of 4 GiB + 1 MiB, image of %d bytes; "
                  "peak RSS: %s" % (os.path.getsize(image), ", ".join(
                      "%s %.1f MiB" % (k, v / 1024) for k, v in peaks.items())))
        for what, kib in peaks.items():
            assert kib < LIMIT_KIB, "%s: %d KiB" % (what, kib)
    finally:
        shutil.rmtree(work, ignore_errors=True)
