#pragma once

// How the TCP and UDP outputs' bytes leave: the operating system's part of
// TSocketClient (SocketSendPosix.cpp, SocketSendWin32.cpp). Both throw std::runtime_error with the
// Italian reason, which names the receiver as "host:port".

#include <cstdint>
#include <string>

namespace varlisk {

// One connection, the bytes written as they are (no framing, no
// terminator), then the sending side closed; nothing is read. The connect
// waits up to connectTimeoutMs over every address of host; the sending up to
// ten seconds. cancelFd (when >= 0) becoming readable stops either wait
// (POSIX only).
void SendOverConnection(const std::string& host, uint16_t port, const std::string& bytes, int connectTimeoutMs,
                        int cancelFd);

// One datagram to host's first address, which may be a broadcast address
// ("255.255.255.255" included). No answer is awaited.
void SendDatagram(const std::string& host, uint16_t port, const std::string& bytes);

} // namespace varlisk
