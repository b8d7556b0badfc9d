// Entries that repeat an earlier entry's content (the duplicate field of
// zip_records.h), recreated when the configuration record sets
// RecreateDuplicates. The file is created as any entry's is (folders,
// overwrite question, pending file, zone mark, time); its bytes are decoded
// again from the earlier entry's data in the archive, never copied from a file
// already written, so a name someone swapped for a link is not read through,
// and a No to the earlier entry's question changes nothing.
#pragma once
#include <stdint.h>

// Called by the extra-field reader before an entry's fields: forgets the last
// entry's.
void ForgetDuplicateField();
// Called by the extra-field reader for each duplicate field of `size` bytes
// (only with RecreateDuplicates); answers the bytes it read of it.
uint16_t ReadDuplicateField(uint16_t size);
// Called once the local header's extra field is read: for an entry with the
// field, checks it and the earlier entry
// it names; a field that does not hold is message 31. The archive stands
// where it stood.
void CheckDuplicateEntry();
// The current entry carries a duplicate field that passed the check.
bool IsDuplicateEntry();
// Extracts the current duplicate entry in place of DecodeEntry, and leaves the
// archive after its header for the walk to go on.
void RecreateDuplicate();
