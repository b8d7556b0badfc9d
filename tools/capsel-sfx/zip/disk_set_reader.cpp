/*
 * Finds a multi-disk set's files and reads its directory on the host. SetFiles looks in each disk
 * folder for the archive named after the image. FindVolumes checks a set kept beside the image
 * against its volume table. ReadSetContents takes the end record from the last file and reads the
 * central directory through a DiskSetSource that crosses disks. It then parses each central header
 * into a SetEntry that records the disk of its local header.
 */
#include "tools/capsel-sfx/zip/disk_set_reader.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "base/disk_set_names.h"
#include "base/little_endian.h"
#include "image/zip_records.h"
#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/terminal_text.h"
#include "tools/capsel-sfx/host/tool_error.h"
#include "tools/capsel-sfx/zip/byte_source.h"
#include "tools/capsel-sfx/zip/zip_reader.h"

namespace {

namespace fs = std::filesystem;

} // namespace

std::vector<std::string> SetFiles(const std::string& imagePath,
                                  const std::vector<std::string>& folders, bool exeNames) {
    // The stem drops the image's extension, so an image app.exe gives app with the set's
    // extension; the comparison below ignores case.
    std::string name = Utf8Path(FsPath(imagePath).stem()) + SetFileExtension(exeNames);
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        std::string found;
        std::error_code error;
        // A folder that cannot be read sets error and yields no entries, ending in the same error
        // as a folder without the file; when several names match regardless of case, the last one
        // found is kept.
        for (const fs::directory_entry& e : fs::directory_iterator(FsPath(folder), error))
            if (strcasecmp(Utf8Path(e.path().filename()).c_str(), name.c_str()) == 0)
                found = Utf8Path(e.path());
        if (found.empty())
            throw FileError(folder, "holds no " + EscapeControls(name) + " (a disk of the set)");
        files.push_back(found);
    }
    return files;
}

std::string VolumePath(const std::string& imagePath, unsigned disk) {
    char extension[kVolumeExtensionSize];
    VolumeExtension(extension, disk);
    fs::path path = FsPath(imagePath);
    // The disk's number takes the place of the image's extension, so the volume keeps the image's
    // name and folder.
    path.replace_extension(extension);
    return Utf8Path(path);
}

std::vector<VolumeFile> FindVolumes(const std::string& imagePath, const VolumeTable& table) {
    std::vector<VolumeFile> volumes;
    // Disks run from 1 to table.count, and disk 1 is the image itself.
    for (unsigned disk = 1; disk <= table.count; disk++) {
        VolumeFile v;
        v.path = disk == 1 ? imagePath : VolumePath(imagePath, disk);
        // Only the last volume has its own size (lastSize); every earlier one must be volumeSize.
        v.expected = disk == table.count ? table.lastSize : table.volumeSize;
        std::error_code error;
        // symlink_status does not follow links, so a link is seen as one; disk 1 may be a link,
        // being the image path given.
        fs::file_status status = fs::symlink_status(FsPath(v.path), error);
        if (!fs::exists(status)) {
            v.problem = "missing";
        } else if (fs::is_symlink(status) && disk != 1) {
            v.problem = "a symbolic link, not a regular file";
        } else if (!(v.problem = NotARegularFile(v.path)).empty()) {
        } else {
            v.size = InputFile(v.path).Size();
            // The image may be larger than expected, since it can carry a signature after the
            // set's part; every other volume must match exactly.
            if (disk == 1 ? v.size < v.expected : v.size != v.expected)
                v.problem = std::to_string(v.size) + " bytes, where the set's table says " +
                            (disk == 1 ? "at least " : "") + std::to_string(v.expected);
        }
        volumes.push_back(v);
    }
    return volumes;
}

SetContents ReadSetContents(const std::vector<std::string>& files) {
    SetContents set;
    set.files = files;
    InputFile last(files.back());
    uint64_t size = last.Size();
    // Only the last kEndRecordWindow bytes are searched, or the whole file when it is smaller.
    uint64_t base = size > kEndRecordWindow ? size - kEndRecordWindow : 0;
    std::vector<uint8_t> tail = last.ReadUpTo(base, (size_t)(size - base));
    // A negative result means the window holds no end record.
    int64_t end = FindEndRecordInTail(tail.data(), tail.size());
    if (end < 0)
        throw FileError(files.back(), "holds no end record: it is not the set's last disk");
    const uint8_t* r = tail.data() + end;
    EndFixed fields = ReadEndFixed(r);
    set.lastDisk = fields.disk;
    uint16_t centralDisk = fields.centralDisk, count = fields.entries;
    uint32_t centralSize = fields.centralSize, centralOffset = fields.centralOffset;
    set.comment.assign((const char*)r + kEndRecordSize, fields.commentLength);
    // The end record's disk, counted from 0, must be the last file: with 3 files it must say disk
    // 2.
    if (set.lastDisk + 1u != files.size())
        throw ToolError("the end record is on disk " + std::to_string(set.lastDisk + 1) + ", but " +
                        std::to_string(files.size()) + " disks were found");
    if (centralDisk > set.lastDisk)
        throw ToolError("the central directory starts on disk " + std::to_string(centralDisk + 1) +
                        ", after the last one");

    // The directory may start on any disk and run over the next ones; the set source carries the
    // read across them.
    DiskSetSource stream(files, centralDisk, centralOffset);
    std::vector<uint8_t> central;
    while (central.size() < centralSize) {
        uint8_t chunk[4096];
        size_t n = stream.Read(chunk, std::min<size_t>(sizeof chunk, centralSize - central.size()));
        central.insert(central.end(), chunk, chunk + n);
        // A 0-byte read means the current disk's file ended; with no next disk the directory is
        // cut short.
        if (n == 0 && !stream.NextDisk())
            throw ToolError("the central directory runs past the last disk");
    }
    size_t at = 0;
    for (unsigned i = 0; i < count; i++) {
        // at only advances past headers whose full length was checked, so central.size() - at
        // never wraps.
        if (central.size() - at < kCentralHeaderSize ||
            Le32(central.data() + at) != kCentralHeaderSignature)
            throw ToolError("central directory entry " + std::to_string(i + 1) + " of " +
                            std::to_string(count) + " is missing or damaged");
        SetEntry s;
        ZipEntry& e = s.entry;
        CentralLengths lengths = ReadCentralFixed(central.data() + at, &e);
        size_t nameLength = lengths.name, variable = nameLength + lengths.extra + lengths.comment;
        s.disk = lengths.diskStart;
        if (central.size() - at - kCentralHeaderSize < variable)
            throw ToolError("central directory entry " + std::to_string(i + 1) +
                            " runs past the central directory");
        const uint8_t* name = central.data() + at + kCentralHeaderSize;
        e.name.assign((const char*)name, nameLength);
        // Sizes past 4 GiB stand in the Zip64 field (a set's offsets and disk
        // numbers always fit their classic fields).
        if (e.compressedSize == kZip64Marker || e.uncompressedSize == kZip64Marker) {
            e.centralExtra.assign(name + nameLength, name + nameLength + lengths.extra);
            // The disk is copied to a 16-bit local for the call, and the result is not written
            // back to s.disk.
            uint16_t disk = s.disk;
            TakeCentralZip64(&e, &disk, "central directory entry " + std::to_string(i + 1));
        }
        // The next header starts after the fixed part and the name, extra field and comment.
        at += kCentralHeaderSize + variable;
        set.entries.push_back(std::move(s));
    }
    return set;
}
