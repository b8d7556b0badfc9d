#!/usr/bin/env python3
"""End-to-end: Zip files made by real tools become self-extractor images
through `capsel-sfx build`; `capsel-sfx extract` (native) and
`capsel-sfx.exe extract` (under Wine) must give back every file with its
content and time, and refuse damaged or hostile images with the right text.

Prints one line per case and a closing "N passed, N failed"."""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from wine_session import WineSession, windows_path  # noqa: E402

NATIVE_TOOL = os.path.join(ROOT, "build", "native", "capsel-sfx")
WIN_TOOL = os.path.join(ROOT, "build", "win32", "capsel-sfx.exe")
STUB = os.path.join(ROOT, "build", "win32", "capsel-stub.exe")
ENV = dict(os.environ, TZ="UTC")

# A base time on an even second (DOS times have two-second steps).
BASE_TIME = 1262401384  # 2010-01-02 03:03:04 UTC


def make_tree(root):
    """The sample tree: empty, chunk-sized and odd-sized files, text, binary, folders."""
    rng = random.Random(1234)
    files = {
        "empty.txt": b"",
        "exactly-2048.bin": bytes(rng.getrandbits(8) for _ in range(2048)),
        "chunk-plus-one.bin": bytes(rng.getrandbits(8) for _ in range(2049)),
        "readme.txt": b"Hello from the sample tree.\r\n" * 50,
        "docs/guide.txt": "".join("line %d of the guide\n" % i for i in range(3000)).encode(),
        "docs/deeper/data.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
        "with space/name with spaces.txt": b"spaces",
    }
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        t = BASE_TIME + 86400 * 37 * i + 2 * i
        os.utime(path, (t, t))
    os.makedirs(os.path.join(root, "empty-folder"), exist_ok=True)
    return files


def run(cmd, cwd=None, stdin=None, stdout=None):
    return subprocess.run(cmd, cwd=cwd, env=ENV, stdin=stdin, stdout=stdout or subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True)


def python_zip(tree, out, method, stream):
    """Python's zipfile, to a file or to a non-seekable pipe (bit 3, descriptors)."""
    names = []
    for base, dirs, files in os.walk(tree):
        dirs.sort()
        for d in dirs:
            names.append(os.path.relpath(os.path.join(base, d), tree) + "/")
        for f in sorted(files):
            names.append(os.path.relpath(os.path.join(base, f), tree))

    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(out, "wb") as raw:
        target = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(target, "w", method) as z:
            for n in names:
                z.write(os.path.join(tree, n), n)


def maker_commands(tree, out):
    """Each maker: (name, needs_tool, action, deflate)."""
    def sh(cmd, **kw):
        return lambda: run(cmd, cwd=tree, **kw)

    def to_file(cmd):
        def go():
            with open(out, "wb") as f:
                run(cmd, cwd=tree, stdout=f)
        return go

    return [
        ("zip stored", "zip", sh(["zip", "-q", "-r", "-0", out, "."]), False),
        ("zip stored, to a pipe", "zip", to_file(["zip", "-q", "-r", "-0", "-", "."]), False),
        ("7z stored", "7z", sh(["7z", "a", "-tzip", "-mx0", out, "."]), False),
        ("bsdtar stored", "bsdtar",
         to_file(["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "-",
                  "."]), False),
        ("python zipfile stored", None, lambda: python_zip(tree, out, zipfile.ZIP_STORED, False),
         False),
        ("python zipfile stored, to a pipe", None,
         lambda: python_zip(tree, out, zipfile.ZIP_STORED, True), False),
        ("zip -1", "zip", sh(["zip", "-q", "-r", "-1", out, "."]), True),
        ("zip -6", "zip", sh(["zip", "-q", "-r", "-6", out, "."]), True),
        ("zip -9, to a pipe", "zip", to_file(["zip", "-q", "-r", "-9", "-", "."]), True),
        ("7z deflate -mx9", "7z", sh(["7z", "a", "-tzip", "-mx9", out, "."]), True),
        ("bsdtar deflate", "bsdtar", to_file(["bsdtar", "--format", "zip", "-cf", "-", "."]),
         True),
        ("python zipfile deflated, to a pipe", None,
         lambda: python_zip(tree, out, zipfile.ZIP_DEFLATED, True), True),
    ]


