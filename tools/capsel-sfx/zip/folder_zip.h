// A folder packed as a Zip archive in the normal form the builder writes:
// entries sorted bytewise by name, a local header with the CRC and sizes in
// front of each entry's data, no data descriptors, and only what the
// self-extractor can hold.
#pragma once
#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/zip/compression.h"
#include "tools/capsel-sfx/zip/entry_times.h"

struct FolderEntry {
    std::string name; // relative to the folder, "/" between parts, "/" at a folder's end
    std::string path; // where it is read from
    bool folder = false;
    uint64_t size = 0;
    time_t modified = 0;
};

struct FolderOptions {
    bool followLinks = false; // pack what a symbolic link points to, instead of refusing it
    PackMethod method = PackMethod::Deflate;
    DeflateEffort effort = DeflateEffort::Level;
    int level = kDefaultLevel;
    // The threads that compress; the archive is the same whatever their number.
    unsigned jobs = 1;
    // Files up to this size are compressed in memory with libdeflate (and
    // zopfli); larger ones stream through zlib.
    uint64_t inMemoryLimit = 32u << 20;
    // How many bytes of files being compressed in memory, or compressed and
    // waiting for their turn, are held at once (a streamed file counts as
    // the piece it is read in); one file at a time may go beyond it.
    uint64_t bytesInFlight = 64u << 20;
    // Files the build itself writes (the image and its temporary files), left
    // out when they lie in the folder: by identity, whatever names lead there.
    std::vector<std::string> leaveOut;
    // A reproducible build's moment: no entry is newer, times are in UTC.
    SourceDate sourceDate;
};

// The folder's entries, its subfolders (empty ones too) included, sorted
// bytewise by name, without the files of `leaveOut`. Throws FileError, naming the file, for a
// symbolic link (unless followed), a link that leads back into its own folders, something that is
// neither file nor folder, a name over kLongestEntryName bytes, a file over 4 GiB - 1, and folders
// whose files or entries exceed what the self-extractor counts.
std::vector<FolderEntry> ListFolder(const std::string& dir, const FolderOptions& options);

// Writes the entries as a Zip archive to `out`, in their order whatever the
// number of threads: a file is stored when its method (options.method) does not make it smaller,
// and files with the same content are compressed once, their data written
// once for each name. `progress` hears, on the calling thread, the bytes of
// the files read so far and the number of files written. The compressed bytes
// of large files go to temporary files named after `scratch` (ScratchFiles),
// removed again.
void WriteFolderZip(const std::vector<FolderEntry>& entries, const FolderOptions& options,
                    OutputFile& out, const std::string& scratch,
                    const std::function<void(uint64_t bytes, size_t files)>& progress);

// The temporary files WriteFolderZip may write with these options: `scratch`
// and names made from it.
std::vector<std::string> ScratchFiles(const std::string& scratch, const FolderOptions& options);
