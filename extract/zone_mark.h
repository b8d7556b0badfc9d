// The Mark of the Web: an image downloaded from the internet carries the zone
// it came from in its Zone.Identifier stream. Every file a run creates gets
// the same bytes in its own stream, so that the system treats the files as it
// treats the image. A stream of up to kZoneStreamLimit bytes is copied as it
// is, never parsed.
//
// A longer one (a download URL with a long query string) is cut down to what
// the system acts on: the lines of its [ZoneTransfer] section that fit, in
// their order, the ZoneId= line always among them (room is kept for it until
// it comes); over-long lines, such as the URLs, are dropped, and so is
// everything outside the section. Without a ZoneId= line in the section
// there is nothing to carry.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// The most that is carried.
const uint32_t kZoneStreamLimit = 4096;
// The most of a longer stream that is ever read: lines past it are not seen.
const uint32_t kZoneScanLimit = 64 * 1024;

// Reads the zone stream of the image at path, in place of any read before.
// None when the image has none or it cannot be read.
void ReadImageZone(const char* path);
// Drops the bytes read: no file is marked after this.
void ForgetImageZone();
// Writes the image's zone bytes, when there are any, to a new stream of the
// file at path. A volume without streams (FAT, some network shares) just
// leaves the file unmarked, and so does a stream name that is already taken
// (by a link, say): a failure here never fails the run.
void MarkWithImageZone(const char* path, TextCoding coding);
