"""The resources the builder writes, read back by readers of their own
(pefile, icoutils' wrestool and icotool, mingw's objdump): the version
information, the icon in every size of an .ico file, the manifest's execution
level, and a resource section that comes last, behind the relocations. The
images start under Wine and extract unattended."""
import os
import re
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

from image_record import patch_flags
from images import ENV, NATIVE, ROOT, STUB, normalise, tool_on, write_zip
from wine_session import windows_path

pefile = pytest.importorskip("pefile")

FILES = {"readme.txt": b"resources and all", "data/noise.bin": bytes(range(256)) * 16}
CONVERT = "/usr/bin/convert"
OBJDUMP = "i686-w64-mingw32-objdump"
WINDRES = "i686-w64-mingw32-windres"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
MANIFEST_NS = "{urn:schemas-microsoft-com:asm.v3}"

needs_icoutils = pytest.mark.skipif(not (shutil.which("wrestool") and shutil.which("icotool")),
                                    reason="icoutils reads the icons back")


def run(cmd, **kw):
    return subprocess.run(cmd, env=ENV, capture_output=True, timeout=120, **kw)


def make_icon(folder, name, sizes, png_sizes=()):
    """An .ico file from pictures drawn by ImageMagick: bitmaps of `sizes`
    and PNGs of `png_sizes`, as icotool packs them."""
    pictures = []
    for size in list(sizes) + list(png_sizes):
        png = os.path.join(folder, "%s%d.png" % (name, size))
        r = run([CONVERT, "-size", "%dx%d" % (size, size), "gradient:#2060c0-#f0c020",
                 "-fill", "white", "-draw", "circle %d,%d %d,%d" % (size // 2, size // 2,
                                                                   size // 2, size // 5),
                 "PNG32:" + png])
        assert r.returncode == 0, r.stderr
        pictures.append((size in png_sizes, png))
    cmd = ["icotool", "-c", "-o", os.path.join(folder, name + ".ico")]
    for raw, png in pictures:
        cmd += (["-r", png] if raw else [png])
    r = run(cmd)
    assert r.returncode == 0, r.stderr
    return os.path.join(folder, name + ".ico")


def ico_images(data):
    """The (width, height, bit count, image bytes) of each image of an .ico."""
    reserved, kind, count = struct.unpack_from("<HHH", data)
    assert (reserved, kind) == (0, 1)
    images = []
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return images


def stub_resources(pe):
    """{(type, id): [language, ...]} of a PE file's resources (ids only)."""
    found = {}
    for t in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries if hasattr(
            pe, "DIRECTORY_ENTRY_RESOURCE") else []:
        for n in t.directory.entries:
            key = (t.id if t.id is not None else str(t.name),
                   n.id if n.id is not None else str(n.name))
            found[key] = [lang.id for lang in n.directory.entries]
    return found


def resource_data(pe, kind, ident):
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != kind:
            continue
        for n in t.directory.entries:
            if n.id == ident:
                entry = n.directory.entries[0].data.struct
                return pe.get_data(entry.OffsetToData, entry.Size)
    return None


MANIFEST = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Capsel.Test.Stub" version="1.0.0.0"
                    processorArchitecture="x86"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
</assembly>
"""


@pytest.fixture(scope="module")
def resource_stub(tmp_path_factory):
    """The stub linked once more from its objects with a resource script of
    the test's own (a manifest, a two-size icon, version information and a
    named resource), so that its resource section is followed by its
    relocations, as the linker lays them out."""
    folder = str(tmp_path_factory.mktemp("resource-stub"))
    stub_dir = os.path.join(ROOT, "build", "win32", "stub")
    link = os.path.join(stub_dir, "CMakeFiles", "capsel-stub.dir", "link.txt")
    if not (shutil.which(WINDRES) and os.path.exists(link)):
        pytest.skip("the stub's objects and windres make the stub with resources")
    with open(os.path.join(folder, "manifest.xml"), "wb") as f:
        f.write(MANIFEST)
    make_icon(folder, "stub", (16, 32))
    with open(os.path.join(folder, "stub.rc"), "w") as f:
        f.write('1 24 "manifest.xml"\n1 ICON "stub.ico"\nKEEP RCDATA { "kept\\0" }\n'
                '1 VERSIONINFO\nFILEVERSION 9,9,9,9\nBEGIN\n BLOCK "StringFileInfo"\n BEGIN\n'
                '  BLOCK "040904B0"\n  BEGIN\n   VALUE "FileDescription", "the stub"\n  END\n'
                ' END\nEND\n')
    r = run([WINDRES, "stub.rc", "-O", "coff", "-o", "stub.res.o"], cwd=folder)
    assert r.returncode == 0, r.stderr
    with open(link) as f:
        command = next(line for line in f if "-o ../capsel-stub.exe" in line)
    out = os.path.join(folder, "capsel-stub.exe")
    command = re.sub(r"-Wl,--out-implib,\S+ ?", "", command)
    # The stub's own objects without its resources, which give way to the test's.
    with open(os.path.join(stub_dir, "CMakeFiles", "capsel-stub.dir", "objects1")) as f:
        objects = [o.strip('"') for o in f.read().split() if "capsel-stub-rc" not in o]
    command = command.replace("CMakeFiles/capsel-stub.dir/objects.a", " ".join(objects))
    command = command.replace("-o ../capsel-stub.exe",
                              "%s -o %s" % (os.path.join(folder, "stub.res.o"), out))
    r = subprocess.run(command, shell=True, cwd=stub_dir, capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    pe = pefile.PE(out)
    names = [s.Name.rstrip(b"\0") for s in pe.sections]
    assert names[-2:] == [b".rsrc", b".reloc"], names
    return out


@pytest.fixture(scope="module")
def app_icon(tmp_path_factory):
    if not shutil.which("icotool") or not os.path.exists(CONVERT):
        pytest.skip("icotool and ImageMagick make the icon")
    return make_icon(str(tmp_path_factory.mktemp("icon")), "app", (16, 32, 48), (256,))


def build(stub, folder, name, *options):
    zip_path = write_zip(os.path.join(folder, "in.zip"), FILES)
    image = os.path.join(folder, name)
    r = NATIVE.run("build", "-q", "--stub", stub, "--zip", zip_path, "-o", image, *options,
                   timeout=120)
    assert r.returncode == 0, r.stderr
    return image


@pytest.fixture(scope="module")
def icon_image(tmp_path_factory, resource_stub, app_icon):
    return build(resource_stub, str(tmp_path_factory.mktemp("icon-image")), "My Setup.exe",
                 "--icon", app_icon, "--product", "Capsel Demo \u2122", "--company",
                 "Capsel Testers", "--description", "Installs the demo", "--copyright",
                 "(c) 2026 Capsel Testers", "--file-version", "2.5.0.17")


def test_version_information_read_by_pefile(icon_image):
    pe = pefile.PE(icon_image)
    fixed = pe.VS_FIXEDFILEINFO[0]
    assert fixed.Signature == 0xFEEF04BD
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (0x00020005, 0x00000011)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00020005, 0x00000011)
    assert (fixed.FileOS, fixed.FileType, fixed.FileFlags) == (0x00040004, 1, 0)
    tables = [st for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
              for st in info.StringTable]
    assert [t.LangID for t in tables] == [b"040904B0"]
    assert tables[0].entries == {
        b"CompanyName": "Capsel Testers".encode(),
        b"FileDescription": b"Installs the demo",
        b"FileVersion": b"2.5.0.17",
        b"LegalCopyright": b"(c) 2026 Capsel Testers",
        b"OriginalFilename": b"My Setup.exe",
        b"ProductName": "Capsel Demo \u2122".encode(),
        b"ProductVersion": b"2.5.0.17",
    }
    var = [v for info in pe.FileInfo[0] if info.Key == b"VarFileInfo" for v in info.Var]
    assert var[0].entry == {b"Translation": "0x0409 0x04b0"}


def test_resource_section_is_rebuilt_last(icon_image, resource_stub):
    stub, pe = pefile.PE(resource_stub), pefile.PE(icon_image)
    names = [s.Name.rstrip(b"\0") for s in pe.sections if s.Name.rstrip(b"\0") != b".sfx"]
    assert names == [s.Name.rstrip(b"\0") for s in stub.sections if s.Name.rstrip(b"\0") not in
                     (b".rsrc", b".reloc")] + [b".reloc", b".rsrc"]
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    reloc = next(s for s in pe.sections if s.Name.startswith(b".reloc"))
    rsrc = next(s for s in pe.sections if s.Name.startswith(b".rsrc"))
    old_rsrc = next(s for s in stub.sections if s.Name.startswith(b".rsrc"))
    old_reloc = next(s for s in stub.sections if s.Name.startswith(b".reloc"))
    assert (reloc.VirtualAddress, reloc.PointerToRawData) == (old_rsrc.VirtualAddress,
                                                              old_rsrc.PointerToRawData)
    assert reloc.get_data()[:old_reloc.Misc_VirtualSize] == \
        old_reloc.get_data()[:old_reloc.Misc_VirtualSize]
    assert directories[5].VirtualAddress == reloc.VirtualAddress
    assert directories[2].VirtualAddress == rsrc.VirtualAddress
    assert directories[2].Size == rsrc.Misc_VirtualSize
    assert pe.OPTIONAL_HEADER.AddressOfEntryPoint == stub.OPTIONAL_HEADER.AddressOfEntryPoint
    assert pe.verify_checksum()
    # Every code and data section keeps its bytes and its address.
    for old in stub.sections:
        if old.Name.rstrip(b"\0") in (b".rsrc", b".reloc"):
            continue
        new = next(s for s in pe.sections if s.Name == old.Name)
        assert (new.VirtualAddress, new.PointerToRawData) == (old.VirtualAddress,
                                                              old.PointerToRawData)
    # The relocations still apply: pefile reads every block.
    assert len(pe.DIRECTORY_ENTRY_BASERELOC) == len(stub.DIRECTORY_ENTRY_BASERELOC)

    found = stub_resources(pe)
    assert found == {(RT_ICON, 1): [0x409], (RT_ICON, 2): [0x409], (RT_ICON, 3): [0x409],
                     (RT_ICON, 4): [0x409], (RT_GROUP_ICON, 1): [0x409],
                     (RT_VERSION, 1): [0x409], (RT_MANIFEST, 1): [0x409],
                     (10, "KEEP"): [0x409]}
    # Windows searches the directories in order: names first, then ids ascending.
    types = [t.id for t in pe.DIRECTORY_ENTRY_RESOURCE.entries]
    assert types == [3, 10, 14, 16, 24]
    keep = next(n for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == 10
                for n in t.directory.entries)
    entry = keep.directory.entries[0].data.struct
    assert (str(keep.name), pe.get_data(entry.OffsetToData, entry.Size)) == ("KEEP", b"kept\0")
    assert resource_data(pe, RT_MANIFEST, 1) == MANIFEST

    r = run([OBJDUMP, "-p", icon_image])
    assert r.returncode == 0, r.stderr
    assert re.search(rb"Entry 2 %08x %08x Resource Directory \[\.rsrc\]" %
                     (rsrc.VirtualAddress, rsrc.Misc_VirtualSize), r.stdout)
    assert b"Base Relocation Directory [.reloc]" in r.stdout
    assert b"The .rsrc Resource Directory section" in r.stdout


@needs_icoutils
def test_icon_round_trips_byte_for_byte(icon_image, app_icon, tmp_path):
    listed = run(["wrestool", "-l", icon_image])
    assert listed.returncode == 0, listed.stderr
    assert b"--type=14 --name=1 --language=1033" in listed.stdout
    out = tmp_path / "back.ico"
    r = run(["wrestool", "-x", "--type=14", "--name=1", "-o", str(out), icon_image])
    assert r.returncode == 0, r.stderr
    sizes = run(["icotool", "-l", str(out)])
    assert sizes.returncode == 0, sizes.stderr
    assert re.findall(rb"--width=(\d+)", sizes.stdout) == [b"16", b"32", b"48", b"256"]
    with open(app_icon, "rb") as f:
        given = ico_images(f.read())
    assert ico_images(out.read_bytes()) == given


def test_elevate_asks_for_administrator_rights(resource_stub, tmp_path):
    image = build(resource_stub, str(tmp_path), "setup.exe", "--elevate")
    pe = pefile.PE(image)
    manifest = resource_data(pe, RT_MANIFEST, 1)
    assert manifest == MANIFEST.replace(b'level="asInvoker"', b'level="requireAdministrator"')
    level = ET.fromstring(manifest).find(".//%srequestedExecutionLevel" % MANIFEST_NS)
    assert (level.get("level"), level.get("uiAccess")) == ("requireAdministrator", "false")
    r = NATIVE.info(image, timeout=120)
    assert "  execution level    requireAdministrator\n" in normalise(r.stdout)


def test_default_resources_keep_the_stubs_icon(resource_stub, tmp_path):
    image = build(resource_stub, str(tmp_path), "Setup.EXE")
    stub, pe = pefile.PE(resource_stub), pefile.PE(image)
    for ident in (1, 2):
        assert resource_data(pe, RT_ICON, ident) == resource_data(stub, RT_ICON, ident)
    assert resource_data(pe, RT_GROUP_ICON, 1) == resource_data(stub, RT_GROUP_ICON, 1)
    assert pe.VS_FIXEDFILEINFO[0].FileVersionMS == 0x00010000
    strings = [st.entries for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
               for st in info.StringTable][0]
    assert strings == {b"FileDescription": b"Self-extracting archive",
                       b"FileVersion": b"1.0.0.0", b"OriginalFilename": b"Setup.EXE",
                       b"ProductName": b"Setup", b"ProductVersion": b"1.0.0.0"}


@pytest.mark.parametrize("side", ["native", "wine"])
def test_info_shows_the_resources(side, icon_image, request):
    r = tool_on(side, request).info(icon_image, timeout=120)
    text = r.stdout.decode("utf-8").replace("\r\n", "\n")
    assert r.returncode == 0, text
    block = text[text.index("resources:\n"):text.index("signature:")]
    assert block == (
        "resources:\n"
        "  icon               16x16 32x32 48x48 256x256\n"
        "  execution level    asInvoker\n"
        "  file version       2.5.0.17\n"
        "  product version    2.5.0.17\n"
        "  CompanyName        \"Capsel Testers\"\n"
        "  FileDescription    \"Installs the demo\"\n"
        "  FileVersion        \"2.5.0.17\"\n"
        "  LegalCopyright     \"(c) 2026 Capsel Testers\"\n"
        "  OriginalFilename   \"My Setup.exe\"\n"
        "  ProductName        \"Capsel Demo \u2122\"\n"
        "  ProductVersion     \"2.5.0.17\"\n")


def test_image_with_resources_extracts_unattended(icon_image, gui, tmp_path):
    image = str(shutil.copy(icon_image, tmp_path / "setup.exe"))
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto %s' % (windows_path(image),
                                                      windows_path(str(out))))
    assert app.wait_exit() == 0
    for name, data in FILES.items():
        assert (out / name).read_bytes() == data


def test_elevated_image_from_the_plain_stub_is_refused(tmp_path):
    zip_path = write_zip(str(tmp_path / "in.zip"), FILES)
    with open(STUB, "rb") as f:
        has_manifest = b"requestedExecutionLevel" in f.read()
    r = NATIVE.build("--zip", zip_path, "-o", tmp_path / "x.exe", "--elevate", timeout=120)
    if has_manifest:
        assert r.returncode == 0, r.stderr
    else:
        assert r.returncode == 1
        assert r.stderr.count(b"\n") == 1 and b"--elevate" in r.stderr, r.stderr
        assert not os.path.exists(tmp_path / "x.exe")


@pytest.mark.parametrize("content, reason", [
    (b"", b"not a valid icon: the .ico header is missing"),
    (b"\x89PNG\r\n\x1a\n" + bytes(40), b"not a valid icon: the .ico header is missing"),
    (b"\0\0\2\0\1\0" + bytes(16), b"not a valid icon: the .ico header is missing"),
    (b"\0\0\1\0\0\0", b"not a valid icon: it holds no image"),
    (b"\0\0\1\0\1\0" + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, 40, 9999),
     b"not a valid icon: image 1 lies outside the file"),
    (b"\0\0\1\0\1\0" + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, 40, 22) +
     struct.pack("<IiiHH", 40, 16, 16, 1, 32) + bytes(28),
     b"not a valid icon: image 1 is a bitmap of 16 by 16 pixels"),
])
def test_invalid_icon_files_are_refused(content, reason, tmp_path):
    icon = tmp_path / "bad.ico"
    icon.write_bytes(content)
    zip_path = write_zip(str(tmp_path / "in.zip"), FILES)
    image = tmp_path / "x.exe"
    r = NATIVE.build("--zip", zip_path, "-o", image, "--icon", icon, timeout=120)
    assert r.returncode == 1
    assert r.stderr.startswith(b"capsel-sfx build: " + str(icon).encode() + b": " + reason)
    assert r.stderr.count(b"\n") == 1, r.stderr
    assert not image.exists()


def manifest_variants(manifest):
    """The stub's manifest changed in ways info must read as XML: an earlier
    element inside a comment, and the end tag gone. Each is padded with
    spaces to the original length, so that it replaces it in place."""
    element = b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
    start, end = manifest.index(b"<compatibility"), manifest.index(b"</compatibility>")
    shorter = manifest[:start] + manifest[end + len(b"</compatibility>"):]
    commented = shorter.replace(element, b"<!-- " + element + b" -->" + element.replace(
        b"asInvoker", b"requireAdministrator"))
    broken = manifest.replace(b"</assembly>", b"")
    return {"commented": commented.ljust(len(manifest)), "broken": broken.ljust(len(manifest))}


@pytest.mark.parametrize("side", ["native", "wine"])
def test_info_reads_the_manifest_as_xml(side, request, tmp_path):
    """Both tools' XML readers (expat, the system's XmlLite): a commented-out
    element does not decide the level, and a manifest that does not parse,
    which Windows would refuse to start, fails."""
    with open(STUB, "rb") as f:
        stub = f.read()
    start = stub.find(b"<?xml")
    if start < 0:
        pytest.skip("the stub has no manifest")
    manifest = stub[start:stub.index(b"</assembly>", start) + len(b"</assembly>")]
    image = str(tmp_path / "setup.exe")
    NATIVE.build("--zip", write_zip(str(tmp_path / "in.zip"), FILES), "-o", image, check=True,
                 timeout=120)
    with open(image, "rb") as f:
        data = f.read()
    assert data.count(manifest) == 1
    expected = {"commented": (0, "  execution level    requireAdministrator\n"),
                "broken": (1, "resources: damaged: the manifest is not well-formed XML (line ")}
    for label, variant in manifest_variants(manifest).items():
        changed = str(tmp_path / ("%s.exe" % label))
        with open(changed, "wb") as f:
            f.write(data.replace(manifest, variant))
        patch_flags(changed)
        r = tool_on(side, request).info(changed, timeout=120)
        text = normalise(r.stdout)
        assert (r.returncode, expected[label][1] in text) == (expected[label][0], True), \
            (label, text)
