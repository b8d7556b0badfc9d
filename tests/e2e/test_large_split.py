"""A payload of 5 GiB, one file of it past 4 GiB, split into 1 GiB volumes (build --split 1G), extracted by
the stub under Wine unattended and by `capsel-sfx extract`, compared chunk by
chunk against the generator that made it; the memory peak (largest resident
set) of the stub, build, info and extract stays under 64 MiB and is written
to build/large-split-memory.txt. The content is pseudo-random, regenerated
for the comparison instead of kept twice, and every big file is removed at
the end. Slow and disk-hungry: in the `large` group."""
import os
import random
import shutil
import subprocess
import tempfile
import zipfile

import pytest

from images import ENV, NATIVE_TOOL, ROOT, STUB
from wine_session import windows_path

pytestmark = pytest.mark.large

MIB = 1 << 20
GIB = 1 << 30
BLOCK = 16 * MIB
CEILING = 64 * MIB

# name -> size, about 5 GiB: one file past 4 GiB (Zip64 sizes), others
# around it.
FILES = {
    "data/big.bin": 4 * GIB + 512 * MIB + 12345,
    "data/second.bin": 512 * MIB - 7,
    "data/small.bin": 3 * MIB + 1,
    "readme.txt": 1000,
}


def blocks(name, size):
    """The file's content, BLOCK bytes at a time; the same for the same name."""
    seed = sum(name.encode()) * 1000003
    for i, at in enumerate(range(0, size, BLOCK)):
        yield random.Random(seed + i).randbytes(min(BLOCK, size - at))


def write_payload(zip_path):
    """The payload as a stored Zip written by Python's zipfile, which gives
    the large file its Zip64 fields."""
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_STORED) as z:
        for name, size in FILES.items():
            with z.open(name, "w", force_zip64=size >= 4 * GIB) as f:
                for chunk in blocks(name, size):
                    f.write(chunk)


def expect_payload(folder):
    """Every file there, compared block by block with its generator."""
    found = sorted(os.path.relpath(os.path.join(d, f), folder)
                   for d, _, files in os.walk(folder) for f in files)
    assert found == sorted(FILES)
    for name, size in FILES.items():
        path = os.path.join(folder, name)
        assert os.path.getsize(path) == size, name
        with open(path, "rb") as f:
            for n, chunk in enumerate(blocks(name, size)):
                assert f.read(len(chunk)) == chunk, "%s differs in block %d" % (name, n)


def run_measured(cmd, env=ENV, timeout=1800):
    """Runs cmd under GNU time; its exit code, its standard error and the
    largest resident set of its process (bytes). (A child forked from this
    test's own large process would inherit its peak; time's is small.)"""
    with tempfile.NamedTemporaryFile() as rss:
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=timeout)
        return r.returncode, r.stderr.decode("latin-1"), int(rss.read().split()[-1]) * 1024


def test_a_large_payload_in_1_gib_volumes(wine, tmp_path):
    needed = 2 * sum(FILES.values()) + GIB
    free = shutil.disk_usage(tmp_path).free
    if free < needed:
        pytest.skip("needs %d GiB free under %s, has %d" % (needed >> 30, tmp_path, free >> 30))
    peaks = {}
    src, out = tmp_path / "payload.zip", tmp_path / "set"
    out.mkdir()
    try:
        write_payload(str(src))
        image = str(out / "setup.exe")
        code, err, peaks["build"] = run_measured(
            [NATIVE_TOOL, "build", "--stub", STUB, "--zip", str(src), "-o", image, "--split",
             "1G", "-q"])
        assert code == 0, err
        os.unlink(src)
        names = sorted(os.listdir(out))
        sizes = [os.path.getsize(out / n) for n in names]
        assert names[-1] == "setup.exe" and names[0] == "setup.002"
        assert max(sizes) <= GIB and os.path.getsize(image) == GIB

        code, err, peaks["info"] = run_measured([NATIVE_TOOL, "info", image])
        assert code == 0, err

        native = tmp_path / "native"
        code, err, peaks["extract"] = run_measured(
            [NATIVE_TOOL, "extract", image, "-d", str(native), "--quiet"])
        assert code == 0, err
        expect_payload(str(native))
        shutil.rmtree(native)

        # The stub itself, silent and unattended: the wine process is the
        # stub's own (the session's wineserver runs apart).
        stub = tmp_path / "stub-out"
        code, err, peaks["stub under Wine"] = run_measured(
            ["wine", image, "/SILENT", "/AUTO", windows_path(str(stub))], env=wine.env)
        assert code == 0, err
        expect_payload(str(stub))
    finally:
        if os.path.exists(src):
            os.unlink(src)
        for folder in (out, tmp_path / "native", tmp_path / "stub-out"):
            shutil.rmtree(folder, ignore_errors=True)
    with open(os.path.join(ROOT, "build", "large-split-memory.txt"), "w") as f:
        for what, rss in peaks.items():
            f.write("%s: %.1f MiB\n" % (what, rss / MIB))
    for what, rss in peaks.items():
        assert rss < CEILING, "%s: %.1f MiB resident at its peak" % (what, rss / MIB)
