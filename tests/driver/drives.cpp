#include "tests/driver/commands.h"

std::string CmdMount(const Request&) {
    return Fail("mount: not yet");
}
