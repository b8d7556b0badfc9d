"""capsel-stub.exe's own resources, read by independent readers (pefile, and
wrestool and icotool from icoutils): the manifest parsed strictly, as Windows
refuses to start a program whose manifest it cannot parse; the icon's sizes;
the version information. Every resource is in US English."""
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pefile
import pytest

from images import ROOT, STUB

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
# The attributes an assemblyIdentity may have; Windows refuses others.
IDENTITY_ATTRIBUTES = {"type", "name", "version", "processorArchitecture", "publicKeyToken",
                       "language"}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
US_ENGLISH = 0x0409


def q(namespace, name):
    return "{%s}%s" % (namespace, name)


@pytest.fixture(scope="module")
def stub():
    pe = pefile.PE(STUB)
    yield pe
    pe.close()


def resources(pe):
    """{(type, id): (language, bytes)} of every resource."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(kind.id, name.id)] = (language.id, pe.get_data(entry.OffsetToData,
                                                                      entry.Size))
    return found


def wrestool(*args):
    return subprocess.run(["wrestool"] + list(args) + [STUB], capture_output=True, check=True,
                          timeout=60).stdout


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(\S+ VERSION ([0-9.]+)", f.read()).group(1)


def test_every_resource_is_us_english_and_the_readers_agree(stub):
    found = resources(stub)
    assert {key: language for key, (language, _) in found.items()} == {
        (RT_ICON, 1): US_ENGLISH, (RT_ICON, 2): US_ENGLISH, (RT_ICON, 3): US_ENGLISH,
        (RT_GROUP_ICON, 1): US_ENGLISH, (RT_VERSION, 1): US_ENGLISH,
        (RT_MANIFEST, 1): US_ENGLISH}
    for (kind, name), (_, data) in found.items():
        assert wrestool("-x", "--raw", "-t", str(kind), "-n", str(name)) == data


def parse_manifest(stub):
    """The manifest as Windows reads it: well-formed XML in UTF-8, no recovery."""
    text = resources(stub)[(RT_MANIFEST, 1)][1]
    assert text.startswith(b"<?xml") and b'encoding="UTF-8"' in text.split(b"?>")[0]
    text.decode("utf-8")
    return ET.fromstring(text)


def only(parent, tag):
    found = parent.findall(tag)
    assert len(found) == 1, "%d %s in %s" % (len(found), tag, parent.tag)
    return found[0]


def check_identity(identity, **expected):
    assert set(identity.attrib) <= IDENTITY_ATTRIBUTES, identity.attrib
    version = identity.get("version", "")
    parts = version.split(".")
    assert len(parts) == 4 and all(p.isdigit() and int(p) <= 65535 for p in parts), version
    assert identity.get("name"), identity.attrib
    for name, value in expected.items():
        allowed = value if isinstance(value, tuple) else (value,)
        assert identity.get(name) in allowed, (name, identity.attrib)


def test_the_manifest_parses_strictly_with_what_windows_requires(stub):
    root = parse_manifest(stub)
    assert root.tag == q(ASM_V1, "assembly") and root.get("manifestVersion") == "1.0"
    check_identity(only(root, q(ASM_V1, "assemblyIdentity")), type="win32",
                   processorArchitecture="x86")

    # Common Controls 6: the system's visual style for buttons, check box and edit.
    controls = only(only(only(root, q(ASM_V1, "dependency")), q(ASM_V1, "dependentAssembly")),
                    q(ASM_V1, "assemblyIdentity"))
    check_identity(controls, type="win32", name="Microsoft.Windows.Common-Controls",
                   version="6.0.0.0", processorArchitecture=("x86", "*"),
                   publicKeyToken="6595b64144ccf1df", language="*")

    trust = only(root, q(ASM_V3, "trustInfo"))
    level = only(only(only(trust, q(ASM_V3, "security")), q(ASM_V3, "requestedPrivileges")),
                 q(ASM_V3, "requestedExecutionLevel"))
    assert level.attrib == {"level": "asInvoker", "uiAccess": "false"}

    application = only(only(root, q(COMPATIBILITY, "compatibility")),
                       q(COMPATIBILITY, "application"))
    systems = [os_.get("Id") for os_ in application.findall(q(COMPATIBILITY, "supportedOS"))]
    assert sorted(systems) == sorted(SUPPORTED_OS)

    settings = only(only(root, q(ASM_V3, "application")), q(ASM_V3, "windowsSettings"))
    assert only(settings, q(WINDOWS_SETTINGS_2005, "dpiAware")).text == "true"


def test_the_icon_has_16_32_and_48_pixel_images(stub, tmp_path):
    found = resources(stub)
    group = found[(RT_GROUP_ICON, 1)][1]
    count = int.from_bytes(group[4:6], "little")
    sizes = []
    for i in range(count):
        entry = group[6 + 14 * i:20 + 14 * i]
        width, height, bits, icon_id = entry[0], entry[1], entry[6], entry[12]
        image = found[(RT_ICON, icon_id)][1]
        # The image's own header: 4-bit, twice the height for the AND mask.
        assert int.from_bytes(image[4:8], "little") == width
        assert int.from_bytes(image[8:12], "little") == 2 * height
        assert int.from_bytes(image[14:16], "little") == bits == 4
        sizes.append((width, height))
    assert sorted(sizes) == [(16, 16), (32, 32), (48, 48)]

    ico = tmp_path / "stub.ico"
    ico.write_bytes(wrestool("-x", "-t", str(RT_GROUP_ICON), "-n", "1"))
    listed = subprocess.run(["icotool", "-l", str(ico)], capture_output=True, text=True,
                            check=True, timeout=60).stdout
    assert sorted(int(w) for w in re.findall(r"--width=(\d+)", listed)) == [16, 32, 48]


def test_the_version_information_names_the_stub_and_the_project_version(stub):
    version = project_version()
    strings = {}
    for info in stub.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            assert table.LangID == b"040904B0"
            strings.update(table.entries)
        for var in getattr(info, "Var", []):
            assert var.entry == {b"Translation": "0x0409 0x04b0"}
    assert strings == {
        b"FileDescription": b"Self-extracting archive",
        b"ProductName": b"capsel-sfx",
        b"FileVersion": version.encode(),
        b"ProductVersion": version.encode(),
        b"OriginalFilename": b"capsel-stub.exe",
    }
    fixed = stub.VS_FIXEDFILEINFO[0]
    parts = [int(p) for p in version.split(".")]
    packed = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == packed
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == packed
