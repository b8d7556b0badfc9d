// capsel-sfx extract on several threads: the engine's run stays one, on the
// calling thread, and hands each entry's data to worker threads once it has
// done everything before the data (extract/engine.h, EntryHandoff).
//
// The engine's thread reads the header, judges the name, makes the folders,
// asks the questions and creates the output file (or the pending file that is
// to replace one), in archive order, exactly as a run on one thread. It then
// reads the entry's compressed bytes (decrypted) into memory and queues them;
// a worker decodes them with a decoder of its own, checks nothing, writes,
// sets the file's time and closes it. Back on the engine's thread, and in
// archive order, each finished entry prints its line, counts its progress,
// has its CRC compared and its pending file put in place. The first entry
// that fails is reported as a run on one thread reports it, and the run ends.
//
// Bounded: an entry of more than kLargestHandedEntry compressed bytes is
// decoded by the engine itself once every queued entry is done; at most
// kBytesInFlight compressed bytes and kEntriesInFlight entries wait or decode.
//
// Waiting for every queued entry (draining) comes before anything the user
// sees from the engine's thread: a message, a question (overwrite, disk),
// the run's last poll, and an entry that the engine decodes itself. So
// questions are asked in archive order after the entries before them are
// done, and an earlier entry's failure is reported before a later one's.
//
// When an entry fails, what was made for the entries after it is removed
// again: new files deleted, pending files discarded, and the folders created
// for them, if empty. What stays is what a run on one thread leaves.
//
// Where it differs from one thread: a Deflate stream that reaches back before
// its own start reads what the stream before it on the same thread left; a
// read error in an entry's data comes before anything of that entry is
// written (its data is read whole first); a disk that fills up is met by the
// entries being written at the time.
#pragma once

// Starts `workers` threads (2 or more) and hands them the entries of the
// engine's next runs; the UI port in force is wrapped so that it drains
// first. Not for a multi-disk set (its disk changes stay on one thread).
void StartEntryWorkers(unsigned workers);
// Ends the threads; the engine decodes every entry itself again and the UI
// port is the one StartEntryWorkers found.
void StopEntryWorkers();
