#pragma once

// Italian wording of the operating-system failures the program reports. The log
// page, the service's standard error and the settings dialog show these to
// someone who reads Italian, so the common causes get a text of our own; the
// rest falls back to the system's description with its number.

#include <string>

namespace varlisk {

// A short Windows-1252 text for an errno value ("permesso negato").
std::string SystemErrorText(int error);

// The same for a Windows error code (GetLastError, WSAGetLastError): the
// common codes in Italian, any other as its number.
std::string WindowsErrorText(unsigned long code);

} // namespace varlisk
