"""The programs inside the payload: info --payload lists the entries that are
Windows programs by their headers (a program named .dat among them, a text
named .exe not), each with whether its Authenticode signature matches, for a
folder build and a --zip build, with both tools; build warns about an
unsigned --run program, and --strict refuses it. The programs are the
project's own cross-built ones, signed with osslsigncode."""
import shutil
import subprocess
import zipfile

import pytest

from images import CMDLINE_RECORDER, ENV, NATIVE, normalise, tool_on
from test_signed import certificate  # noqa: F401 (a fixture)

SIGNED = "PE32 i386, signed, digest matches (sha256)"
UNSIGNED = "PE32 i386, unsigned"


@pytest.fixture(scope="module")
def payload(tmp_path_factory, certificate):
    """A folder with a signed and an unsigned program, a program under
    another extension and a text named .exe; and the same as a Zip."""
    root = tmp_path_factory.mktemp("payload")
    app = root / "app"
    (app / "bin").mkdir(parents=True)
    shutil.copy(CMDLINE_RECORDER, app / "bin" / "plain.exe")
    shutil.copy(CMDLINE_RECORDER, app / "bin" / "tool.dat")
    cert, key = certificate
    r = subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-h",
                        "sha256", "-in", CMDLINE_RECORDER, "-out", str(app / "bin" / "signed.exe")],
                       env=ENV, capture_output=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    (app / "readme.exe").write_text("not a program at all\n")
    with zipfile.ZipFile(root / "app.zip", "w", zipfile.ZIP_DEFLATED) as z:
        for path in sorted(app.rglob("*")):
            z.write(path, path.relative_to(app).as_posix())
    return root


def listed(text):
    """The programs section's lines as {name: verdict}."""
    lines = text[text.index("\nprograms: "):].splitlines()[2:]
    return dict(line[2:].split(": ", 1) for line in lines if line.startswith("  "))


@pytest.mark.parametrize("side", ["native", "wine"])
@pytest.mark.parametrize("source", ["folder", "zip"])
def test_info_payload_lists_the_programs_by_their_headers(side, source, payload, request):
    tool = tool_on(side, request)
    image = payload / ("%s-%s.exe" % (source, side))
    given = ["--zip", tool.path(payload / "app.zip")] if source == "zip" else \
        [tool.path(payload / "app")]
    tool.run("build", *given, "-q", "-o", tool.path(image), check=True)
    r = tool.info(image, "--payload")
    text = normalise(r.stdout)
    assert r.returncode == 0, text
    assert "\nprograms: 3 of 5 entries are Windows programs (PE files, known by their " \
           "headers)\n" in text
    assert listed(text) == {"bin/plain.exe": UNSIGNED, "bin/signed.exe": SIGNED,
                            "bin/tool.dat": UNSIGNED}
    # Without --payload nothing of it.
    assert "programs:" not in normalise(tool.info(image).stdout)


def test_info_payload_reads_programs_packed_with_lzma(payload, request):
    """LZMA entries are decoded for the look as Deflate ones are; the Windows
    tool packs no LZMA, so the native one alone."""
    tool = tool_on("native", request)
    image = payload / "lzma-native.exe"
    tool.run("build", tool.path(payload / "app"), "--method", "lzma", "-q", "-o",
             tool.path(image), check=True)
    r = tool.info(image, "--payload")
    text = normalise(r.stdout)
    assert r.returncode == 0, text
    assert " lzma " in text
    assert listed(text) == {"bin/plain.exe": UNSIGNED, "bin/signed.exe": SIGNED,
                            "bin/tool.dat": UNSIGNED}


def test_a_program_changed_after_signing_fails_info(payload, certificate, tmp_path):
    app = tmp_path / "app"
    shutil.copytree(payload / "app", app)
    data = bytearray((app / "bin" / "signed.exe").read_bytes())
    data[0x400] ^= 1  # in the code, which the digest covers
    (app / "bin" / "signed.exe").write_bytes(bytes(data))
    NATIVE.run("build", app, "-q", "-o", tmp_path / "s.exe", check=True)
    r = NATIVE.info(tmp_path / "s.exe", "--payload")
    text = normalise(r.stdout)
    assert r.returncode == 1, text
    assert listed(text)["bin/signed.exe"] == ("PE32 i386, signature FAILS: the image's sha256 "
                                              "digest is not the one that was signed")
    assert text.endswith("status: NOT complete: a check above fails\n")


@pytest.mark.parametrize("source", ["folder", "zip", "encrypted"])
@pytest.mark.parametrize("program, warning", [
    ("bin/signed.exe", None),
    ("bin/plain.exe", "--run program 'bin\\plain.exe' is not signed: Smart App Control and "
                      "SmartScreen may block an unsigned program started from a temporary "
                      "folder; sign it before it is packed"),
    ("readme.exe", "--run program 'readme.exe' is no Windows program (no PE headers), so it "
                   "carries no Authenticode signature"),
])
def test_build_warns_about_an_unsigned_run_program(source, program, warning, payload, tmp_path):
    # Encrypted, the program is looked at before the encryption.
    given = {"zip": ["--zip", payload / "app.zip"], "folder": [payload / "app"],
             "encrypted": [payload / "app", "--password", "pw"]}[source]
    for strict in (False, True):
        out = tmp_path / ("strict.exe" if strict else "s.exe")
        r = NATIVE.run("build", *given, "-q", "-o", out, "--run", program,
                       *(["--strict"] if strict else []))
        err = "".join(line for line in normalise(r.stderr).splitlines(True)
                      if "--password uses the traditional Zip encryption" not in line)
        if warning is None:
            assert r.returncode == 0 and err == "", err
            continue
        assert warning in err, err
        assert ("warning: " + warning in err) != strict, err
        assert r.returncode == (1 if strict else 0), err
        assert out.exists() != strict
