// capsel-driver.exe: drives the GUI of other programs under Wine for the
// end-to-end tests. It reads requests from stdin, one per line, and answers each
// with one JSON line on stdout (see protocol.h). It ends on "quit" or at the end
// of its input, and then kills every program it started that is still running.
#include "tests/driver/commands.h"

#include <cstring>

namespace {

std::string CmdHello(const Request&) {
    return Reply(JsonObject().Int("pid", GetCurrentProcessId()).Int("acp", GetACP()));
}

// clang-format off
const CommandEntry kCommands[] = {
    // programs
    {"hello", CmdHello}, {"start", CmdStart}, {"wait", CmdWait}, {"held", CmdHeld}, {"release", CmdRelease}, {"kill", CmdKill},
    {"killall", CmdKillAll}, {"processes", CmdProcesses},
    // windows
    {"windows", CmdWindows}, {"window", CmdWindow}, {"wait_window", CmdWaitWindow},
    {"wait_gone", CmdWaitGone}, {"controls", CmdControls},
    // input
    {"press", CmdPress}, {"command", CmdCommand}, {"key", CmdKey}, {"type", CmdType},
    {"settext", CmdSetText}, {"send", CmdSend}, {"close", CmdClose}, {"syscommand", CmdSysCommand},
    {"click", CmdClick}, {"mouse", CmdMouse}, {"keyinput", CmdKeyInput}, {"sync", CmdSync},
    // screen
    {"syscolor", CmdSysColor}, {"pixel", CmdPixel}, {"icon", CmdIcon}, {"screen", CmdScreenSize},
    {"textsize", CmdTextSize},
    // drives
    {"mount", CmdMount}, {"volume", CmdVolume},
};
// clang-format on

class LineReader {
  public:
    explicit LineReader(HANDLE input) : input_(input) {}

    // False at the end of the input.
    bool Next(std::string& line) {
        for (;;) {
            size_t eol = pending_.find('\n');
            if (eol != std::string::npos) {
                line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(input_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                if (pending_.empty()) return false;
                line.swap(pending_);
                pending_.clear();
                return true;
            }
            pending_.append(buffer, got);
        }
    }

  private:
    HANDLE input_;
    std::string pending_;
};

void WriteLine(HANDLE output, std::string text) {
    text += "\n";
    const char* at = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(output, at, left, &written, nullptr) || written == 0) return;
        at += written;
        left -= written;
    }
}

std::string Dispatch(const Request& request) {
    for (const CommandEntry& entry : kCommands)
        if (request.command == entry.name) return entry.run(request);
    return Fail("unknown command: " + request.command);
}

} // namespace

int main() {
    // The driver must never be stopped by a box of the system's own.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    LineReader reader(input);
    std::string line;
    while (reader.Next(line)) {
        if (line.empty()) continue;
        Request request = ParseRequest(line);
        ForgetSilentThreads();
        if (request.command == "quit") {
            WriteLine(output, Reply());
            break;
        }
        WriteLine(output, Dispatch(request));
    }
    KillAllStarted();
    return 0;
}
