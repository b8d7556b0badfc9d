"""build --sign: the image signed by the user's command as a step of the
build, with osslsigncode and a throw-away certificate; the signed image
verifies, passes info and extracts under Wine. A command that fails, or one
that changes a byte of the archive (and signs what it changed, so that the
signature itself holds), is refused and leaves nothing at the output path.
capsel-sfx.exe runs the command through cmd.exe."""
import os
import stat

import pytest

from images import Tool, normalise, write_zip
from test_signed import SIGNED, certificate, verify  # noqa: F401 (a fixture)
from wine_session import windows_path

FILES = {"readme.txt": b"signed in the build", "bin/tool.dat": bytes(range(256)) * 64}


def make_folder(root):
    for name, data in FILES.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return root


def osslsigncode(certificate):
    cert, key = certificate
    return "osslsigncode sign -certs %s -key %s -n Setup -h sha256" % (cert, key)


def left_in(folder):
    return sorted(p.name for p in folder.iterdir())


def test_signed_in_the_build_verifies_and_extracts(certificate, gui, tmp_path):
    # A space in the output's folder: the paths go into the command quoted.
    out = tmp_path / "signed setups"
    out.mkdir()
    image = out / "setup.exe"
    r = Tool().build(make_folder(tmp_path / "app"), "-q", "-o", image, "--sign",
                     osslsigncode(certificate) + " -in {in} -out {out} >/dev/null")
    assert r.returncode == 0, normalise(r.stderr)
    assert left_in(out) == ["setup.exe"]
    assert os.stat(image).st_mode & stat.S_IXUSR
    v = verify(image, certificate)
    assert v.returncode == 0 and b"Signature verification: ok" in v.stdout, v.stdout + v.stderr
    r = Tool().info(image)
    text = normalise(r.stdout)
    assert r.returncode == 0, text
    assert ", after the archive: " + SIGNED in text
    # The signed image runs: its stub's checks pass and it extracts.
    target = tmp_path / "out"
    app = gui.start(str(image), cmdline='"%s" -auto %s' % (windows_path(str(image)),
                                                           windows_path(str(target))))
    assert app.wait_exit() == 0
    for name, data in FILES.items():
        assert (target / name).read_bytes() == data


def test_a_sets_self_extractor_is_signed_alone(certificate, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    app = make_folder(tmp_path / "app")
    (app / "noise.bin").write_bytes(os.urandom(20000))  # spills onto disk 2
    r = Tool().build(app, "-q", "-o", out / "setup.exe", "--span", "60000", "--disk-files", "zip",
                     "--sign",
                     osslsigncode(certificate) + " -in {in} -out {out} >/dev/null")
    assert r.returncode == 0, normalise(r.stderr)
    program = out / "disk1" / "setup.EXE"
    assert sorted(p.name for p in (out / "disk1").iterdir()) == ["setup.EXE", "setup.ZIP"]
    assert verify(program, certificate).returncode == 0
    assert verify(out / "disk2" / "setup.ZIP", certificate).returncode != 0
    r = Tool().info(program)
    assert r.returncode == 0 and SIGNED in normalise(r.stdout), normalise(r.stdout)


# A byte of the archive's first entry changed in {in}, which the command then
# signs: the signature holds, the archive is not the one that was built.
CHANGE_ARCHIVE = ("python3 -c \"import sys; p = sys.argv[1]; d = bytearray(open(p, 'rb').read()); "
                  "at = d.index(b'signed in the build'); d[at] ^= 1; open(p, 'wb').write(d)\" {in}"
                  " && %s -in {in} -out {out} >/dev/null")


@pytest.mark.parametrize("case, command, message", [
    ("fails", "false {in} {out}", "signing failed: the --sign command exited with status 1"),
    ("writes nothing", "true {in} {out}", "signing failed: the --sign command wrote no signed "
                                          "file to {out}"),
    ("does not sign", "cp {in} {out}", "the signed image fails its check: the signed file "
                                       "carries no signature"),
    ("changes the archive", CHANGE_ARCHIVE, "the signed image fails its check: the signing "
                                            "command changed the archive"),
])
def test_a_refused_signing_leaves_nothing_at_the_output(case, command, message, certificate,
                                                        tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    image = out / "setup.exe"
    if "%s" in command:
        command = command % osslsigncode(certificate)
    r = Tool().build(make_folder(tmp_path / "app"), "-q", "-o", image, "--sign", command)
    err = normalise(r.stderr)
    assert r.returncode == 1, err
    assert err == "capsel-sfx build: %s: %s" % (image, message) + err[err.index(message) +
                                                                      len(message):], err
    assert err.count("capsel-sfx build:") == 1 and err.endswith("\n"), err
    assert left_in(out) == []


def test_capsel_sfx_exe_signs_through_cmd(certificate, wine, tmp_path):
    """cmd.exe /d /s /c runs the command, the paths quoted (a folder with a
    space). Wine does not wait for the Unix programs cmd.exe starts, so the
    signer here is cmd's copy of an image that osslsigncode signed: the one
    the native tool builds from the same archive, byte for byte the image
    capsel-sfx.exe writes."""
    archive = tmp_path / "app.zip"
    write_zip(archive, FILES)
    made = tmp_path / "native"
    made.mkdir()
    r = Tool().build("--zip", archive, "-q", "-o", made / "setup.exe", "--sign",
                     osslsigncode(certificate) + " -in {in} -out {out} >/dev/null")
    assert r.returncode == 0, normalise(r.stderr)
    tool = Tool("wine", wine)
    out = tmp_path / "two words"
    out.mkdir()
    image = out / "setup.exe"
    copy = "copy %s {out} >NUL && type {in} >NUL" % windows_path(str(made / "setup.exe"))
    r = tool.build("--zip", tool.path(archive), "-q", "-o", tool.path(image), "--sign", copy)
    assert r.returncode == 0, normalise(r.stderr)
    assert left_in(out) == ["setup.exe"]
    assert verify(image, certificate).returncode == 0
    # A command's exit status, and a result that is not signed.
    for command, message in [("copy {in} {out} >NUL && exit 3", "exited with status 3"),
                             ("copy {in} {out} >NUL", "the signed file carries no signature")]:
        r = tool.build("--zip", tool.path(archive), "-q", "-o", tool.path(out / "again.exe"),
                       "--sign", command)
        assert r.returncode == 1 and message in normalise(r.stderr), normalise(r.stderr)
        assert left_in(out) == ["setup.exe"]
