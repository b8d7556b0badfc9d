/*
 * Fills a buffer from the system's random source: BCryptGenRandom on Windows, getrandom in a loop
 * on POSIX. It throws ToolError when no bytes come.
 */
#include "tools/capsel-sfx/host/random_bytes.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <errno.h>
#include <sys/random.h>
#endif

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"

void RandomBytes(uint8_t* data, size_t count) {
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, data, (ULONG)count, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw ToolError("the system's random source gave no bytes");
#else
    // getrandom may return fewer bytes than asked, or be interrupted, so it is called again until
    // count reaches zero; a zero or failed result ends the loop with an error.
    while (count) {
        ssize_t n = getrandom(data, count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ToolError("the system's random source gave no bytes: " + SystemReason());
        data += n;
        count -= (size_t)n;
    }
#endif
}
