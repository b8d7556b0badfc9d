// Kept apart from EngineStart: the stub starts the engine under its own
// start-up point and links none of this.
#include "base/abort.h"
#include "extract/engine.h"
#include "extract/run_state.h"
#include "extract/streams.h"

bool StartEngine() {
    AbortPoint point;
    PushAbortPoint(point);
    int code = AbortSetJmp(point.resume);
    if (code == 0) EngineStart();
    DisarmAbortPoint(point);
    return code == 0;
}

uint32_t FilesUnzipped() {
    return filesUnzipped;
}

uint64_t BytesWritten() {
    return bytesWritten;
}
