/*
 * Builds raw HTTP/1.1 requests, sends each on its own loopback connection and parses the reply
 * into a status, lower-cased headers and a body read by Content-Length. Request makes the bytes,
 * Exchange opens the socket with ConnectTcp, sends with SendAll and hands the socket to
 * ReadAnswer. HttpAnswer.complete tells a whole reply from one cut short by a timeout or a close.
 */
#pragma once

// Raw HTTP/1.1 over a socket to 127.0.0.1: what a test sends is exactly what
// the server sees, and what it gets back is read byte for byte.

#include "NetTestSupport.h"

#include <map>
#include <strings.h>

namespace varlisk::test {

// complete turns true only once the head and, unless for HEAD, the announced body bytes were read;
// status stays 0 when the head never ends or its first line is not HTTP/1.x.
struct HttpAnswer {
    int status = 0;
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    bool complete = false;

    // Returns one entry's value for the name, or an empty string when there is none, which a
    // present but empty header also gives; HasHeader tells those apart.
    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

// Reads one answer: the head, then Content-Length bytes (none for HEAD).
inline HttpAnswer ReadAnswer(int fd, bool head = false, int timeoutMs = 10000) {
    HttpAnswer a;
    std::string raw;
    char c;
    // One byte per recv, so nothing after the blank line leaves the socket and the body loop below
    // sees the body from its first byte.
    while (raw.find("\r\n\r\n") == std::string::npos) {
        if (!Readable(fd, timeoutMs) || ::recv(fd, &c, 1, 0) != 1)
            return a;
        raw += c;
    }
    size_t lineEnd = raw.find("\r\n");
    const std::string statusLine = raw.substr(0, lineEnd);
    // "HTTP/1.1 200" is exactly 12 characters with the code at offsets 9 to 11, which substr(9, 3)
    // reads.
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12)
        return a;
    a.status = std::stoi(statusLine.substr(9, 3));
    size_t pos = lineEnd + 2;
    // raw ends in "\r\n\r\n"; stopping two bytes short of its end leaves out the empty line that
    // closes the head.
    while (pos < raw.size() - 2) {
        const size_t end = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char& ch : name)
            ch = static_cast<char>(::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        a.headers.emplace(name, value);
    }
    // Without Content-Length no body is read, so a chunked or close-delimited body is not
    // collected.
    const size_t length = a.HasHeader("content-length") ? std::stoul(a.Header("content-length")) : 0;
    if (!head) {
        char buf[65536];
        while (a.body.size() < length) {
            if (!Readable(fd, timeoutMs))
                return a;
            const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - a.body.size()), 0);
            if (n <= 0)
                return a;
            a.body.append(buf, static_cast<size_t>(n));
        }
    }
    a.complete = true;
    return a;
}

inline std::string Request(const std::string& method, const std::string& target, const std::string& extraHeaders = "",
                           const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    // A POST always announces its length, even 0; other methods carry the header only with a body.
    if (!body.empty() || method == "POST")
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// One request on a fresh connection.
inline HttpAnswer Exchange(uint16_t port, const std::string& method, const std::string& target,
                           const std::string& extraHeaders = "", const std::string& body = "") {
    Fd s = ConnectTcp(port);
    SendAll(s.get(), Request(method, target, extraHeaders, body));
    return ReadAnswer(s.get(), method == "HEAD");
}

} // namespace varlisk::test