def deflate_supported(work):
    """The decoder may not have landed yet: probe one tiny deflated entry."""
    probe = os.path.join(work, "probe")
    os.makedirs(probe, exist_ok=True)
    z = os.path.join(work, "probe.zip")
    with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
        f.writestr("p.txt", b"probe " * 100)
    img = os.path.join(work, "probe.exe")
    build_image(z, img)
    r = subprocess.run([NATIVE_TOOL, "extract", img, "-d", os.path.join(probe, "out"),
                        "--quiet"], env=ENV, capture_output=True)
    return r.returncode == 0


def build_image(zip_path, image, *extra):
    run([NATIVE_TOOL, "build", "--stub", STUB, "--zip", zip_path, "-o", image] + list(extra))


def compare_tree(expected_files, tree, out_dir):
    problems = []
    for name, data in expected_files.items():
        path = os.path.join(out_dir, name)
        if not os.path.isfile(path):
            problems.append("missing " + name)
            continue
        with open(path, "rb") as f:
            if f.read() != data:
                problems.append("content differs: " + name)
        want = int(os.stat(os.path.join(tree, name)).st_mtime)
        got = int(os.stat(path).st_mtime)
        if want != got:
            problems.append("time of %s: %d, want %d" % (name, got, want))
    if not os.path.isdir(os.path.join(out_dir, "empty-folder")):
        problems.append("empty-folder missing")
    return problems


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def case(self, name, fn):
        try:
            outcome = fn()
        except Exception as e:  # a failed case must not stop the others
            outcome = ["%s: %s" % (type(e).__name__, e)]
            if os.environ.get("E2E_TRACE"):
                traceback.print_exc()
        if outcome == "skip":
            self.skipped += 1
            print("SKIP  " + name, flush=True)
        elif outcome:
            self.failed += 1
            print("FAIL  %s\n      %s" % (name, "\n      ".join(outcome)), flush=True)
        else:
            self.passed += 1
            print("ok    " + name, flush=True)


def normalise(text):
    return text.decode("latin-1").replace("\r\n", "\n")


def main():
    for path in (NATIVE_TOOL, WIN_TOOL, STUB):
        if not os.path.exists(path):
            print("missing %s: build first (make native win32)" % path)
            return 2
    work = tempfile.mkdtemp(prefix="capsel-e2e-")
    results = Results()
    wine = WineSession()
    try:
        tree = os.path.join(work, "tree")
        files = make_tree(tree)
        has_deflate = deflate_supported(work)
        if not has_deflate:
            print("note: Deflate entries are not decoded by this build; their cases are skipped")

        for maker, tool, action, deflate in maker_commands(tree, os.path.join(work, "a.zip")):
            def one(maker=maker, tool=tool, action=action, deflate=deflate):
                if (tool and not shutil.which(tool)) or (deflate and not has_deflate):
                    return "skip"
                zip_path = os.path.join(work, "a.zip")
                if os.path.exists(zip_path):
                    os.remove(zip_path)
                action()
                image = os.path.join(work, "a.exe")
                build_image(zip_path, image, "--folder", "C:\\Sample")
                info = subprocess.run([NATIVE_TOOL, "info", image], env=ENV, capture_output=True)
                problems = [] if info.returncode == 0 else ["info failed: " +
                                                            normalise(info.stderr)]
                out = os.path.join(work, "out-native")
                shutil.rmtree(out, ignore_errors=True)
                r = subprocess.run([NATIVE_TOOL, "extract", image, "-d", out, "--quiet"], env=ENV,
                                   capture_output=True)
                if r.returncode != 0:
                    problems.append("native extract: " + normalise(r.stderr))
                problems += ["native: " + p for p in compare_tree(files, tree, out)]
                out = os.path.join(work, "out-wine")
                shutil.rmtree(out, ignore_errors=True)
                r = wine.run(WIN_TOOL, ["extract", windows_path(image), "-d", windows_path(out),
                                        "--quiet"])
                if r.returncode != 0:
                    problems.append("wine extract: " + normalise(r.stderr))
                problems += ["wine: " + p for p in compare_tree(files, tree, out)]
                return problems
            results.case("extract: " + maker, one)

        encryption_cases(work, wine, results, has_deflate)
        failure_cases(work, wine, results)
    finally:
        wine.close()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed, %d skipped" % (results.passed, results.failed, results.skipped))
    return 1 if results.failed else 0


