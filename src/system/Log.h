#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace varlisk {

// A failure whose message is shown to the user but kept out of the event log:
// input mistakes on the settings pages are not events worth recording.
class EDontLogException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program-wide buffer of event lines. Any thread adds; the log page (or
// the headless service) collects and empties it.
class TTSTempLog {
public:
    void AddToLog(const std::string& amsg);
    // A line that names the person on the card: the log page shows amsg,
    // the mirror gets mirrored instead, since what reaches standard error
    // ends in the journal, which outlives the read and the user cannot clean.
    void AddToLog(const std::string& amsg, const std::string& mirrored);
    void GetLogs(std::vector<std::string>& s);

    // Called for every formatted line as it is added (the headless service
    // mirrors the log on standard error). Runs under the log's lock: keep it short.
    void SetMirror(std::function<void(const std::string&)> mirror);

private:
    std::vector<std::string> fLogs;
    std::mutex fLock;
    std::function<void(const std::string&)> fMirror;
};

// "dd/mm/yyyy hh:nn:ss " prefix plus the message with CR turned to blanks and LF dropped.
std::string FormatLogLine(const std::string& amsg);

// Program-wide entry points. Both do nothing while no log exists, so threads
// that outlive the log at program end never touch freed memory.
void CreateProgramLog();
void DestroyProgramLog();
TTSTempLog* ProgramLog();
void TSLog(const std::string& amsg);
void TSLogPersonal(const std::string& amsg, const std::string& mirrored);
void TSGetLogs(std::vector<std::string>& s);

} // namespace varlisk
