#pragma once

// Decisions of the HTTP card server that need only what a request says (its
// method, target, version and headers), the server's settings and the card
// it holds: every answer but the bytes of an event stream is chosen here
// (HttpAnswer). No sockets, no clock and no library here, so each rule is
// tested by a table and the connection handling stays a thin layer around
// them (HttpServer.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// Body bytes a request may carry.
inline constexpr size_t kHttpMaxBodyBytes = 16 * 1024;
// The answer to a request whose body would be empty.
inline constexpr std::string_view kHttpDefaultPage = "<HTML><BODY><B>200 OK</B></BODY></HTML>";

// What the answers depend on besides the request.
struct THttpSettings {
    // The listed origins, normalised (ListedOrigins); none: every page may read.
    std::vector<std::string> origins;
    // Names the Host header may give besides address literals and localhost:
    // this computer's own and the listed origins' hosts (OriginHosts).
    std::vector<std::string> hostNames;
};

// The texts served, in UTF-8, and the card's entity tag.
struct THttpCard {
    std::shared_ptr<const std::string> card = std::make_shared<const std::string>();
    std::shared_ptr<const std::string> status = std::make_shared<const std::string>();
    std::string etag; // quoted, "run-number"
};

struct THttpRequest {
    THttpHead head;
    // The path as the library decoded it from the target, without the query.
    std::string path;
    // False while only the head is in: the body, if any, is still to come.
    bool complete = false;
};

enum class THttpAction {
    kReadBody, // the head is acceptable: read the body, then ask again
    kAnswer,   // send the answer
    kClear,    // run the clear handler, then send the answer (kHttpDefaultPage as its body if the handler failed)
    kEvents,   // open an event stream with the answer's status and headers
};

struct THttpAnswer {
    THttpAction action = THttpAction::kAnswer;
    unsigned status = 200;
    // In the order they are sent, the content type first.
    std::vector<std::pair<const char*, std::string>> headers;
    // Points into a constant, or into keep.
    std::string_view body;
    std::shared_ptr<const std::string> keep;
    // The connection ends after this answer.
    bool close = false;
    // A Host header that does not name this computer, for the log.
    std::string refusedHost;
    // The same answer for every request to this path while the settings and
    // the card stay as they are: the server may make it once and send it
    // again. Only /GETCARD's are marked.
    bool shared = false;
};

// The answer to a request: for its head alone (complete false) a refusal, a
// preflight's answer or kReadBody; for a complete request its route's answer.
THttpAnswer HttpAnswer(const THttpRequest& request, const THttpSettings& settings, const THttpCard& card);

// The Host header names this computer: an IP address literal, localhost, one
// of ownNames, with or without a port, ignoring case and a final dot. An
// empty value (no header) is accepted.
bool HostNamesThisComputer(const std::string& host, const std::vector<std::string>& ownNames);
// The host names of an origin list (origins separated by blanks), lower case.
std::vector<std::string> OriginHosts(const std::string& origins);
// The origins of such a list, normalised.
std::vector<std::string> ListedOrigins(const std::string& origins);

} // namespace varlisk