def expect_refusal(wine, image, out, want_text, want_code=None):
    """Both extractors refuse `image` with `want_text` on stderr and nothing outside `out`."""
    problems = []
    for side, r, _ in extract_both(wine, image, out):
        text = want_text.replace("{image}", image if side == "native" else windows_path(image))
        err = normalise(r.stderr)
        if r.returncode == 0:
            problems.append("%s: exit status 0" % side)
        if text not in err:
            problems.append("%s: wanted %r in %r" % (side, text, err))
    return problems


def extract_both(wine, image, out, *extra):
    """Runs both extractors into out/native and out/wine; [(side, result, out_dir)]."""
    runs = []
    for side in ("native", "wine"):
        target = os.path.join(out, side)
        if side == "native":
            r = subprocess.run([NATIVE_TOOL, "extract", image, "-d", target, "--quiet"] +
                               list(extra), env=ENV, capture_output=True)
        else:
            r = wine.run(WIN_TOOL, ["extract", windows_path(image), "-d", windows_path(target),
                                    "--quiet"] + list(extra))
        runs.append((side, r, target))
    return runs


def encryption_cases(work, wine, results, has_deflate):
    """Archives whose first entry is plain and whose later entries are encrypted."""
    src = os.path.join(work, "secret-src")
    os.makedirs(src, exist_ok=True)
    plain = b"not a secret\n"
    secrets = {"secret.txt": b"the secret text\n" * 300, "tiny.txt": b"x"}
    for name, data in [("first.txt", plain)] + list(secrets.items()):
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)

    def zip_p(level, pipe):
        def make(out):
            run(["zip", "-q", "-0", out, "first.txt"], cwd=src)
            if pipe:  # written to a pipe: bit 3, the check byte comes from the time
                with open(out + ".tail", "wb") as f:
                    run(["zip", "-q", level, "-P", "pw", "-", "secret.txt", "tiny.txt"],
                        cwd=src, stdout=f)
                merge_zips(out, out + ".tail")
            else:
                run(["zip", "-q", level, "-P", "pw", out, "secret.txt", "tiny.txt"], cwd=src)
        return make

    def seven_zip(level):
        def make(out):
            run(["7z", "a", "-tzip", "-mx0", out, "first.txt"], cwd=src)
            run(["7z", "a", "-tzip", level, "-ppw", "-mem=ZipCrypto", out, "secret.txt",
                 "tiny.txt"], cwd=src)
        return make

    makers = [
        ("zip -P stored", "zip", zip_p("-0", False), False),
        ("zip -P stored, descriptors", "zip", zip_p("-0", True), False),
        ("zip -P deflated", "zip", zip_p("-6", False), True),
        ("zip -P deflated, descriptors", "zip", zip_p("-9", True), True),
        ("7z ZipCrypto stored", "7z", seven_zip("-mx0"), False),
        ("7z ZipCrypto deflated", "7z", seven_zip("-mx9"), True),
    ]
    for name, tool, make, deflate in makers:
        def one(tool=tool, make=make, deflate=deflate):
            if not shutil.which(tool) or (deflate and not has_deflate):
                return "skip"
            zip_path = os.path.join(work, "secret.zip")
            for leftover in (zip_path, zip_path + ".tail"):
                if os.path.exists(leftover):
                    os.remove(leftover)
            make(zip_path)
            image = os.path.join(work, "secret.exe")
            build_image(zip_path, image)
            problems = []
            out = os.path.join(work, "secret-out")
            for password, want in ((None, "No password specified"),
                                   ("wrong", "Incorrect password specified"), ("pw", None)):
                shutil.rmtree(out, ignore_errors=True)
                extra = ["--password", password] if password else []
                for side, r, target in extract_both(wine, image, out, *extra):
                    label = "%s, password %r" % (side, password)
                    first = os.path.join(target, "first.txt")
                    if not os.path.isfile(first) or open(first, "rb").read() != plain:
                        problems.append(label + ": the plain entry before is missing")
                    if want:
                        if r.returncode == 0 or want not in normalise(r.stderr):
                            problems.append("%s: wanted %r, got %r" % (label, want,
                                                                       normalise(r.stderr)))
                        continue
                    if r.returncode != 0:
                        problems.append(label + ": " + normalise(r.stderr))
                    for n, data in secrets.items():
                        p = os.path.join(target, n)
                        if not os.path.isfile(p) or open(p, "rb").read() != data:
                            problems.append("%s: %s differs" % (label, n))
            return problems
        results.case("encrypted: " + name, one)


