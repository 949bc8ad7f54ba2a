#pragma once

// Decisions of the HTTP card server that need only what a request says: its
// method, target, version and headers. No sockets and no library here, so
// each rule is tested by a table and the connection handling stays a thin
// layer around them (HttpServer.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varlisk {

// A request's head as it arrived.
struct THttpHead {
    std::string method;
    // The request target as sent, before percent-decoding.
    std::string target;
    std::string version; // "HTTP/1.1"
    // In order and with repeats, names as sent, values without the blanks
    // around them.
    std::vector<std::pair<std::string, std::string>> headers;
    // Bytes of the request line, the header lines and the empty line as
    // received; 0 when unknown. Bytes the parser did not pass on (everything
    // after a NUL in a line) show up only here.
    size_t headSize = 0;
};

// 0 for a well-formed head, else the status to answer and close with: 400
// for two Host headers, HTTP/1.1 without Host, a control byte in the target
// (sent or percent-encoded) or in a header, lines that are not the form
// every client sends ("Name: value" ended by CR LF: a line the parser cut
// at a NUL differs from it), conflicting or malformed Content-Length,
// Transfer-Encoding together with Content-Length or in HTTP/1.0; 501 for a
// transfer coding other than chunked.
unsigned StrictHeadStatus(const THttpHead& head);

// The value of a header, empty when absent; names compared without case.
std::string HeadValue(const THttpHead& head, const std::string& name);
bool HasHead(const THttpHead& head, const std::string& name);

// If-None-Match names the current entity tag ("*" too).
bool NoneMatchHits(const std::string& ifNoneMatch, const std::string& etag);

// Access-Control-Allow-Headers for a preflight that asked for these request
// headers: the ones the server accepts from a listed page, in the order
// asked, lower case; names that are not HTTP tokens are left out.
std::string AllowedRequestHeaders(const std::string& requested);

// Whether a page may open an event stream or clear the card. With no origin
// listed every page may. With origins listed, a request with an Origin must
// name a listed one; one without is allowed unless it says it crosses sites.
// The origins are normalised already (NormalOrigin).
bool OriginAllowed(const std::vector<std::string>& listed, const std::string* origin, const std::string* fetchSite);

// An origin as browsers send it: lower case, no final slash, no default port.
std::string NormalOrigin(std::string origin);

// One server-sent event: "event:", "id:" when given, and one "data:" line
// per line of data (CR LF, CR and LF all end a line there: the page gets
// them back joined by LF).
std::string EventText(const std::string& kind, const std::string& id, const std::string& data);

// An event of this run kept for a page that reconnects.
struct TKeptEvent {
    uint64_t number;
    std::string text; // as EventText made it
};

// The kept events a page that last saw lastEventId ("run-number", as the
// ids this server gives) has missed, oldest first. An id of another run
// (the program was restarted) missed them all; one of this run missed
// those after its number; an empty or unreadable id asks for none.
std::vector<const TKeptEvent*> MissedEvents(const std::vector<TKeptEvent>& kept, const std::string& runToken,
                                            const std::string& lastEventId);

} // namespace varlisk
