// The stub's own configuration record, in its initialised data. The builder
// finds it by its marker (the first occurrence in the file) and patches it.
#include "image/sfx_config.h"

SfxConfig sfxConfig __attribute__((used)) = {
    {'K', 'D', 'W', '\x01', 's', 'f', 'x', '\x02'},
};
