// The engine's start-up, in the order that every program linking it needs:
// the record signatures, the CRC table, the interface texts. The stub, the
// tool, the tests and the fuzzers start it alike; the stub then goes on to
// read its image (stub/initialise.h).
#pragma once

// Texts that do not unpack are HeaderCorrupt: it runs under an abort point.
void EngineStart();
