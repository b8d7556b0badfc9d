#include "extract/zone_mark.h"

namespace {

// The image's stream; none while zoneSize is 0. In zero-filled static
// storage, as the other fixed buffers: it costs the stub no file bytes, and
// less code than memory allocated when there is a stream.
uint8_t zoneBytes[kZoneStreamLimit];
uint32_t zoneSize;

} // namespace

void ForgetImageZone() {
    zoneSize = 0;
}

void ReadImageZone(const char* path) {
    zoneSize = 0;
    FileHandle stream = platform.OpenZoneStream(path);
    if (!stream) return;
    // The size first, so that a stream over the limit is not read at all (a
    // failed seek answers more than the limit); an empty one has nothing to carry.
    uint32_t size = platform.Seek(stream, 0, kSeekEnd);
    if (size != 0 && size <= kZoneStreamLimit && platform.Seek(stream, 0, kSeekSet) == 0 &&
        platform.Read(stream, zoneBytes, size) == size)
        zoneSize = size;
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
