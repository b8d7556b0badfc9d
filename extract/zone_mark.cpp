#include "extract/zone_mark.h"

namespace {

// The image's stream; none while zoneSize is 0. In zero-filled static
// storage, as the other fixed buffers: it costs the stub no file bytes, and
// less code than memory allocated when there is a stream. The bytes past the
// limit let a line that will not fit be gathered far enough to be told.
uint8_t zoneBytes[kZoneStreamLimit + 16];
uint32_t zoneSize;

// The lines of a longer stream that matter, as the system writes them.
const char kZoneSection[] = "[ZoneTransfer]";
const char kZoneIdKey[] = "ZoneId=";
// Kept free for the ZoneId= line until it has come: "ZoneId=3" and its line
// break, with room to spare.
const uint32_t kZoneIdLineRoom = 32;

// Whether the line of `length` bytes starts with text (the whole line when
// `whole`).
bool LineStarts(const uint8_t* line, uint32_t length, const char* text, uint32_t textLength,
                bool whole) {
    if (length < textLength || (whole && length != textLength)) return false;
    while (*text)
        if (*line++ != (uint8_t)*text++) return false;
    return true;
}

// A longer stream, line by line: each line is gathered where it would be
// kept, at zoneBytes + zoneSize, and kept or dropped at its end (the end of
// the stream ends the last one).
void KeepZoneLines(FileHandle stream) {
    uint8_t chunk[512];
    uint32_t got = 0, at = 0, scanned = 0;
    uint32_t n = 0; // bytes of the line so far
    bool inSection = false, zoneIdKept = false;
    for (;;) {
        if (at == got) {
            got = scanned < kZoneScanLimit ? platform.Read(stream, chunk, sizeof chunk) : 0;
            if (got == kFileError) got = 0;
            scanned += got;
            at = 0;
        }
        uint8_t c = at < got ? chunk[at++] : '\n';
        uint8_t* line = zoneBytes + zoneSize;
        if (c != '\n') {
            if (zoneSize + n < sizeof zoneBytes) line[n] = c;
            n++;
            continue;
        }
        if (!got && !n) break;
        if (n && zoneSize + n <= sizeof zoneBytes && line[n - 1] == '\r') n--;
        bool zoneId = false;
        if (n && line[0] == '[')
            inSection = LineStarts(line, n, kZoneSection, sizeof kZoneSection - 1, true);
        else
            zoneId = inSection && !zoneIdKept &&
                     LineStarts(line, n, kZoneIdKey, sizeof kZoneIdKey - 1, false);
        // A line that was not gathered whole never fits.
        uint32_t room = kZoneStreamLimit - (zoneIdKept || zoneId ? 0 : kZoneIdLineRoom);
        if (inSection && zoneSize + n + 2 <= room) {
            zoneIdKept |= zoneId;
            line[n] = '\r';
            line[n + 1] = '\n';
            zoneSize += n + 2;
        }
        n = 0;
        if (!got) break;
    }
    if (!zoneIdKept) zoneSize = 0;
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
    uint64_t size = platform.Seek(stream, 0, kSeekEnd);
    if (size != 0 && platform.Seek(stream, 0, kSeekSet) == 0) {
        if (size > kZoneStreamLimit)
            KeepZoneLines(stream);
        else if (platform.Read(stream, zoneBytes, (uint32_t)size) == size)
            zoneSize = (uint32_t)size;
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
