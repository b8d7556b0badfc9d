// The Inflater once more, its state per thread (thread_local), under the
// names InflateOnThisThread and InflateMemoryOnThisThread: for the workers
// that decode entries beside the engine's run (capsel-sfx extract --jobs),
// while the engine's own Inflate keeps its state in plain statics, as the
// stub has it.
#define CAPSEL_INFLATE_THREAD_COPY
#define Inflate InflateOnThisThread
#define InflateMemory InflateMemoryOnThisThread
#include "codec/inflate.cpp"
