/*
 * Keeps the program's event lines in memory until the log page or the service collects them, with
 * an optional mirror that sees each line as it is added. Lines are stamped and flattened by
 * FormatLogLine. The single program log sits in a shared pointer that CreateProgramLog makes and
 * DestroyProgramLog drops. The TS functions take a copy of that pointer, so a call in progress
 * keeps the log alive.
 */
#include "system/Log.h"

#include "system/Clock.h"

#include <atomic>
#include <memory>

namespace varlisk {

std::string FormatLogLine(const std::string& amsg) {
    std::string line = FormatDateTime(LocalNow());
    line += ' ';
    // The reserve comes after the stamp, so the capacity covers the stamp plus the whole message;
    // dropped LF characters only leave part of it unused.
    line.reserve(line.size() + amsg.size());
    for (char c : amsg) {
        // CR becomes a blank and LF is dropped, so "a\r\nb" becomes "a b" and each entry stays on
        // one line.
        if (c == '\r')
            line += ' ';
        else if (c != '\n')
            line += c;
    }
    return line;
}

void TTSTempLog::AddToLog(const std::string& amsg) {
    std::string line = FormatLogLine(amsg);
    std::lock_guard lock(fLock);
    if (fMirror)
        fMirror(line);
    fLogs.push_back(std::move(line));
}

void TTSTempLog::AddToLog(const std::string& amsg, const std::string& mirrored) {
    std::string line = FormatLogLine(amsg);
    std::lock_guard lock(fLock);
    // Only the mirror sees the mirrored text; the stored line keeps amsg. Each is stamped by its
    // own LocalNow call.
    if (fMirror)
        fMirror(FormatLogLine(mirrored));
    fLogs.push_back(std::move(line));
}

void TTSTempLog::GetLogs(std::vector<std::string>& s) {
    std::lock_guard lock(fLock);
    // Moves the lines out and clears the buffer, so each line is collected once. s is appended to,
    // not replaced.
    s.insert(s.end(), std::make_move_iterator(fLogs.begin()), std::make_move_iterator(fLogs.end()));
    fLogs.clear();
}

void TTSTempLog::SetMirror(std::function<void(const std::string&)> mirror) {
    std::lock_guard lock(fLock);
    fMirror = std::move(mirror);
}

namespace {
// The log is reached through a shared pointer so that a worker thread logging
// while the program ends keeps the object alive for the duration of its call.
std::mutex gLogPtrLock;
std::shared_ptr<TTSTempLog> gLog;

std::shared_ptr<TTSTempLog> CurrentLog() {
    std::lock_guard lock(gLogPtrLock);
    return gLog;
}
} // namespace

void CreateProgramLog() {
    std::lock_guard lock(gLogPtrLock);
    if (!gLog)
        gLog = std::make_shared<TTSTempLog>();
}

void DestroyProgramLog() {
    std::lock_guard lock(gLogPtrLock);
    gLog.reset();
}

TTSTempLog* ProgramLog() {
    std::lock_guard lock(gLogPtrLock);
    // The raw pointer stays valid only until DestroyProgramLog; the TS functions hold a shared
    // copy instead.
    return gLog.get();
}

void TSLog(const std::string& amsg) {
    if (auto log = CurrentLog())
        log->AddToLog(amsg);
}

void TSLogPersonal(const std::string& amsg, const std::string& mirrored) {
    if (auto log = CurrentLog())
        log->AddToLog(amsg, mirrored);
}

void TSGetLogs(std::vector<std::string>& s) {
    if (auto log = CurrentLog())
        log->GetLogs(s);
}

} // namespace varlisk
