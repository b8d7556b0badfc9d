"""Paths of the built programs, and helpers that make Zip files and
self-extractor images for the end-to-end tests."""
import os
import subprocess
import zipfile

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


def build_image(zip_path, image, *extra):
    """`capsel-sfx build` of the stub and a Zip file, with raw extra switches."""
    run([NATIVE_TOOL, "build", "--stub", STUB, "--zip", zip_path, "-o", image] + list(extra))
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
