"""Zip files made by real tools from a sample tree, and the raw-record surgery
the tests need to build unusual archives."""
import io
import os
import random
import shutil
import struct
import zipfile
import zlib

from images import run

# A base time on an even second (DOS times have two-second steps).
BASE_TIME = 1262401384  # 2010-01-02 03:03:04 UTC


def make_tree(root):
    """The sample tree: empty, chunk-sized and odd-sized files, text, binary,
    folders, an empty folder. Returns {name: bytes} of its files."""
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


def compare_tree(expected_files, tree, out_dir):
    """What differs between the sample tree and an extracted copy: missing
    files, contents, times, the empty folder."""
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


class Maker:
    """One way of zipping a folder: `make(folder, out)` writes the Zip file."""

    def __init__(self, name, tool, deflate, make):
        self.name, self.tool, self.deflate, self.make = name, tool, deflate, make

    def __repr__(self):
        return self.name

    def unavailable(self, has_deflate):
        """Why this maker's case cannot run here, or None."""
        if self.tool and not shutil.which(self.tool):
            return self.tool + " is not installed"
        if self.deflate and not has_deflate:
            return "this build does not decode Deflate entries"
        return None


def _in(folder_cmd):
    """A tool that writes the archive itself, run inside the folder."""
    return lambda folder, out: run(folder_cmd(out), cwd=folder)


def _piped(cmd):
    """A tool that writes the archive to its standard output (a pipe)."""
    def make(folder, out):
        with open(out, "wb") as f:
            run(cmd, cwd=folder, stdout=f)
    return make


TREE_MAKERS = [
    Maker("zip stored", "zip", False, _in(lambda out: ["zip", "-q", "-r", "-0", out, "."])),
    Maker("zip stored, to a pipe", "zip", False, _piped(["zip", "-q", "-r", "-0", "-", "."])),
    Maker("7z stored", "7z", False, _in(lambda out: ["7z", "a", "-tzip", "-mx0", out, "."])),
    Maker("bsdtar stored", "bsdtar", False,
          _piped(["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "-",
                  "."])),
    Maker("python zipfile stored", None, False,
          lambda folder, out: python_zip(folder, out, zipfile.ZIP_STORED, False)),
    Maker("python zipfile stored, to a pipe", None, False,
          lambda folder, out: python_zip(folder, out, zipfile.ZIP_STORED, True)),
    Maker("zip -1", "zip", True, _in(lambda out: ["zip", "-q", "-r", "-1", out, "."])),
    Maker("zip -6", "zip", True, _in(lambda out: ["zip", "-q", "-r", "-6", out, "."])),
    Maker("zip -9, to a pipe", "zip", True, _piped(["zip", "-q", "-r", "-9", "-", "."])),
    Maker("7z deflate -mx9", "7z", True, _in(lambda out: ["7z", "a", "-tzip", "-mx9", out, "."])),
    Maker("bsdtar deflate", "bsdtar", True, _piped(["bsdtar", "--format", "zip", "-cf", "-", "."])),
    Maker("python zipfile deflated, to a pipe", None, True,
          lambda folder, out: python_zip(folder, out, zipfile.ZIP_DEFLATED, True)),
]


def _zip_password(level, pipe, password="pw"):
    """first.txt plain, then secret.txt and tiny.txt encrypted with `password`
    (text, or the bytes the archive is keyed with)."""
    def make(folder, out):
        run(["zip", "-q", "-0", out, "first.txt"], cwd=folder)
        if pipe:  # written to a pipe: bit 3, the check byte comes from the time
            with open(out + ".tail", "wb") as f:
                run(["zip", "-q", level, "-P", password, "-", "secret.txt", "tiny.txt"],
                    cwd=folder, stdout=f)
            merge_zips(out, out + ".tail")
        else:
            run(["zip", "-q", level, "-P", password, out, "secret.txt", "tiny.txt"], cwd=folder)
    return make


def _7z_password(level):
    def make(folder, out):
        run(["7z", "a", "-tzip", "-mx0", out, "first.txt"], cwd=folder)
        run(["7z", "a", "-tzip", level, "-ppw", "-mem=ZipCrypto", out, "secret.txt", "tiny.txt"],
            cwd=folder)
    return make


