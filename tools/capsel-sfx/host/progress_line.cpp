/*
 * Draws a one-line progress report on stderr. The constructor decides once whether the line is on,
 * Start records the totals and the clock, Update redraws with ProgressText at a limited rate, and
 * Clear blanks the line. Start must come before Update, which measures time from start_.
 */
#include "tools/capsel-sfx/host/progress_line.h"

#include <stdio.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

const double kQuietStart = 0.5; // seconds before the line first appears
const double kRedrawGap = 0.1;

} // namespace

std::string ByteCount(uint64_t bytes) {
    static const char* const units[] = {"KB", "MB", "GB"};
    // Units stop at GB: 1536 bytes give "1.5 KB", and 5 TiB gives "5120.0 GB".
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double v = (double)bytes / 1024;
    int unit = 0;
    while (v >= 1024 && unit < 2) {
        v /= 1024;
        unit++;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", v, units[unit]);
    return text;
}

std::string ProgressText(uint64_t done, uint64_t total, double seconds, size_t filesDone,
                         size_t files) {
    if (done > total) done = total;
    // A zero total counts as done, 100%. For example, 512 of 1024 bytes after 2 seconds gives "50%
    // 512 B of 1.0 KB, 256 B/s".
    unsigned percent = total ? (unsigned)(done * 100 / total) : 100;
    uint64_t rate = seconds > 0 ? (uint64_t)((double)done / seconds) : 0;
    std::string text = std::to_string(percent) + "% " + ByteCount(done) + " of " +
                       ByteCount(total) + ", " + ByteCount(rate) + "/s";
    if (files)
        text += ", " + std::to_string(filesDone < files ? filesDone : files) + " of " +
                std::to_string(files) + (files == 1 ? " file" : " files");
    return text;
}

ProgressLine::ProgressLine(bool wanted) : on_(wanted && StderrIsTerminal()) {}

ProgressLine::~ProgressLine() {
    Clear();
}

void ProgressLine::Start(uint64_t total, size_t files) {
    total_ = total;
    files_ = files;
    start_ = lastDraw_ = std::chrono::steady_clock::now();
}

void ProgressLine::Update(uint64_t done, size_t filesDone) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - start_).count();
    double sinceDraw = std::chrono::duration<double>(now - lastDraw_).count();
    // Nothing is drawn in the first half second. The tenth-of-a-second gap applies only once a
    // line is on screen, so the first draw happens at the first Update after the quiet start.
    if (seconds < kQuietStart || (shownLength_ && sinceDraw < kRedrawGap)) return;
    lastDraw_ = now;
    std::string text = ProgressText(done, total_, seconds, filesDone, files_);
    // Spaces cover the rest of a longer line before; no terminal codes are
    // needed, so a Windows console shows it alike.
    std::string padded = text;
    if (shownLength_ > text.size()) padded.append(shownLength_ - text.size(), ' ');
    // Returning to the start of the line, printing the padded text and returning again, then
    // printing the text, leaves the cursor just after the text.
    fprintf(stderr, "\r%s\r%s", padded.c_str(), text.c_str());
    fflush(stderr);
    shownLength_ = text.size();
}

void ProgressLine::Clear() {
    // Only a draw sets shownLength_, so Clear writes nothing when the line is off or has not been
    // drawn yet.
    if (!shownLength_) return;
    fprintf(stderr, "\r%s\r", std::string(shownLength_, ' ').c_str());
    fflush(stderr);
    shownLength_ = 0;
}