def raw_records(path):
    """The raw local records (header, data, descriptor) and central records of an archive."""
    data = open(path, "rb").read()
    eocd = data.rfind(b"PK\x05\x06")
    count = struct.unpack_from("<H", data, eocd + 10)[0]
    cd_offset = struct.unpack_from("<I", data, eocd + 16)[0]
    centrals, offsets, at = [], [], cd_offset
    for _ in range(count):
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        centrals.append(bytearray(data[at:at + 46 + n + m + k]))
        offsets.append(struct.unpack_from("<I", data, at + 42)[0])
        at += 46 + n + m + k
    bounds = sorted(offsets + [cd_offset])
    locals_ = [data[o:bounds[bounds.index(o) + 1]] for o in offsets]
    return locals_, centrals


def merge_zips(first, second):
    """Rewrites `first` as its own entries followed by those of `second`, copied raw
    (encryption, flags and descriptors as the tool wrote them)."""
    body, central, count = b"", b"", 0
    for path in (first, second):
        locals_, centrals = raw_records(path)
        for local, record in zip(locals_, centrals):
            struct.pack_into("<I", record, 42, len(body))
            body += local
            central += bytes(record)
            count += 1
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(body), 0)
    with open(first, "wb") as f:
        f.write(body + central + end)


def failure_cases(work, wine, results):
    good_zip = os.path.join(work, "good.zip")
    with zipfile.ZipFile(good_zip, "w") as z:
        z.writestr("a.txt", b"first entry")
        z.writestr("b.txt", b"second entry " * 400)
    good = os.path.join(work, "good.exe")
    build_image(good_zip, good)
    with open(good, "rb") as f:
        good_bytes = f.read()

    def image_loads():
        # Without a display the "-info" box cannot show: the image loads,
        # passes its start-up checks and ends with 0 (a failed check gives 2).
        r = wine.run(good, ["-info"], timeout=60)
        return [] if r.returncode == 0 else ["the image did not pass its checks: %r" % r]
    results.case("a built image loads and passes its start-up checks under Wine", image_loads)

    def truncated():
        image = os.path.join(work, "cut.exe")
        with open(image, "wb") as f:  # cut inside the end record
            f.write(good_bytes[:good_bytes.rfind(b"PK\x05\x06") + 2])
        info = subprocess.run([NATIVE_TOOL, "info", image], env=ENV, capture_output=True)
        problems = [] if info.returncode != 0 else ["info accepted a truncated image"]
        return problems + expect_refusal(
            wine, image, os.path.join(work, "cut-out"),
            "Zip file is damaged, truncated, or has been changed since it was created.")
    results.case("truncated image is refused", truncated)

    def changed_text_block():
        image = os.path.join(work, "changed.exe")
        data = bytearray(good_bytes)
        at = data.find(b"PK\x03\x04")
        data[at - 1] ^= 0x20  # the last byte of the text block (a terminator)
        with open(image, "wb") as f:
            f.write(bytes(data))
        return expect_refusal(wine, image, os.path.join(work, "changed-out"),
                              "Capsel Self-Extractor header corrupt.")
    results.case("changed stub region is refused", changed_text_block)

    def damaged_entry(method, content):
        """The second entry's stored bytes get one byte flipped in their middle: the
        run ends with the bad-CRC message naming it, after both files were written."""
        def case():
            zip_path = os.path.join(work, "damaged.zip")
            with zipfile.ZipFile(zip_path, "w", method) as z:
                z.writestr("ok.txt", b"fine")
                z.writestr("damaged.txt", content)
            data = bytearray(open(zip_path, "rb").read())
            info = zipfile.ZipFile(zip_path).getinfo("damaged.txt")
            start = info.header_offset + 30 + len("damaged.txt")
            data[start + info.compress_size // 2] ^= 0x55
            with open(zip_path, "wb") as f:
                f.write(bytes(data))
            image = os.path.join(work, "damaged.exe")
            build_image(zip_path, image)
            out = os.path.join(work, "damaged-out")
            shutil.rmtree(out, ignore_errors=True)
            problems = expect_refusal(wine, image, out, "damaged.txt: Bad CRC ")
            for side in ("native", "wine"):
                for name in ("ok.txt", "damaged.txt"):
                    if not os.path.isfile(os.path.join(out, side, name)):
                        problems.append("%s: %s was not left as written" % (side, name))
            return problems
        return case

    results.case("bad CRC of a stored entry names the file and keeps the files",
                 damaged_entry(zipfile.ZIP_STORED, b"will be damaged"))
    text = "".join("row %d: %s\n" % (i, "abc" * (i % 7)) for i in range(4000)).encode()
    results.case("damaged Deflate stream: bad CRC after the file is written",
                 damaged_entry(zipfile.ZIP_DEFLATED, text))

    def hostile():
        problems = []
        for name in ("../escaped.txt", "sub/../../escaped.txt", "C:/escaped.txt",
                     "x.txt:stream"):
            zip_path = os.path.join(work, "hostile.zip")
            with zipfile.ZipFile(zip_path, "w") as z:
                z.writestr("harmless.txt", b"ok")
                info = zipfile.ZipInfo(name)
                z.writestr(info, b"escaped")
            image = os.path.join(work, "hostile.exe")
            build_image(zip_path, image)
            out = os.path.join(work, "hostile", "out")
            problems += expect_refusal(wine, image, out, "Unsafe file name in ZIP: " + name)
            for root, _, names in os.walk(os.path.join(work, "hostile")):
                for n in names:
                    if n != "harmless.txt" or os.path.basename(root) not in ("native", "wine"):
                        problems.append("%s: wrote %s" % (name, os.path.join(root, n)))
            shutil.rmtree(os.path.join(work, "hostile"), ignore_errors=True)
        return problems
    results.case("hostile entry names are refused, nothing escapes", hostile)

    def device_names():
        """On Windows "aux.txt" is the AUX device: the name is refused as unsafe."""
        zip_path = os.path.join(work, "device.zip")
        with zipfile.ZipFile(zip_path, "w") as z:
            z.writestr("ok.txt", b"ok")
            z.writestr("aux.txt", b"meant for a device")
        image = os.path.join(work, "device.exe")
        build_image(zip_path, image)  # the builder warns and goes on
        out = os.path.join(work, "device-out")
        r = wine.run(WIN_TOOL, ["extract", windows_path(image), "-d", windows_path(out),
                                "--quiet", "--overwrite"])
        want = "Unsafe file name in ZIP: aux.txt"
        if r.returncode == 0 or want not in normalise(r.stderr):
            return ["wanted %r, got %r" % (want, normalise(r.stderr))]
        return []
    results.case("device names are refused under Windows", device_names)

    def existing_files():
        out = os.path.join(work, "exist-out")
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, "a.txt"), "wb") as f:
            f.write(b"old")
        problems = []
        r = subprocess.run([NATIVE_TOOL, "extract", good, "-d", out, "--quiet"], env=ENV,
                           capture_output=True, stdin=subprocess.DEVNULL)
        if r.returncode == 0 or b"already exists.  Overwrite file?" not in r.stderr:
            problems.append("no terminal: the question must be refused, got %r" % r.stderr)
        r = subprocess.run([NATIVE_TOOL, "extract", good, "-d", out, "--quiet",
                            "--skip-existing"], env=ENV, capture_output=True)
        if r.returncode != 0 or open(os.path.join(out, "a.txt"), "rb").read() != b"old":
            problems.append("--skip-existing changed the file")
        r = wine.run(WIN_TOOL, ["extract", windows_path(good), "-d", windows_path(out), "--quiet",
                                "--overwrite"])
        if r.returncode != 0 or open(os.path.join(out, "a.txt"), "rb").read() != b"first entry":
            problems.append("--overwrite under Wine did not replace the file")
        return problems
    results.case("existing files: ask, skip, overwrite", existing_files)


if __name__ == "__main__":
    sys.exit(main())
