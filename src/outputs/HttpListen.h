#pragma once

// The HTTP server's operating-system part: its listening sockets and the way
// libmicrohttpd waits on them (HttpListenPosix.cpp, HttpListenWin32.cpp).

#include <cstdint>
#include <string>

namespace varlisk {

// A non-blocking listening socket on the numeric host and port (0: the
// system chooses); -1 and error set to the errno value of the cause when it
// cannot be had (EADDRINUSE, EACCES, EAFNOSUPPORT, EADDRNOTAVAIL, ...).
int OpenListenSocket(const std::string& host, uint16_t port, int backlog, int& error);
void CloseListenSocket(int sock);
// The port the socket listens on; 0 when it cannot be read.
uint16_t ListenPortOf(int sock);
// Ends both directions of a connection the library still holds.
void ShutdownConnection(int sock);
// libmicrohttpd's flags for the internal thread that waits on the sockets.
unsigned HttpDaemonWaitFlags();

} // namespace varlisk
