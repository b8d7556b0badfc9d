"""The CMake package that capsel-sfx installs (share/cmake/capsel-sfx) as a
project uses it: the sample project tests/fixtures/cmake-hello, cross-built
with cmake/mingw-i686.cmake against capsel-sfx installed into a temporary
prefix, packs its program once through `cpack -G External` (the tree CPack
installs) and once through capsel_sfx_add_image (a folder of the build).
Both images run the program from a temporary folder under Wine (--run,
--temp) and carry the version information and the icon they were given; the
program writes its greeting, argument and folder outside (HELLO_TO). Beside
them: how CPack's variables map and what the script and the function refuse,
the program named by CAPSEL_SFX_EXECUTABLE, signing through build --sign, and
SOURCE_DATE_EPOCH passed on by cpack."""
import os
import stat
import subprocess

import pytest

from images import ENV, NATIVE, ROOT, normalise
from test_resources import make_icon
from test_signed import certificate, verify  # noqa: F401 (a fixture)
from test_stub_temp import fresh_folder, setting
from wine_session import windows_path

SAMPLE = os.path.join(ROOT, "tests", "fixtures", "cmake-hello")
TOOLCHAIN = os.path.join(ROOT, "cmake", "mingw-i686.cmake")
NATIVE_BUILD = os.path.join(ROOT, "build", "native")


def run(cmd, cwd=None, env=None):
    r = subprocess.run([str(c) for c in cmd], cwd=cwd, env=env or ENV, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=300)
    r.output = normalise(r.stdout + r.stderr)
    return r


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """capsel-sfx as `cmake --install` of the native tree puts it in a prefix."""
    root = tmp_path_factory.mktemp("prefix")
    r = run(["cmake", "--install", NATIVE_BUILD, "--prefix", root])
    assert r.returncode == 0, r.output
    return root


