// Files with the same content, found before a folder is packed so that each
// content is compressed once.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ContentFile {
    std::string path; // read only when another file has its size
    uint64_t size = 0;
};

// For each file, the index of the first file in `files` with the same
// content: its own index when no file before it has it. Files of equal size
// are told apart by their CRC-32 and then byte by byte, so that files whose
// CRCs collide are never taken for one another; a file no other has the
// size of is not read. Empty files (and folders, given with size 0) stand
// for themselves: there is nothing to share. Throws FileError, naming the
// file, when one cannot be read or no longer has its size.
std::vector<size_t> FirstWithSameContent(const std::vector<ContentFile>& files);
