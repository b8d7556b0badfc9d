"""Signed self-extractors: an image signed with osslsigncode and a throw-away
self-signed certificate verifies, still passes the stub's checks and extracts
unattended under Wine, and `capsel-sfx info` and `extract` read its archive in
front of the certificate table. `info` checks the signature's digest against
the file and fails for a file changed after signing. An image whose stub CRC
covers the PE headers is broken by signing, and both the stub and `info` say
so."""
import hashlib
import shutil
import struct
import subprocess
import zipfile

import pytest

from image_record import refresh_stub_crc
from images import ENV, NATIVE, Tool, make_image, normalise, tool_on, write_zip
from stub_ui import HEADER_CORRUPT, start_box
from wine_session import windows_path

FILES = {"readme.txt": b"signed and sealed", "bin/tool.dat": bytes(range(256)) * 64}
FOLDER = "C:\\Signed\\App"

# What info says of an intact signature.
SIGNED = "signed, digest matches (sha256; the certificate chain is not checked)"


def run(cmd, **kw):
    return subprocess.run(cmd, env=ENV, capture_output=True, timeout=120, **kw)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed code-signing certificate and its key, made for this run."""
    folder = tmp_path_factory.mktemp("certificate")
    key, cert = folder / "key.pem", folder / "cert.pem"
    r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
             "-out", str(cert), "-days", "2", "-subj", "/CN=capsel-sfx test signer",
             "-addext", "extendedKeyUsage=codeSigning"])
    assert r.returncode == 0, r.stderr
    return cert, key


def sign(image, signed, certificate):
    cert, key = certificate
    r = run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Setup",
             "-h", "sha256", "-in", str(image), "-out", str(signed)])
    assert r.returncode == 0, r.stdout + r.stderr
    return str(signed)


def verify(signed, certificate):
    # A self-signed certificate is its own root: given as the trusted CA it
    # completes the chain.
    return run(["osslsigncode", "verify", "-CAfile", str(certificate[0]), "-in", str(signed)])


def info(tool, image):
    r = tool.info(image, timeout=120)
    return r.returncode, normalise(r.stdout)


@pytest.fixture(scope="module")
def signed_image(tmp_path_factory, certificate):
    folder = tmp_path_factory.mktemp("signed")
    image = make_image(str(folder), FILES, "setup.exe", zipfile.ZIP_DEFLATED, folder=FOLDER)
    return image, sign(image, folder / "signed.exe", certificate)


def expect_files(out):
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()) == sorted(FILES)
    for name, data in FILES.items():
        assert (out / name).read_bytes() == data


def test_signed_image_verifies(signed_image, certificate):
    image, signed = signed_image
    r = verify(signed, certificate)
    assert r.returncode == 0, r.stdout + r.stderr
    assert b"Signature verification: ok" in r.stdout
    # The unsigned image is refused: verify is no rubber stamp.
    assert verify(image, certificate).returncode != 0


def test_signed_image_extracts_unattended(signed_image, gui, tmp_path):
    out = tmp_path / "out"
    image = str(shutil.copy(signed_image[1], tmp_path / "signed.exe"))
    app = gui.start(image, cmdline='"%s" -auto %s' % (windows_path(image),
                                                      windows_path(str(out))))
    assert app.wait_exit() == 0
    expect_files(out)


@pytest.mark.parametrize("side", ["native", "wine"])
def test_info_reads_the_archive_before_the_signature(side, signed_image, request):
    tool = tool_on(side, request)
    status, text = info(tool, signed_image[1])
    assert status == 0, text
    line = next(t for t in text.splitlines() if t.startswith("signature: "))
    assert line.startswith("signature: certificate table at 0x"), line
    assert line.endswith(", after the archive: " + SIGNED), line
    assert "archive: 2 entries" in text
    assert "record walk from zipStart: reaches the end record" in text
    assert text.endswith("status: complete\n")
    status, text = info(tool, signed_image[0])
    assert status == 0 and "signature: none\n" in text, text


def authenticode_digest(data):
    """The SHA-256 Authenticode digest: the file in front of its certificate
    table without the header checksum and the table's directory entry."""
    optional = struct.unpack_from("<I", data, 60)[0] + 24
    entry = optional + 96 + 4 * 8
    table = struct.unpack_from("<I", data, entry)[0] or len(data)
    return hashlib.sha256(data[:optional + 64] + data[optional + 68:entry] +
                          data[entry + 8:table]).digest()


def folder_changed(data):
    """The folder text changed in place, and the stub CRC made good again."""
    at = data.index(FOLDER.encode() + b"\0")
    changed = bytearray(data[:at] + FOLDER.upper().encode() + data[at + len(FOLDER):])
    refresh_stub_crc(changed)
    return bytes(changed)


# SPC_PE_IMAGE_DATAOBJ, the OID that opens the content's first element.
PE_IMAGE_DATA_OID = bytes([0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F])


