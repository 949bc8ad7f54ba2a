// pcsc-wait: waits for pcscd to answer, or for a card to show up in or leave
// a reader, so scripts can go on as soon as pcscd has seen a change instead
// of sleeping for a guessed time. Every check uses a new context: one from
// before a pcscd restart would keep failing.
//
//   pcsc-wait ready [--timeout S]            pcscd answers
//   pcsc-wait exists READER [--timeout S]    pcscd has READER
//   pcsc-wait present READER [--timeout S]   READER holds a card
//   pcsc-wait absent READER [--timeout S]    READER exists and is empty
//   pcsc-wait readers                        lists the readers
//   pcsc-wait watch READER                   blocks in SCardGetStatusChange and prints
//                                            "MILLISECONDS present|absent" (wall clock,
//                                            since the epoch) the moment pcscd reports
//                                            a change, until it is ended
// Exit status 0 when the condition holds, 1 on time-out, 2 on bad usage.

#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Check { Ready, Exists, Present, Absent };

// 1 holds, 0 does not yet.
int Holds(Check check, const std::string& reader) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return 0;
    int result = 0;
    if (check == Check::Ready) {
        result = 1;
    } else {
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
            (state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) == 0) {
            const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            result = check == Check::Exists || (check == Check::Present) == present;
        }
    }
    SCardReleaseContext(context);
    return result;
}

int ListReaders() {
    SCARDCONTEXT context = 0;
    LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rc != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "pcsc-wait: %s\n", pcsc_stringify_error(rc));
        return 1;
    }
    std::vector<char> names(65536);
    DWORD length = static_cast<DWORD>(names.size());
    rc = SCardListReaders(context, nullptr, names.data(), &length);
    SCardReleaseContext(context);
    if (rc != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "pcsc-wait: %s\n", pcsc_stringify_error(rc));
        return 1;
    }
    for (const char* p = names.data(); *p; p += std::string(p).size() + 1)
        std::printf("%s\n", p);
    return 0;
}

int Watch(const std::string& reader) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return 1;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    int last = -1;
    for (;;) {
        const LONG rc = SCardGetStatusChange(context, INFINITE, &state, 1);
        if (rc == SCARD_E_TIMEOUT)
            continue;
        if (rc != SCARD_S_SUCCESS)
            return 1;
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const int present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        if (present != last) {
            std::printf("%lld %s\n", static_cast<long long>(now), present ? "present" : "absent");
            std::fflush(stdout);
            last = present;
        }
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    double timeout = 10;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--timeout" && i + 1 < args.size()) {
            timeout = std::atof(args[i + 1].c_str());
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    Check check;
    std::string reader;
    if (args.size() == 1 && args[0] == "readers")
        return ListReaders();
    if (args.size() == 2 && args[0] == "watch")
        return Watch(args[1]);
    if (args.size() == 1 && args[0] == "ready") {
        check = Check::Ready;
    } else if (args.size() == 2 && (args[0] == "exists" || args[0] == "present" || args[0] == "absent")) {
        check = args[0] == "exists" ? Check::Exists : args[0] == "present" ? Check::Present : Check::Absent;
        reader = args[1];
    } else {
        std::fprintf(
            stderr, "Uso: pcsc-wait ready|readers|exists LETTORE|present LETTORE|absent LETTORE [--timeout SECONDI]\n");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!Holds(check, reader)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