# Archives whose first entry is plain and whose later entries are encrypted.
PASSWORD_MAKERS = [
    Maker("zip -P stored", "zip", False, _zip_password("-0", False)),
    Maker("zip -P stored, descriptors", "zip", False, _zip_password("-0", True)),
    Maker("zip -P deflated", "zip", True, _zip_password("-6", False)),
    Maker("zip -P deflated, descriptors", "zip", True, _zip_password("-9", True)),
    Maker("7z ZipCrypto stored", "7z", False, _7z_password("-mx0")),
    Maker("7z ZipCrypto deflated", "7z", True, _7z_password("-mx9")),
]

# A password beyond ASCII, and the codings archives key it in: UTF-8 where the
# system's text is UTF-8, the ANSI code page (Windows-1252 on Western Windows)
# where it is not.
NON_ASCII_PASSWORD = "p\u00e4sswort"
PASSWORD_CODINGS = ["utf-8", "cp1252"]
NON_ASCII_MAKERS = [
    Maker("zip -P %s in %s" % (NON_ASCII_PASSWORD, coding), "zip", False,
          _zip_password("-0", False, NON_ASCII_PASSWORD.encode(coding)))
    for coding in PASSWORD_CODINGS]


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


def _crc_step(value, byte):
    """One raw step of the Zip CRC-32 (no pre- or post-inversion)."""
    return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def _header_check_byte(password, header):
    """The last of the 12 encryption-header bytes, decrypted with `password`."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def advance(byte):
        keys[0] = _crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc_step(keys[2], keys[1] >> 24)
    for c in password.encode("latin-1"):
        advance(c)
    plain = 0
    for c in header:
        t = (keys[2] | 2) & 0xFFFF
        plain = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        advance(plain)
    return plain


def wrong_password(zip_path, candidates=("wrong", "wrong1", "wrong2", "wrong3")):
    """A password that the header check refuses for every encrypted entry: its
    decrypted check byte matches neither the CRC's nor the time's high byte.
    (The header bytes are random, so any one wrong password passes the check
    of an archive once in 256.)"""
    data = open(zip_path, "rb").read()
    encrypted = []
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            if info.flag_bits & 1:
                at = info.header_offset
                time_high = data[at + 11]
                n, m = struct.unpack_from("<HH", data, at + 26)
                header = data[at + 30 + n + m:at + 42 + n + m]
                encrypted.append((header, {info.CRC >> 24, time_high}))
    for password in candidates:
        if all(_header_check_byte(password, h) not in wanted for h, wanted in encrypted):
            return password
    raise AssertionError("every candidate passes some header check")


def keyed_apart(make, coding, tries=20):
    """The first archive `make(attempt)` makes, keyed with NON_ASCII_PASSWORD in
    `coding`, whose header checks refuse the password's form in the other
    coding. The extractors try the typed form first and the other one after:
    with a random header, one archive in 256 lets the wrong form through its
    check and the run ends at a CRC failure instead."""
    other = next(c for c in PASSWORD_CODINGS if c != coding)
    other_form = NON_ASCII_PASSWORD.encode(other).decode("latin-1")
    for attempt in range(tries):
        path = make(attempt)
        try:
            wrong_password(str(path), candidates=(other_form,))
            return path
        except AssertionError:
            pass
    raise AssertionError("every archive lets the other coding's form through")


def check_passing_password(zip_path, name, right):
    """A password other than `right` whose decrypted check byte matches that of
    entry `name` (the high byte of its time with flag bit 3, else of its CRC):
    the header check lets it through and the data comes out as garbage."""
    data = open(zip_path, "rb").read()
    with zipfile.ZipFile(zip_path) as z:
        info = z.getinfo(name)
    at = info.header_offset
    flags, = struct.unpack_from("<H", data, at + 6)
    wanted = data[at + 11] if flags & 8 else info.CRC >> 24
    n, m = struct.unpack_from("<HH", data, at + 26)
    header = data[at + 30 + n + m:at + 42 + n + m]
    for i in range(100000):
        password = "try%d" % i
        if password != right and _header_check_byte(password, header) == wanted:
            return password
    raise AssertionError("no candidate passes the header check of " + name)


def hidden_record():
    """The local record of "hidden.txt" alone, stored: what a crafted archive
    hides where the self-extractor's walk reads a record that no central
    directory lists."""
    name, data = b"hidden.txt", b"unlisted"
    return (b"PK\3\4" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, zlib.crc32(data), len(data),
                                    len(data), len(name), 0) + name + data)
