#include "extract/zone_mark.h"

#include "base/format.h"

namespace {

// The image's stream; none while zoneSize is 0. In zero-filled static
// storage, as the other fixed buffers: it costs the stub no file bytes, and
// less code than memory allocated when there is a stream.
uint8_t zoneBytes[kZoneStreamLimit];
uint32_t zoneSize;

// The lines of a longer stream that matter, as the system writes them.
const char kZoneSection[] = "[ZoneTransfer]";
const char kZoneIdKey[] = "ZoneId=";
// Kept free for the ZoneId= line until it has come: "ZoneId=3" and its line
// break, with room to spare.
const uint32_t kZoneIdLineRoom = 32;

bool LineIs(const uint8_t* line, uint32_t length, const char* text, bool prefix) {
    uint32_t n = TextLength(text);
    if (length < n || (!prefix && length != n)) return false;
    for (uint32_t i = 0; i < n; i++)
        if (line[i] != (uint8_t)text[i]) return false;
    return true;
}

// The scan of a longer stream: each line is gathered where it would be kept,
// at zoneBytes + zoneSize, and kept or dropped at its end.
struct LineScan {
    uint32_t length; // bytes of the line so far
    bool inSection;
    bool zoneIdKept;

    void Add(uint8_t c) {
        // Room for the line break that follows a kept line.
        if (zoneSize + length < kZoneStreamLimit - 2) zoneBytes[zoneSize + length] = c;
        length++;
    }

    void End() {
        uint8_t* line = zoneBytes + zoneSize;
        uint32_t n = length;
        length = 0;
        if (zoneSize + n > kZoneStreamLimit - 2) {
            // Not gathered whole: dropped; a section header that long is not ours.
            if (zoneSize < kZoneStreamLimit - 2 && line[0] == '[') inSection = false;
            return;
        }
        if (n && line[n - 1] == '\r') n--;
        bool zoneId = false;
        if (n && line[0] == '[')
            inSection = LineIs(line, n, kZoneSection, false);
        else
            zoneId = inSection && !zoneIdKept && LineIs(line, n, kZoneIdKey, true);
        uint32_t room = kZoneStreamLimit - (zoneIdKept || zoneId ? 0 : kZoneIdLineRoom);
        if (!inSection || zoneSize + n + 2 > room) return;
        zoneIdKept |= zoneId;
        line[n] = '\r';
        line[n + 1] = '\n';
        zoneSize += n + 2;
    }
};

void KeepZoneLines(FileHandle stream) {
    LineScan scan = {};
    uint8_t chunk[512];
    for (uint32_t scanned = 0; scanned < kZoneScanLimit;) {
        uint32_t got = platform.Read(stream, chunk, sizeof chunk);
        if (got == 0 || got == kFileError) break;
        scanned += got;
        for (uint32_t i = 0; i < got; i++)
            if (chunk[i] == '\n')
                scan.End();
            else
                scan.Add(chunk[i]);
    }
    if (scan.length) scan.End();
    if (!scan.zoneIdKept) zoneSize = 0;
}

} // namespace

void ForgetImageZone() {
    zoneSize = 0;
}

void ReadImageZone(const char* path) {
    zoneSize = 0;
    FileHandle stream = platform.OpenZoneStream(path);
    if (!stream) return;
    // The size first: a stream within the limit is read whole, a longer one
    // (or one whose size cannot be told) line by line; an empty one has
    // nothing to carry.
    uint32_t size = platform.Seek(stream, 0, kSeekEnd);
    if (size != 0 && platform.Seek(stream, 0, kSeekSet) == 0) {
        if (size > kZoneStreamLimit)
            KeepZoneLines(stream);
        else if (platform.Read(stream, zoneBytes, size) == size)
            zoneSize = size;
    }
    platform.Close(stream);
}

void MarkWithImageZone(const char* path, TextCoding coding) {
    if (!zoneSize) return;
    FileHandle stream = platform.CreateZoneStream(path, coding);
    if (!stream) return;
    // A short write is ignored as a failed create is: the file itself is whole.
    platform.Write(stream, zoneBytes, zoneSize);
    platform.Close(stream);
}
