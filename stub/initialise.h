// The stub's start-up: the engine's own (extract/engine.h), then the
// reads of the image: the open image, the stub CRC, the text block (from disk
// 1 of a set) and the end record. It runs under the start-up abort point:
// every failure shows its box and leaves through it.
#pragma once

void Initialise();