def configure(prefix, build, *extra):
    """Configures the sample project for Windows, finding capsel-sfx in prefix
    as find_package looks for any package."""
    return run(["cmake", "-S", SAMPLE, "-B", build, "-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                "-DCMAKE_PREFIX_PATH=%s" % prefix, *extra])


def cache_entry(build, name):
    for line in open(os.path.join(build, "CMakeCache.txt")):
        if line.startswith(name + ":"):
            return line.split("=", 1)[1].rstrip("\n")
    return None


def build_both(prefix, build, *defines):
    """Configures the sample project in `build` with `defines`, builds the
    target hello-setup and runs `cpack -G External` there."""
    r = configure(prefix, build, *defines)
    assert r.returncode == 0, r.output
    r = run(["cmake", "--build", build, "--target", "hello-setup"])
    assert r.returncode == 0, r.output
    r = run(["cpack", "-G", "External"], cwd=build)
    assert r.returncode == 0, r.output


@pytest.fixture(scope="module")
def sample(prefix, tmp_path_factory):
    """The sample project's build folder, after building the target
    hello-setup and running `cpack -G External` there."""
    work = tmp_path_factory.mktemp("sample")
    icon = make_icon(str(work), "hello", [24])
    build = work / "build"
    build_both(prefix, build, "-DHELLO_ICON=" + icon)
    return build


# (how the image was made, its name, the argument --run gives the program,
# the product name, the file version)
IMAGES = [
    ("cpack", "hello-2.1.0-win32.exe", "from-cpack", "hello", "2.1.0.0"),
    ("capsel_sfx_add_image", "hello-setup.exe", "from-target", "Hello Target", "2.1.0.7"),
]


def test_find_package_finds_the_program_installed_beside_it(prefix, sample):
    assert cache_entry(sample, "CAPSEL_SFX_EXECUTABLE") == str(prefix / "bin" / "capsel-sfx")
    # CPack reports the image, which it copies out of its own folders.
    assert sorted(n for n in os.listdir(sample) if n.endswith((".exe", ".json"))) == [
        "hello-2.1.0-win32.exe", "hello-2.1.0-win32.json", "hello-setup.exe"]


@pytest.mark.parametrize("name, argument, product, version", [i[1:] for i in IMAGES],
                         ids=[i[0] for i in IMAGES])
def test_the_image_carries_the_tree_the_version_information_and_the_icon(
        sample, name, argument, product, version):
    info = NATIVE.info(sample / name, check=True).stdout.decode()
    assert 'run      "hello.exe %s"' % argument in info
    assert "TempFolder" in info
    assert 'ProductName        "%s"' % product in info
    assert "file version       %s" % version in info
    assert "icon               24x24" in info
    names = [line.split()[-1] for line in info.splitlines()
             if line.startswith(("  stored", "  deflate"))]
    assert sorted(names) == ["data/", "data/greeting.txt", "hello.exe"]


@pytest.mark.parametrize("name, argument", [i[1:3] for i in IMAGES], ids=[i[0] for i in IMAGES])
def test_the_image_runs_the_program_from_a_temporary_folder_under_wine(
        gui, sample, tmp_path, name, argument):
    env, temp, record = setting(tmp_path)
    said = tmp_path / "hello.txt"
    env["HELLO_TO"] = windows_path(str(said))
    app = gui.start(str(sample / name), env=env)
    # The first program in a new prefix may take some 10 s to start.
    assert app.wait_exit(60) == 3
    greeting, got, folder = said.read_text().splitlines()
    assert (greeting, got) == ("Hello from the sample project", argument)
    fresh_folder(temp, folder)
    assert os.listdir(temp) == []


def test_the_target_is_built_again_when_a_file_of_its_folder_changes(sample):
    image = sample / "hello-setup.exe"
    before = image.stat().st_mtime_ns
    r = run(["cmake", "--build", sample, "--target", "hello-setup"])
    assert r.returncode == 0, r.output
    assert image.stat().st_mtime_ns == before, "built again with nothing changed"
    greeting = sample / "app" / "data" / "greeting.txt"
    os.utime(greeting, ns=(before + 10**9, before + 10**9))
    r = run(["cmake", "--build", sample, "--target", "hello-setup"])
    assert r.returncode == 0, r.output
    assert image.stat().st_mtime_ns != before


def test_capsel_sfx_executable_names_the_program_to_use(prefix, tmp_path):
    """The cache entry overrides the installed program, for the target and
    for CPack alike; one that does not exist fails the configure, named."""
    missing = tmp_path / "no-such-capsel-sfx"
    r = configure(prefix, tmp_path / "missing", "-DCAPSEL_SFX_EXECUTABLE=%s" % missing)
    assert r.returncode != 0
    # CMake folds its messages' lines.
    assert "%s: no such program" % missing in " ".join(r.output.split())

    log = tmp_path / "calls.txt"
    wrapper = tmp_path / "wrapper"
    wrapper.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\nexec "%s" "$@"\n'
                       % (log, prefix / "bin" / "capsel-sfx"))
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    build = tmp_path / "build"
    build_both(prefix, build, "-DCAPSEL_SFX_EXECUTABLE=%s" % wrapper)
    assert log.read_text() == "build\nbuild\n"


# (what, cpack's -D settings, the image's name, file version and icon, or None
# when CPack must fail, and a line cpack must show)
CPACK_CASES = [
    ("a version with a suffix", ["CPACK_PACKAGE_VERSION=3.4-rc1"], ("hello-2.1.0-win32.exe", "3.4.0.0", "24x24"), None),
    ("overrides", ["CPACK_CAPSEL_SFX_FILE_VERSION=5.6.7.8", "CPACK_PACKAGE_VERSION=abc",
                   "CPACK_CAPSEL_SFX_ICON=", "CPACK_CAPSEL_SFX_OUTPUT=other.exe"],
     ("other.exe", "5.6.7.8", "16x16 32x32 48x48"), None),
    ("a bitmap for other generators", ["CPACK_PACKAGE_ICON=/nowhere/branding.bmp"],
     ("hello-2.1.0-win32.exe", "2.1.0.0", "16x16 32x32 48x48"),
     "CPACK_PACKAGE_ICON /nowhere/branding.bmp is not an .ico file"),
    ("staging off", ["CPACK_EXTERNAL_ENABLE_STAGING=OFF"], None,
     "set CPACK_EXTERNAL_ENABLE_STAGING to ON"),
    ("a version that is no numbers", ["CPACK_PACKAGE_VERSION=abc"], None,
     'CPACK_PACKAGE_VERSION "abc" is not up to four numbers'),
    ("an output in a folder", ["CPACK_CAPSEL_SFX_OUTPUT=sub/x.exe"], None,
     'CPACK_CAPSEL_SFX_OUTPUT "sub/x.exe" is not a file name'),
    ("capsel-sfx refuses", ["CPACK_CAPSEL_SFX_OPTIONS=--folder;C:\\Hello"], None,
     "building hello-2.1.0-win32.exe failed"),
]


@pytest.mark.parametrize("settings, image, shown", [c[1:] for c in CPACK_CASES],
                         ids=[c[0] for c in CPACK_CASES])
def test_cpack_takes_its_variables_and_refuses_what_it_cannot_build(
        sample, tmp_path, settings, image, shown):
    cmd = ["cpack", "-G", "External", "-B", tmp_path]
    for setting in settings:
        cmd += ["-D", setting]
    r = run(cmd, cwd=sample)
    output = " ".join(r.output.split())
    if shown:
        assert shown in output, r.output
    built = [n for n in os.listdir(tmp_path) if n.endswith(".exe")]
    if image is None:
        assert r.returncode != 0 and built == [], r.output
        return
    assert r.returncode == 0, r.output
    name, version, icon = image
    assert built == [name]
    info = NATIVE.info(tmp_path / name, check=True).stdout.decode()
    assert "file version       %s" % version in info
    assert "icon               %s\n" % icon in info


COMPONENTS_PROJECT = """cmake_minimum_required(VERSION 3.19)
project(parts VERSION 1.0 LANGUAGES NONE)
%(find)s
file(WRITE ${CMAKE_BINARY_DIR}/a.txt "a")
install(FILES ${CMAKE_BINARY_DIR}/a.txt DESTINATION . COMPONENT app)
install(FILES ${CMAKE_BINARY_DIR}/a.txt DESTINATION data COMPONENT extra)
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "%(script)s")
include(CPack)
"""

# (what, whether the project calls find_package, cpack's -D settings, the
# image's entries or None when CPack must fail)
COMPONENT_CASES = [
    ("components staged apart", True, [], None),
    ("one tree", True, ["CPACK_MONOLITHIC_INSTALL=ON"], ["a.txt", "data/", "data/a.txt"]),
    ("the script without find_package", False, ["CPACK_MONOLITHIC_INSTALL=ON"],
     ["a.txt", "data/", "data/a.txt"]),
]


@pytest.mark.parametrize("find, settings, entries", [c[1:] for c in COMPONENT_CASES],
                         ids=[c[0] for c in COMPONENT_CASES])
def test_cpack_packs_one_tree_and_finds_the_program_by_itself(
        prefix, tmp_path, find, settings, entries):
    """A project whose install rules name components: CPack stages each
    apart unless the install is monolithic. The script, named directly,
    finds the program installed beside it without the project's help."""
    source = tmp_path / "parts"
    source.mkdir()
    script = prefix / "share" / "cmake" / "capsel-sfx" / "capsel-sfx-cpack.cmake"
    (source / "CMakeLists.txt").write_text(COMPONENTS_PROJECT % {
        "find": "find_package(capsel-sfx 1.0 REQUIRED)" if find else "",
        "script": "${CAPSEL_SFX_CPACK_SCRIPT}" if find else script})
    build = tmp_path / "build"
    r = run(["cmake", "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=%s" % prefix])
    assert r.returncode == 0, r.output
    cmd = ["cpack", "-G", "External"]
    for setting in settings:
        cmd += ["-D", setting]
    r = run(cmd, cwd=build)
    images = [n for n in os.listdir(build) if n.endswith(".exe")]
    if entries is None:
        assert r.returncode != 0 and images == [], r.output
        assert "the components app;extra are staged apart" in " ".join(r.output.split())
        return
    assert r.returncode == 0, r.output
    assert images == ["parts-1.0-Linux.exe"]
    info = NATIVE.info(build / images[0], check=True).stdout.decode()
    names = [line.split()[-1] for line in info.splitlines()
             if line.startswith(("  stored", "  deflate"))]
    assert sorted(names) == entries


# (what, the arguments after the target's name, what configuring says)
ARGUMENT_CASES = [
    ("an unknown argument", "FOLDER app OUTPUT x.exe BOGUS", "unknown arguments: BOGUS"),
    ("no folder", "OUTPUT x.exe", "FOLDER is required"),
    ("no output", "FOLDER app", "OUTPUT is required"),
    ("a keyword without its value", "FOLDER app OUTPUT x.exe RUN", "no value after RUN"),
    ("a value with a semicolon", 'FOLDER app OUTPUT x.exe RUN "a.exe;b"',
     'RUN holds a ";", which CMake cannot pass as one argument'),
]


@pytest.mark.parametrize("arguments, said", [c[1:] for c in ARGUMENT_CASES],
                         ids=[c[0] for c in ARGUMENT_CASES])
def test_capsel_sfx_add_image_refuses_what_it_cannot_pass(prefix, tmp_path, arguments, said):
    source = tmp_path / "project"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.19)\nproject(p LANGUAGES NONE)\n"
        "find_package(capsel-sfx 1.0 REQUIRED)\ncapsel_sfx_add_image(setup %s)\n" % arguments)
    r = run(["cmake", "-S", source, "-B", tmp_path / "build", "-DCMAKE_PREFIX_PATH=%s" % prefix])
    assert r.returncode != 0
    assert "capsel_sfx_add_image(setup): " + said in " ".join(r.output.split()), r.output