def signed_content(data, digest):
    """The value of the signature's SpcIndirectDataContent, which ends with
    the image's digest: of the SEQUENCEs that end right after it (its
    DigestInfo, itself, the ContentInfo around it), the one whose value opens
    with the PE image data."""
    end = data.index(digest) + len(digest)
    for at in range(end - len(digest) - 2, end - 1024, -1):
        if data[at] != 0x30:
            continue
        size, head = data[at + 1], 2
        if size & 0x80:
            head += size & 0x7F
            size = int.from_bytes(data[at + 2:at + head], "big")
        if at + head + size == end and PE_IMAGE_DATA_OID in data[at + head:at + head + 16]:
            return data[at + head:end]
    raise AssertionError("no SpcIndirectDataContent around the digest")


def digest_rewritten(data):
    """The folder changed, and the digest inside the signature replaced by the
    changed file's, which the signer never signed."""
    changed = folder_changed(data)
    old, new = authenticode_digest(data), authenticode_digest(changed)
    assert changed.count(old) == 1
    return changed.replace(old, new)


def attributes_rewritten(data):
    """As above, and the signed attributes' messageDigest made to match the
    new content: only the signer's signature over the attributes is left to
    tell."""
    rewritten = digest_rewritten(data)
    old = hashlib.sha256(signed_content(data, authenticode_digest(data))).digest()
    new = hashlib.sha256(signed_content(rewritten, authenticode_digest(rewritten))).digest()
    assert rewritten.count(old) == 1
    return rewritten.replace(old, new)


def zip_appended(data):
    """A Zip archive after the certificate table, which unzip would list."""
    with open(write_zip("appended.zip", {"evil.txt": b"x"}), "rb") as f:
        return data + f.read()


# How a signed image is changed (the stub's checks still pass) and what info
# says (capsel-sfx with libcrypto, capsel-sfx.exe with the system's
# CryptoAPI).
CHANGES = [
    ("folder", folder_changed,
     "signature: FAILS: the file changed after signing (the image's sha256 digest is not the one "
     "that was signed)"),
    ("digest", digest_rewritten,
     "signature: FAILS: the file changed after signing (the signer's signature does not cover "
     "the digest the signature holds)"),
    ("attributes", attributes_rewritten,
     "signature: FAILS: the file changed after signing (the signer's signature does not cover "
     "the digest the signature holds)"),
    ("appended", zip_appended, "signature: refused: 1"),
]


@pytest.mark.parametrize("side", ["native", "wine"])
def test_info_fails_for_a_file_changed_after_signing(side, signed_image, certificate, request,
                                                    tmp_path, monkeypatch):
    """Each change keeps the stub's checks passing; osslsigncode refuses the
    result, and so does info."""
    tool = tool_on(side, request)
    monkeypatch.chdir(tmp_path)
    data = open(signed_image[1], "rb").read()
    for label, change, shown in CHANGES:
        image = str(tmp_path / ("%s.exe" % label))
        with open(image, "wb") as f:
            f.write(change(data))
        assert b"Signature verification: ok" not in verify(image, certificate).stdout, label
        status, text = info(tool, image)
        assert "check FAILS" not in text, (label, text)
        assert status == 1, (label, text)
        line = next(t for t in text.splitlines() if t.startswith("signature: "))
        assert line.startswith(shown), (label, line)
        if label == "appended":
            assert line.endswith(": the file changed after signing"), line
        assert text.endswith("status: NOT complete: a check above fails\n"), (label, text)


def test_extract_reads_a_signed_image(signed_image, extractor, tmp_path):
    status, err = extractor.extract(signed_image[1], tmp_path / "out")
    assert (status, err) == (0, "")
    expect_files(tmp_path / "out")


def test_signing_breaks_a_crc_over_the_pe_headers(certificate, gui, wine, tmp_path):
    zip_path = write_zip(str(tmp_path / "in.zip"), FILES)
    image = str(tmp_path / "covered.exe")
    NATIVE.build("--zip", zip_path, "-o", image, "--no-crc-skips-pe-headers", check=True)
    signed = sign(image, tmp_path / "signed.exe", certificate)
    assert verify(signed, certificate).returncode == 0

    app = gui.start(signed)
    box = start_box(app)
    assert (box.text(), box.icon()) == (HEADER_CORRUPT, "error")
    box.press("OK")
    assert app.wait_exit() == 2

    for tool in (NATIVE, Tool("wine", wine)):
        status, text = info(tool, signed)
        assert status == 1, text
        assert "stubCrc" in text and "check FAILS" in text.split("stubCrc", 1)[1].split("\n")[0]
        assert "build images that will be signed without --no-crc-skips-pe-headers" in text
        assert "status: NOT complete: the stub would refuse it" in text
        status, err = tool.extract(signed, tmp_path / ("out-%s" % tool))
        assert (status, err) == (2, HEADER_CORRUPT + "\n")

