// The part of start-up that reads the image: signatures, CRC table, the open
// image, the stub CRC, the interface texts, the text block and the end record.
// It runs under the start-up abort point: every failure shows its box and
// leaves through it.
#pragma once

void Initialise();
