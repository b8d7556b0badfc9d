// The Mark of the Web: an image downloaded from the internet carries the zone
// it came from in its Zone.Identifier stream. Every file a run creates gets
// the same bytes in its own stream, so that the system treats the files as it
// treats the image. The bytes are copied as they are, never parsed.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// A longer stream is not a zone mark as the system writes one: it is not carried.
const uint32_t kZoneStreamLimit = 4096;

// Reads the zone stream of the image at path, in place of any read before.
// None when the image has none, it cannot be read or it holds more than
// kZoneStreamLimit bytes; nothing beyond the limit is ever read.
void ReadImageZone(const char* path);
// Drops the bytes read: no file is marked after this.
void ForgetImageZone();
// Writes the image's zone bytes, when there are any, to the stream of the file
// at path. A volume without streams (FAT, some network shares) just leaves the
// file unmarked: a failure here never fails the run.
void MarkWithImageZone(const char* path, TextCoding coding);
