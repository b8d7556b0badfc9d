"""The packages `make dist` writes: the Debian package installs the tool, the
stub, the man page, the README and the CMake package, declares the libraries
the tool links, its CMake package finds the tool it installs, and its tool
builds an image from a folder without being told where the stub is;
the Windows zip holds both programs and the documents, and capsel-sfx.exe
needs no DLL beyond the system's; the source tarball holds HEAD."""
import gzip
import os
import re
import shutil
import subprocess
import tarfile
import zipfile

import pytest

from images import ENV, ROOT, STUB, WIN_TOOL, normalise
from wine_session import windows_path
from zip_makers import compare_tree, make_tree

# The files of the CMake package, in share/cmake/capsel-sfx.
CMAKE_PACKAGE = ["capsel-sfx-config.cmake", "capsel-sfx-config-version.cmake",
                 "capsel-sfx-cpack.cmake"]

# The DLLs every Windows from Vista on has; capsel-sfx.exe must import nothing else.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "comctl32.dll", "comdlg32.dll", "ole32.dll", "msvcrt.dll", "version.dll",
               "bcrypt.dll", "crypt32.dll"}


def project_version():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    return re.search(r"project\(capsel_sfx VERSION ([0-9.]+)", text).group(1)


@pytest.fixture(scope="module")
def dist(tmp_path_factory):
    """{kind: path} of the packages, written by scripts/dist from the built trees."""
    out = tmp_path_factory.mktemp("dist")
    r = subprocess.run([os.path.join(ROOT, "scripts", "dist"), str(out)], capture_output=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr.decode()
    v = project_version()
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                          check=True).stdout.decode().strip()
    paths = {"deb": out / ("capsel-sfx_%s_%s.deb" % (v, arch)),
             "zip": out / ("capsel-sfx-%s-win32.zip" % v),
             "tar": out / ("capsel-sfx-%s.tar.gz" % v)}
    assert sorted(os.listdir(out)) == sorted(p.name for p in paths.values())
    return paths


@pytest.fixture(scope="module")
def installed(dist, tmp_path_factory):
    """The throw-away root the Debian package is unpacked into."""
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg", "-x", str(dist["deb"]), str(root)], check=True, timeout=60)
    return root


def test_make_install_honours_destdir_and_prefix_whatever_the_umask(tmp_path):
    # Under umask 000 the folders it makes would be writable by anyone, who
    # could then replace the stub that images are built from.
    r = subprocess.run(["make", "-C", ROOT, "install", "DESTDIR=%s" % tmp_path, "PREFIX=/opt/cs",
                        "JOBS=2"], capture_output=True, timeout=1200,
                       preexec_fn=lambda: os.umask(0))
    assert r.returncode == 0, r.stderr.decode()
    installed = {str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if not p.is_dir()}
    assert installed == {"opt/cs/bin/capsel-sfx", "opt/cs/share/capsel-sfx/capsel-stub.exe",
                         "opt/cs/share/man/man1/capsel-sfx.1",
                         "opt/cs/share/doc/capsel-sfx/README.md"} | {
                             "opt/cs/share/cmake/capsel-sfx/" + n for n in CMAKE_PACKAGE}
    assert os.access(tmp_path / "opt/cs/bin/capsel-sfx", os.X_OK)
    assert open(tmp_path / "opt/cs/share/capsel-sfx/capsel-stub.exe", "rb").read() == \
        open(STUB, "rb").read()
    modes = {str(p.relative_to(tmp_path)): oct(p.stat().st_mode & 0o7777)
             for p in tmp_path.rglob("*")}
    assert modes == {p: "0o755" if (tmp_path / p).is_dir() or p == "opt/cs/bin/capsel-sfx"
                     else "0o644" for p in modes}


def test_the_deb_declares_its_package_and_the_libraries_it_needs(dist):
    info = subprocess.run(["dpkg-deb", "-f", str(dist["deb"])], capture_output=True,
                          check=True).stdout.decode()
    fields = dict(re.findall(r"^(\S+): (.*)$", info, re.M))
    assert fields["Package"] == "capsel-sfx" and fields["Version"] == project_version()
    needed = {d.split()[0] for d in fields["Depends"].split(", ")}
    # The tool's own links (ldd): libdeflate, zopfli, zlib and the C and C++ runtimes.
    assert {"libc6", "libstdc++6", "libgcc-s1", "zlib1g", "libdeflate0", "libzopfli1"} <= needed


