// Entry names as Windows takes them: the ones it cannot create as they stand,
// and the ones it takes for one and the same file.
#pragma once
#include <string>

// Why Windows cannot create the name as it stands, as the rest of a sentence
// that begins "the name "; empty when nothing stops it. `backslashIsName`: the
// name is a file's own (a folder build), in which a backslash is a character
// of the name, while the self-extractor takes it for a folder separator.
std::string WindowsNameProblem(const std::string& name, bool backslashIsName);

// The file a name lands on, as Windows compares names: "/" and "\" alike, no
// trailing separator, the dots and blanks at a component's end dropped, and
// letters in either case (Latin, Greek, Cyrillic, Armenian, full-width).
// A UTF-8 name is decoded; any other is read in Windows-1252: the builder
// cannot know the code page of the system that runs the image, and that is
// the one most run under. Names with equal keys land on one file.
std::u32string LandingKey(const std::string& name, bool utf8);
