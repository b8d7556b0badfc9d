// A multi-disk set on the host: each disk is a folder. The engine sees one
// drive, A:, whose volume label is "PKBACK# 00N" while the folder of disk N is
// "in" it; the set's files open from that folder. When the engine asks for
// another disk, the folder given for it is put in the drive, or the user is
// asked for one on the terminal.
#pragma once
#include <string>
#include <vector>

// The path through which the engine sees the set's program file.
std::string DriveImagePath(const std::string& imagePath);

// The disk folders for a set whose program is imagePath, when none are given:
// its own folder and, when that folder's name ends in a number, the folders
// beside it with the next numbers (disk1, disk2, ...) as far as they exist.
std::vector<std::string> FindDiskFolders(const std::string& imagePath);

// The volume label of disk `disk` of a set ("PKBACK# 001" for disk 1).
std::string DiskLabel(unsigned disk);

// Puts the drive into `platform` with disk 1 in it.
void UseDiskFolders(const std::vector<std::string>& folders, bool quiet);

// Takes the drive out of `platform` again.
void StopUsingDiskFolders();

// Answers the engine's disk prompts (UiPort::AskForDisk) by changing the
// disk: disk `wanted` (0: the last) goes into the drive.
int AnswerDiskPrompt(unsigned wanted, bool unlabelled, const char* text);
