// Drive letters for the multi-disk tests. Wine reads a volume label (the
// folder's .windows-label file) when a drive is defined and keeps it, so a
// running program sees a new "disk" only when the drive is defined anew, as
// Wine's own drive settings do: through the mount manager.
#include "tests/driver/commands.h"

#include <winioctl.h>

namespace {

// Wine's mount manager request for a Unix-backed drive (its layout as Wine 8
// uses it); the strings follow the structure, the offsets count from its start.
struct MountmgrUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
static_assert(sizeof(MountmgrUnixDrive) == 32, "the mount manager expects 32 bytes");

const DWORD kDefineUnixDrive =
    CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

UINT DriveTypeOf(const std::string& kind) {
    if (kind == "floppy" || kind == "removable") return DRIVE_REMOVABLE;
    if (kind == "hd" || kind == "fixed") return DRIVE_FIXED;
    if (kind == "cdrom") return DRIVE_CDROM;
    if (kind == "none") return DRIVE_NO_ROOT_DIR; // removes the drive
    return 0;
}

} // namespace

// mount letter=a path=/unix/folder [type=floppy|hd|cdrom|none]
std::string CmdMount(const Request& r) {
    std::string letter = r.Str("letter");
    std::string path = r.Str("path");
    UINT type = DriveTypeOf(r.Str("type", "floppy"));
    if (letter.size() != 1 || !type) return Fail("mount: needs letter and a known type");
    if (type != DRIVE_NO_ROOT_DIR && path.empty()) return Fail("mount: needs path");

    std::string request(sizeof(MountmgrUnixDrive), '\0');
    MountmgrUnixDrive head = {};
    head.type = type;
    head.letter = static_cast<WCHAR>(letter[0] | 0x20); // the manager wants it lower-case
    if (type != DRIVE_NO_ROOT_DIR) {
        head.mountPointOffset = static_cast<USHORT>(request.size());
        request += path;
        request += '\0';
    }
    head.size = static_cast<ULONG>(request.size());
    request.replace(0, sizeof head, reinterpret_cast<const char*>(&head), sizeof head);

    HANDLE manager =
        CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return Fail(LastError("opening the mount manager"));
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, &request[0],
                              static_cast<DWORD>(request.size()), nullptr, 0, &returned, nullptr);
    std::string error = ok ? std::string() : LastError("IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE");
    CloseHandle(manager);
    if (!ok) return Fail(error);
    return Reply();
}

// volume root=A:\ : the drive type and volume label this process sees.
std::string CmdVolume(const Request& r) {
    std::wstring root = Widen(r.Str("root"));
    wchar_t label[64] = {};
    DWORD serial = 0;
    JsonObject o;
    o.Int("type", GetDriveTypeW(root.c_str()));
    if (GetVolumeInformationW(root.c_str(), label, 64, &serial, nullptr, nullptr, nullptr, 0)) {
        o.Str("label", Narrow(label)).Int("serial", serial);
    } else {
        o.Null("label");
    }
    return Reply(o);
}