def test_sign_signs_both_images(prefix, certificate, tmp_path):
    """SIGN and CPACK_CAPSEL_SFX_SIGN reach build --sign as one argument,
    which runs osslsigncode with a throw-away certificate."""
    cert, key = certificate
    command = ("osslsigncode sign -certs %s -key %s -n Hello -h sha256 -in {in} -out {out}"
               % (cert, key))
    build = tmp_path / "build"
    build_both(prefix, build, "-DHELLO_SIGN=" + command)
    for name in [i[1] for i in IMAGES]:
        r = verify(build / name, certificate)
        assert r.returncode == 0, (name, r.stdout + r.stderr)


def test_source_date_epoch_reaches_the_tool_through_cpack(sample, tmp_path):
    """The program staged with two other times (CMake's install keeps a
    file's time) gives the same image when SOURCE_DATE_EPOCH is set for
    cpack, and another one when it is not."""
    program = sample / "app" / "hello.exe"
    kept = program.stat()
    epoch = dict(ENV, SOURCE_DATE_EPOCH="1700000000")
    images = []
    try:
        for n, (when, env) in enumerate([(2000000000, epoch), (2000100000, epoch),
                                         (2000100000, None)]):
            os.utime(program, (when, when))
            r = run(["cpack", "-G", "External", "-B", tmp_path / str(n)], cwd=sample, env=env)
            assert r.returncode == 0, r.output
            images.append((tmp_path / str(n) / "hello-2.1.0-win32.exe").read_bytes())
    finally:
        os.utime(program, ns=(kept.st_atime_ns, kept.st_mtime_ns))
    assert images[0] == images[1]
    assert images[2] != images[1]
