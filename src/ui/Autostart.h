#pragma once

// Starting with the desktop session: the XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/OrvelTSEmuTast.desktop" whose Exec= is the
// program's absolute path, without arguments.

#include <QString>

namespace varlisk {

QString AutostartFilePath();

// True when the entry exists, is not hidden, and starts exactly this
// executable (letter case ignored). Any failure reads as false.
bool ReadAutostartEnabled(const QString& executable);

// Throws std::runtime_error (Italian message) when the entry cannot be written.
void WriteAutostart(const QString& executable);
// Nothing happens when there is no entry; throws when it cannot be removed.
void DeleteAutostart();

// Exec= value for a path, quoted by the desktop entry rules when needed; and back.
QString QuoteExecPath(const QString& path);
QString UnquoteExecPath(const QString& exec);

} // namespace varlisk