def test_the_deb_installs_the_tool_the_stub_the_man_page_the_readme_and_the_cmake_package(
        dist, installed):
    listing = subprocess.run(["dpkg-deb", "-c", str(dist["deb"])], capture_output=True,
                             check=True).stdout.decode()
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
             if not line.startswith("d")}
    assert files == {"/usr/bin/capsel-sfx", "/usr/share/capsel-sfx/capsel-stub.exe",
                     "/usr/share/man/man1/capsel-sfx.1.gz",
                     "/usr/share/doc/capsel-sfx/README.md",
                     "/usr/share/doc/capsel-sfx/changelog.gz"} | {
                         "/usr/share/cmake/capsel-sfx/" + n for n in CMAKE_PACKAGE}
    assert all(" root/root " in line for line in listing.splitlines())
    assert os.access(installed / "usr/bin/capsel-sfx", os.X_OK)
    with open(STUB, "rb") as built, open(installed / "usr/share/capsel-sfx/capsel-stub.exe",
                                          "rb") as shipped:
        assert shipped.read() == built.read()
    with gzip.open(installed / "usr/share/man/man1/capsel-sfx.1.gz") as page:
        assert page.read() == open(os.path.join(ROOT, "docs", "capsel-sfx.1"), "rb").read()


def test_the_debs_cmake_package_finds_the_tool_it_installs(installed, tmp_path):
    """find_package(capsel-sfx) in the unpacked tree: the program is found by
    its path from the package's folder, wherever the tree lies."""
    script = tmp_path / "find.cmake"
    script.write_text("cmake_minimum_required(VERSION 3.20)\n"
                      "find_package(capsel-sfx 1.0 REQUIRED CONFIG PATHS \"%s\" NO_DEFAULT_PATH)\n"
                      "message(\"${CAPSEL_SFX_EXECUTABLE}|${CAPSEL_SFX_CPACK_SCRIPT}\")\n"
                      % (installed / "usr"))
    r = subprocess.run(["cmake", "-P", str(script)], capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode()
    assert r.stderr.decode().strip().split("|") == [
        str(installed / "usr/bin/capsel-sfx"),
        str(installed / "usr/share/cmake/capsel-sfx/capsel-sfx-cpack.cmake")]


def test_lintian_finds_no_error(dist):
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed")
    r = subprocess.run(["lintian", "--no-tag-display-limit", str(dist["deb"])],
                       capture_output=True, timeout=300)
    errors = [l for l in r.stdout.decode().splitlines() if l.startswith("E:")]
    assert errors == []


def test_the_installed_tool_builds_a_folder_without_stub_and_the_image_runs_unattended(
        installed, gui, tmp_path):
    tree = str(tmp_path / "tree")
    files = make_tree(tree)
    image = str(tmp_path / "app.exe")
    r = subprocess.run([str(installed / "usr/bin/capsel-sfx"), "build", tree, "-o", image],
                       env=ENV, capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
    assert r.returncode == 0, normalise(r.stderr)
    out = str(tmp_path / "out")
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image), windows_path(out)))
    # The first program in a new prefix may take some 10 s to start.
    assert app.wait_exit(60) == 0
    assert compare_tree(files, tree, out) == []


def test_the_windows_zip_holds_both_programs_and_the_documents(dist, tmp_path):
    v = project_version()
    with zipfile.ZipFile(dist["zip"]) as z:
        names = sorted(z.namelist())
        z.extractall(tmp_path)
    folder = "capsel-sfx-%s-win32/" % v
    assert names == sorted(folder + n for n in
                           ["", "README.md", "capsel-sfx.1", "capsel-sfx.exe", "capsel-stub.exe"])
    for name, built in [("capsel-sfx.exe", WIN_TOOL), ("capsel-stub.exe", STUB)]:
        assert open(tmp_path / folder / name, "rb").read() == open(built, "rb").read()
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(tmp_path / folder / "capsel-sfx.exe")],
                          capture_output=True, check=True).stdout.decode()
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    assert dlls and dlls <= SYSTEM_DLLS, dlls - SYSTEM_DLLS


def test_the_source_tarball_holds_head(dist):
    v = project_version()
    committed = subprocess.run(["git", "-C", ROOT, "ls-tree", "-r", "--name-only", "HEAD"],
                               capture_output=True, check=True).stdout.decode().split()
    with tarfile.open(dist["tar"]) as t:
        files = {m.name for m in t.getmembers() if m.isfile() or m.issym()}
    assert files == {"capsel-sfx-%s/%s" % (v, n) for n in committed}
