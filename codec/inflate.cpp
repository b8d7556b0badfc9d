// Placeholder until the decoder lands: every stream is refused.
#include "codec/inflate.h"

int InflateRun() { return 2; }
void FlushWindow(uint32_t) {}
