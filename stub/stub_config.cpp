// The stub's own configuration record, in its initialised data. The builder
// finds it by its marker (the first occurrence in the file) and patches it.
//
// As linked it holds the marker, zeros, and the stub's own entry point: an
// address relative to the image base, which only the assembler can write. So
// an unfinished stub passes the entry-point check and then says that it is
// incomplete, instead of calling itself damaged. It also carries the stub's
// version, for capsel-sfx info.
#include "capsel_version.h"
#include "image/sfx_config.h"

#define CAPSEL_TEXT(...) #__VA_ARGS__
#define CAPSEL_EXPANDED_TEXT(...) CAPSEL_TEXT(__VA_ARGS__)

asm(".data\n"
    ".globl _sfxConfig\n"
    ".p2align 2\n"
    "_sfxConfig:\n"
    ".ascii \"KDW\\1sfx\\2\"\n"
    ".space 24\n"
    ".short " CAPSEL_EXPANDED_TEXT(CAPSEL_VERSION) "\n"
                                                   ".space 14\n"
                                                   ".rva _ProgramEntry@0\n"
                                                   ".space 2\n"
                                                   ".text\n");
