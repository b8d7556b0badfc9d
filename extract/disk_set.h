// A multi-disk set: one file of the archive on each removable disk, every
// disk numbered by its volume label ("PKBACK# 001" for disk 1). SwitchDisk is
// the one way from one disk's file to another's.
#pragma once
#include <stdint.h>

extern bool multiDisk;       // the image is the first piece of a set
extern bool exeNaming;       // the set's files end in ".EXE", else ".ZIP"
extern uint16_t currentDisk; // the disk last accepted; 1 at program start
// The set's disks are files beside the image (VolumesBesideImage): SwitchDisk
// opens them by name, without labels or disk prompts.
extern bool volumesBeside;
// Of a set beside the image: the bytes of the set left in imageFile from its
// position (the image's part ends before a signature appended to it). Else
// kFileError, which limits nothing.
extern uint32_t volumeLeft;

// Makes sure disk `wanted` (0: the last one) is in the drive, asking the user
// as long as needed, and opens its file as imageFile at its start: the image's
// path with the extension ".EXE" (exeNames) or ".ZIP". Abort or Cancel leave
// with AbortFailed; a file that does not open is HeaderCorrupt.
void SwitchDisk(uint16_t wanted, bool exeNames);
// SwitchDisk to the disk after the current one, with the set's own naming.
void NextDisk();

// Start-up's read of the text block (image/text_block.h). It lies in the
// program file on disk 1 of a set: a set asks for its disk 1 here, even when
// it has no text block.
void LoadTextBlockFromDiskOne();

// The disk number in the volume label of the drive whose root is given as
// "X:\\"; -1 when there is no label or it carries no "PKBACK#" number.
int32_t ReadDiskNumber(const char* root);

// Reads up to count bytes of the archive from imageFile, as platform.Read
// does, stopping where the current disk's part of a set beside the image ends.
uint32_t ReadArchive(void* buffer, uint32_t count);

// Passes over count bytes of the set, carried over to the next disks when the
// current disk's file ends first.
void SkipAcrossDisks(uint64_t count);
