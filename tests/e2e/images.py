"""Paths of the built programs, capsel-sfx as the tests run it, and helpers
that make Zip files and self-extractor images for the end-to-end tests."""
import os
import subprocess
import zipfile

from wine_session import windows_path

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
NATIVE_TOOL = os.path.join(ROOT, "build", "native", "capsel-sfx")
WIN_TOOL = os.path.join(ROOT, "build", "win32", "capsel-sfx.exe")
STUB = os.path.join(ROOT, "build", "win32", "capsel-stub.exe")
DRIVER = os.path.join(ROOT, "build", "win32", "capsel-driver.exe")
DRIVER_FIXTURE = os.path.join(ROOT, "build", "win32", "driver-fixture.exe")
CMDLINE_RECORDER = os.path.join(ROOT, "build", "win32", "cmdline-recorder.exe")
BUILT_PROGRAMS = (NATIVE_TOOL, WIN_TOOL, STUB, DRIVER, DRIVER_FIXTURE, CMDLINE_RECORDER)
ENV = dict(os.environ, TZ="UTC")

# The builder's switches for the keyword arguments of make_image.
BUILD_OPTIONS = {
    "folder": "--folder", "intro": "--intro", "caption": "--caption", "info": "--info",
    "overwrite": "--overwrite", "auto": "--auto", "caption_title": "--caption-title",
    "intro_yes_no": "--intro-yes-no", "intro_ok_cancel": "--intro-ok-cancel",
    "no_archiver_button": "--no-archiver-button",
    "silent": "--silent",
}


def run(cmd, cwd=None, stdin=None, stdout=None):
    return subprocess.run(cmd, cwd=cwd, env=ENV, stdin=stdin, stdout=stdout or subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True, timeout=300)


class Tool:
    """capsel-sfx as a test runs it: the native tool, or capsel-sfx.exe under
    the session's Wine (side "wine"). Arguments that name files are given as
    path() spells them for this side."""

    def __init__(self, side="native", wine=None):
        assert side == "native" or wine is not None, "capsel-sfx.exe runs under a Wine session"
        self.side, self.wine = side, wine

    def __repr__(self):
        return self.side

    def path(self, path):
        """A path as this side's tool takes it and its messages name it."""
        return str(path) if self.side == "native" else windows_path(str(path))

    def command(self, *args):
        """The command line of a run, for running it elsewhere (on a terminal)."""
        args = [str(a) for a in args]
        return [NATIVE_TOOL] + args if self.side == "native" else ["wine", WIN_TOOL] + args

    def run(self, *args, check=False, timeout=300, stdin=subprocess.DEVNULL, env=None, cwd=None):
        """Runs the tool with `args`; the finished process, its output captured
        as bytes. With check, a non-zero exit fails the test with the tool's
        message."""
        args = [str(a) for a in args]
        if self.side == "native":
            r = subprocess.run([NATIVE_TOOL] + args, env=env or ENV, cwd=cwd, stdin=stdin,
                               capture_output=True, timeout=timeout)
        else:
            assert env is None and cwd is None, "the Wine session sets its own"
            r = self.wine.run(WIN_TOOL, args, timeout=timeout, stdin=stdin)
        if check:
            assert r.returncode == 0, "capsel-sfx %s: exit %d\n%s" % (
                " ".join(args), r.returncode, normalise(r.stderr))
        return r

    def build(self, *args, **kw):
        """`capsel-sfx build` with the built stub and `args`."""
        return self.run("build", "--stub", self.path(STUB), *args, **kw)

    def info(self, image, *args, **kw):
        return self.run("info", self.path(image), *args, **kw)

    def extract(self, image, out, *extra):
        """Extracts `image` into `out` quietly; returns (exit status, stderr text)."""
        r = self.run("extract", self.path(image), "-d", self.path(out), "--quiet", *extra,
                     timeout=120)
        return r.returncode, normalise(r.stderr)


NATIVE = Tool()


def tool_on(side, request):
    """The tool of `side` ("native" or "wine") for a test, with the session's
    Wine from its fixture."""
    return Tool(side, request.getfixturevalue("wine") if side == "wine" else None)


def build_image(zip_path, image, *extra):
    """`capsel-sfx build` of the stub and a Zip file, with raw extra switches."""
    NATIVE.build("--zip", zip_path, "-o", image, *extra, check=True)
    return image


def images_by_maker(tmp_path_factory, has_deflate, src, name, *extra):
    """A function that answers the image of folder `src` zipped by a Zip maker
    (zip_makers), built once per maker with the builder's `extra` switches; a
    maker this machine lacks skips the test."""
    import pytest  # here: scripts/demo_stub.py uses this module without pytest
    built = {}

    def image(maker):
        reason = maker.unavailable(has_deflate)
        if reason:
            pytest.skip(reason)
        if maker.name not in built:
            work = tmp_path_factory.mktemp(name)
            zip_path = str(work / (name + ".zip"))
            maker.make(str(src), zip_path)
            built[maker.name] = build_image(zip_path, str(work / (name + ".exe")), *extra)
        return built[maker.name]
    return image


def write_zip(path, files, method=zipfile.ZIP_DEFLATED):
    """A Zip file of {name: bytes}; names ending in "/" are folders."""
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return path


def make_image(workdir, files, name="setup.exe", method=zipfile.ZIP_DEFLATED, **options):
    """A self-extractor image `name` in `workdir` holding {name: bytes}; the
    keyword arguments are the builder's options (see BUILD_OPTIONS): a string
    for those that take text, True for the flags."""
    zip_path = write_zip(os.path.join(workdir, name + ".zip"), files, method)
    extra = []
    for key, value in options.items():
        if key not in BUILD_OPTIONS:
            raise TypeError("unknown image option %r" % key)
        if value is True:
            extra.append(BUILD_OPTIONS[key])
        elif value not in (None, False):
            extra += [BUILD_OPTIONS[key], value]
    return build_image(zip_path, os.path.join(workdir, name), *extra)


def normalise(text):
    """A program's output as text with Unix line ends (bytes read as Latin-1)."""
    return text.decode("latin-1").replace("\r\n", "\n")
