/*
 * Holds the shared parts of typing. It gives the default message, sleep and clock hooks of
 * TKeyPlatform. It keeps one process-wide stop flag, which a signal handler sets and the typing
 * code polls. It also has the log fallback and the way a character is named in log lines.
 */
#include "keys/KeyPlatform.h"

#include "system/Clock.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace varlisk {

void TKeyPlatform::ProcessMessages() {
    // Does nothing when no Qt application exists.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void TKeyPlatform::Sleep(int ms) {
    // Zero or a negative time yields the thread instead of sleeping.
    if (ms <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t TKeyPlatform::NowMs() {
    return TickCountMs();
}

namespace {
// The flag is lock-free, and the static_assert checks this, so storing to it from a signal handler
// is allowed.
std::atomic<bool> gStopTyping{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

void RequestTypingStop() {
    gStopTyping.store(true);
}

void AllowTyping() {
    gStopTyping.store(false);
}

bool TypingStopRequested() {
    return gStopTyping.load();
}

// When the program log is not there, the line is converted to UTF-8 and sent to stderr.
void KeyboardLog(const std::string& line) {
    if (ProgramLog())
        TSLog(line);
    else
        std::fprintf(stderr, "%s\n", Cp1252ToUtf8(line).c_str());
}

// For 0xC4 the UTF-8 form is C3 84: (0x03 << 6) | 0x04 = 0xC4, which gives "U+00C4". For 0x80 it
// is E2 82 AC, which gives 0x20AC. A one-byte result keeps ch as it is.
std::string DescribeCp1252Char(unsigned char ch) {
    const std::string utf8 = Cp1252ToUtf8(std::string(1, static_cast<char>(ch)));
    char32_t cp = ch;
    // Decodes the one UTF-8 sequence back to its code point for the U+ form.
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 2)
        cp = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    else if (utf8.size() == 3)
        cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    // The quoted character is the raw Windows-1252 byte, not UTF-8.
    return "'" + std::string(1, static_cast<char>(ch)) + "' (" + code + ")";
}

} // namespace varlisk
