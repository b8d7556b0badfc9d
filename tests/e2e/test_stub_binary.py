"""What capsel-stub.exe is as a file, and the images built from it: it imports
only DLLs that every Windows has in its system folder (no C runtime DLL), the
import and relocation directories lie in its sections, its code is never
writable and its data never executable, its headers fit in 512 bytes, and it
holds the configuration record's marker once."""
import re
import shutil
import struct
import subprocess

import pytest

from images import STUB, make_image

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll"}
OBJDUMP = "i686-w64-mingw32-objdump"

IMPORT_DIRECTORY, RELOCATION_DIRECTORY, ADDRESS_TABLE_DIRECTORY = 1, 5, 12
DYNAMIC_BASE, NX_COMPAT = 0x40, 0x100
MEM_EXECUTE, MEM_WRITE = 0x20000000, 0x80000000
PAGE = 0x1000


class Pe:
    """The headers of a PE32 file as the loader reads them."""

    def __init__(self, path):
        self.data = data = open(path, "rb").read()
        nt = struct.unpack_from("<I", data, 60)[0]
        assert data[nt:nt + 4] == b"PE\0\0"
        count, = struct.unpack_from("<H", data, nt + 6)
        optional_size, = struct.unpack_from("<H", data, nt + 20)
        optional = nt + 24
        self.section_alignment, = struct.unpack_from("<I", data, optional + 32)
        self.size_of_headers, = struct.unpack_from("<I", data, optional + 60)
        self.dll_characteristics, = struct.unpack_from("<H", data, optional + 70)
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i)
                            for i in range(16)]
        self.table_end = optional + optional_size + 40 * count
        self.sections = []
        for i in range(count):
            s = optional + optional_size + 40 * i
            name = data[s:s + 8].rstrip(b"\0").decode()
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            flags, = struct.unpack_from("<I", data, s + 36)
            self.sections.append((name, rva, vsize, raw_size, raw, flags))

    def section_of(self, rva, size):
        """The section whose initialised bytes hold [rva, rva + size)."""
        for name, start, vsize, raw_size, raw, _ in self.sections:
            if start <= rva and rva + size <= start + min(vsize, raw_size):
                return name
        raise AssertionError("0x%x+0x%x lies in no section's data" % (rva, size))

    def offset(self, rva):
        for _, start, vsize, raw_size, raw, _ in self.sections:
            if start <= rva < start + min(vsize, raw_size):
                return raw + rva - start
        raise AssertionError("RVA 0x%x lies in no section" % rva)

    def imported_dlls(self):
        names, at = [], self.offset(self.directories[IMPORT_DIRECTORY][0])
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, at)
            if name_rva == 0:
                return names
            name_at = self.offset(name_rva)
            names.append(self.data[name_at:self.data.index(b"\0", name_at)].decode().lower())
            at += 20


@pytest.fixture(scope="module", params=["stub", "image"])
def program(request, tmp_path_factory):
    """The stub, and an image built from it: the builder rebuilds the resource
    section as the last one and moves the relocations to where it was."""
    if request.param == "stub":
        return STUB
    return make_image(str(tmp_path_factory.mktemp("binary")), {"a.txt": b"a"})


def test_the_program_imports_only_system_dlls(program):
    dlls = Pe(program).imported_dlls()
    assert dlls, "no import directory found"
    assert set(dlls) <= SYSTEM_DLLS, dlls
    # Another PE reader finds the same imports.
    if shutil.which(OBJDUMP):
        dump = subprocess.run([OBJDUMP, "-p", program], capture_output=True,
                              check=True).stdout.decode()
        assert [d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)] == dlls


def test_the_directories_lie_in_the_sections_that_hold_them(program):
    pe = Pe(program)
    for index in (IMPORT_DIRECTORY, ADDRESS_TABLE_DIRECTORY, RELOCATION_DIRECTORY):
        rva, size = pe.directories[index]
        assert rva and size, "data directory %d is empty" % index
        pe.section_of(rva, size)
    # ld writes the relocation directory only from a section of that name.
    assert pe.section_of(*pe.directories[RELOCATION_DIRECTORY]) == ".reloc"


def test_code_and_data_stay_apart_in_page_aligned_sections(program):
    pe = Pe(program)
    assert pe.dll_characteristics & (DYNAMIC_BASE | NX_COMPAT) == DYNAMIC_BASE | NX_COMPAT
    assert pe.section_alignment == PAGE
    for name, rva, _, _, _, flags in pe.sections:
        assert rva % PAGE == 0, name
        assert flags & (MEM_EXECUTE | MEM_WRITE) != MEM_EXECUTE | MEM_WRITE, name


def test_the_headers_fit_in_512_bytes(program):
    pe = Pe(program)
    assert pe.table_end <= pe.size_of_headers <= 512
    assert all(raw >= pe.size_of_headers for _, _, _, size, raw, _ in pe.sections if size)


def test_the_stub_holds_the_record_marker_once():
    data = open(STUB, "rb").read()
    assert data.count(b"KDW\x01sfx\x02") == 1
