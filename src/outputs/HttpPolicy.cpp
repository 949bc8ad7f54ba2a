#include "outputs/HttpPolicy.h"

#include "outputs/WebClient.h"
#include "system/Text.h"

#include <algorithm>
#include <cstdlib>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace varlisk {

namespace {

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

// A control byte other than the horizontal tab a header value may hold.
bool HasControl(const std::string& s, bool tabAllowed) {
    return std::any_of(s.begin(), s.end(), [tabAllowed](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && !(tabAllowed && c == '\t')) || c == 0x7F;
    });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A control byte written as %XX decodes into the path as surely as one sent raw.
bool HasEncodedControl(const std::string& target) {
    for (size_t i = 0; i + 2 < target.size(); ++i) {
        if (target[i] != '%')
            continue;
        const int hi = HexDigit(target[i + 1]), lo = HexDigit(target[i + 2]);
        if (hi >= 0 && lo >= 0 && (hi * 16 + lo < 0x20 || hi * 16 + lo == 0x7F))
            return true;
    }
    return false;
}

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> CommaList(const std::string& value) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        items.push_back(Trimmed(value.substr(start, comma - start)));
        start = comma + 1;
    }
    return items;
}

bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The head's size had it been written the way every client writes it.
size_t CanonicalHeadSize(const THttpHead& head) {
    size_t size = head.method.size() + 1 + head.target.size() + 1 + head.version.size() + 2;
    for (const auto& [name, value] : head.headers)
        size += name.size() + 2 + value.size() + 2;
    return size + 2;
}

} // namespace

namespace {

// The first header of that name, compared without case; null when absent.
const std::string* FindHead(const THttpHead& head, std::string_view name) {
    for (const auto& [n, v] : head.headers)
        if (SameTextAscii(n, name))
            return &v;
    return nullptr;
}

} // namespace

std::string HeadValue(const THttpHead& head, const std::string& name) {
    const std::string* value = FindHead(head, name);
    return value ? *value : std::string();
}

bool HasHead(const THttpHead& head, const std::string& name) {
    return FindHead(head, name) != nullptr;
}

unsigned StrictHeadStatus(const THttpHead& head) {
    constexpr unsigned kBad = 400, kNotImplemented = 501;
    if (HasControl(head.target, false) || head.target.find(' ') != std::string::npos || HasEncodedControl(head.target))
        return kBad;
    // The parser hands the server each line up to its first NUL: what came
    // after it (".evil.example" of a Host, "x" of a path) is seen only as
    // bytes missing from the count. Clients write one blank after the colon
    // and CR LF; a head that differs in size is refused rather than guessed at.
    if (head.headSize != 0 && head.headSize != CanonicalHeadSize(head))
        return kBad;
    size_t hosts = 0;
    std::vector<std::string> lengths;
    std::vector<std::string> codings;
    bool transferEncoding = false;
    for (const auto& [name, value] : head.headers) {
        if (!IsToken(name) || HasControl(value, true))
            return kBad;
        const std::string lower = LowerAscii(name);
        if (lower == "host")
            ++hosts;
        else if (lower == "content-length")
            for (const std::string& item : CommaList(value))
                lengths.push_back(item);
        else if (lower == "transfer-encoding") {
            transferEncoding = true;
            for (const std::string& item : CommaList(value))
                if (!item.empty())
                    codings.push_back(LowerAscii(item));
        }
    }
    // Which Host counts is exactly what a proxy and this server could
    // disagree on.
    if (hosts > 1 || (hosts == 0 && head.version == "HTTP/1.1"))
        return kBad;
    for (const std::string& length : lengths)
        if (!AllDigits(length) || std::stoull(length) != std::stoull(lengths.front()))
            return kBad;
    if (transferEncoding) {
        // Both framings at once, or chunks announced to an HTTP/1.0 server,
        // is how requests get smuggled past a proxy.
        if (!lengths.empty() || head.version != "HTTP/1.1" || codings.empty())
            return kBad;
        if (codings.size() != 1 || codings.front() != "chunked")
            return kNotImplemented;
    }
    return 0;
}

bool NoneMatchHits(const std::string& ifNoneMatch, const std::string& etag) {
    for (std::string tag : CommaList(ifNoneMatch)) {
        if (tag == "*")
            return true;
        // A weak comparison, as If-None-Match asks for.
        if (tag.rfind("W/", 0) == 0)
            tag.erase(0, 2);
        if (!tag.empty() && tag == etag)
            return true;
    }
    return false;
}

std::string AllowedRequestHeaders(const std::string& requested) {
    std::string out;
    for (const std::string& item : CommaList(requested)) {
        if (!IsToken(item))
            continue;
        if (!out.empty())
            out += ", ";
        out += LowerAscii(item);
    }
    return out;
}

std::string NormalOrigin(std::string origin) {
    origin = LowerAscii(origin);
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    for (const auto& [scheme, port] : {std::pair{"http://", ":80"}, std::pair{"https://", ":443"}}) {
        const std::string s = scheme, p = port;
        if (origin.rfind(s, 0) == 0 && origin.size() > s.size() + p.size() &&
            origin.compare(origin.size() - p.size(), p.size(), p) == 0)
            origin.erase(origin.size() - p.size());
    }
    return origin;
}

std::string EventText(const std::string& kind, const std::string& id, const std::string& data) {
    std::string out = "event: " + kind + "\n";
    if (!id.empty())
        out += "id: " + id + "\n";
    size_t start = 0;
    while (true) {
        const size_t end = data.find_first_of("\r\n", start);
        out += "data: " + data.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos)
            break;
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out + "\n";
}

std::vector<const TKeptEvent*> MissedEvents(const std::vector<TKeptEvent>& kept, const std::string& runToken,
                                            const std::string& lastEventId) {
    std::vector<const TKeptEvent*> missed;
    const size_t dash = lastEventId.rfind('-');
    if (lastEventId.empty() || dash == std::string::npos || !AllDigits(lastEventId.substr(dash + 1)))
        return missed;
    const bool thisRun = lastEventId.compare(0, dash, runToken) == 0 && dash == runToken.size();
    const uint64_t seen = thisRun ? std::stoull(lastEventId.substr(dash + 1)) : 0;
    for (const TKeptEvent& e : kept)
        if (e.number > seen)
            missed.push_back(&e);
    return missed;
}

bool OriginAllowed(const std::vector<std::string>& listed, const std::string* origin, const std::string* fetchSite) {
    if (listed.empty())
        return true;
    // An image or a link on any web site reaches the server too: its request
    // carries the page's Origin, or at least says it crosses sites.
    if (origin)
        return std::find(listed.begin(), listed.end(), NormalOrigin(*origin)) != listed.end();
    return !fetchSite || LowerAscii(*fetchSite) != "cross-site";
}

namespace {

const char* const kProgramTitle = "Varlisk3";
const char* const kContentType = "text/html; charset=utf-8";
const char* const kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kRefusedHostBody = "Richiesta rifiutata: host non consentito";
constexpr std::string_view kRefusedOriginBody = "Richiesta rifiutata: pagina web non autorizzata";
constexpr std::string_view kMethodBody = "Metodo non consentito";
constexpr std::string_view kBodyTooLarge = "Richiesta troppo grande";
constexpr std::string_view kBadRequestBody = "Richiesta HTTP non valida";
constexpr std::string_view kNotImplementedBody = "Codifica di trasferimento non supportata";
constexpr std::string_view kClearedBody = "OK";
constexpr std::string_view kProfileBody = "NOT YET IMPLEMENTED";
// Chromium keeps a preflight's answer two hours at most, Firefox a day.
const char* const kPreflightMaxAge = "7200";

std::string WithoutFinalDot(std::string name) {
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool AllPortDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SplitBlanks(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

// Host and port of "name", "name:port", "[v6]" or "[v6]:port"; false when malformed.
bool SplitHostPort(const std::string& value, std::string& host, bool& bracketed) {
    bracketed = false;
    std::string port;
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos)
            return false;
        host = value.substr(1, close - 1);
        bracketed = true;
        const std::string rest = value.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest.front() != ':')
            return false;
        port = rest.substr(1);
    } else {
        const size_t colon = value.find(':');
        if (colon == std::string::npos) {
            host = value;
            return true;
        }
        if (value.find(':', colon + 1) != std::string::npos)
            return false;
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    return port.empty() || AllPortDigits(port);
}

THttpAnswer Text(unsigned status, std::string_view body, bool close = false) {
    THttpAnswer a;
    a.status = status;
    a.headers.emplace_back("Content-Type", kTextType);
    a.body = body;
    a.close = close;
    return a;
}

bool Listed(const THttpSettings& settings, const std::string& origin) {
    return std::find(settings.origins.begin(), settings.origins.end(), NormalOrigin(origin)) != settings.origins.end();
}

// Whether the page may clear the card or open a stream (OriginAllowed).
bool PageAllowed(const THttpHead& head, const THttpSettings& settings) {
    return OriginAllowed(settings.origins, FindHead(head, "Origin"), FindHead(head, "Sec-Fetch-Site"));
}

// Access-Control-Allow-Origin: every page with no list; with one, only a
// listed page, and the answer depends on the asking page: caches must keep
// them apart.
void AddOriginHeaders(THttpAnswer& a, const THttpSettings& settings, const std::string* origin, bool listed) {
    if (settings.origins.empty()) {
        a.headers.emplace_back("Access-Control-Allow-Origin", "*");
        return;
    }
    a.headers.emplace_back("Vary", "Origin");
    if (origin && listed)
        a.headers.emplace_back("Access-Control-Allow-Origin", *origin);
}

// OPTIONS with an Origin: the browser asking whether the page may read.
THttpAnswer Preflight(const THttpHead& head, const THttpSettings& settings, const std::string& origin) {
    const bool listed = settings.origins.empty() || Listed(settings, origin);
    if (!listed)
        return Text(403, kRefusedOriginBody);
    THttpAnswer a;
    a.status = 204;
    a.headers.emplace_back("Content-Type", kContentType);
    AddOriginHeaders(a, settings, &origin, true);
    a.headers.emplace_back("Access-Control-Allow-Methods", "GET");
    // A page that adds its own header (a token, X-Requested-With) is refused
    // by the browser unless the preflight names it; every answer here is the
    // same whatever such a header says.
    if (const std::string* asked = FindHead(head, "Access-Control-Request-Headers")) {
        std::string allowed = AllowedRequestHeaders(*asked);
        if (!allowed.empty())
            a.headers.emplace_back("Access-Control-Allow-Headers", std::move(allowed));
    }
    // Without it browsers ask again before almost every poll.
    a.headers.emplace_back("Access-Control-Max-Age", kPreflightMaxAge);
    // Browsers ask before a public page may reach this computer's addresses.
    const std::string* privateNetwork = FindHead(head, "Access-Control-Request-Private-Network");
    if (privateNetwork && SameTextAscii(*privateNetwork, "true"))
        a.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    return a;
}

// Refusals that need only the head, and the preflight.
THttpAnswer HeadAnswer(const THttpHead& head, const THttpSettings& settings) {
    if (const unsigned status = StrictHeadStatus(head))
        return Text(status, status == 501 ? kNotImplementedBody : kBadRequestBody, true);
    const std::string* host = FindHead(head, "Host");
    if (host && !HostNamesThisComputer(*host, settings.hostNames)) {
        THttpAnswer a = Text(403, kRefusedHostBody);
        a.refusedHost = *host;
        return a;
    }
    const std::string& method = head.method;
    if (method == "OPTIONS")
        if (const std::string* origin = FindHead(head, "Origin"))
            return Preflight(head, settings, *origin);
    if (method != "GET" && method != "HEAD" && method != "POST") {
        THttpAnswer a = Text(405, kMethodBody);
        a.headers.emplace_back("Allow", "GET, HEAD, POST");
        return a;
    }
    if (const std::string* length = FindHead(head, "Content-Length"))
        if (std::strtoull(length->c_str(), nullptr, 10) > kHttpMaxBodyBytes)
            return Text(413, kBodyTooLarge, true);
    THttpAnswer a;
    a.action = THttpAction::kReadBody;
    a.status = 0;
    return a;
}

THttpAnswer EventsAnswer(const THttpHead& head, const THttpSettings& settings) {
    // A stream held open is worth more than one answer: an unlisted page
    // gets none, rather than one it could not read.
    if (!PageAllowed(head, settings))
        return Text(403, kRefusedOriginBody);
    THttpAnswer a;
    a.action = THttpAction::kEvents;
    a.headers.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
    AddOriginHeaders(a, settings, FindHead(head, "Origin"), true);
    a.headers.emplace_back("Cache-Control", "no-cache");
    a.headers.emplace_back("Connection", "close");
    return a;
}

} // namespace

THttpAnswer HttpAnswer(const THttpRequest& request, const THttpSettings& settings, const THttpCard& card) {
    const THttpHead& head = request.head;
    if (!request.complete)
        return HeadAnswer(head, settings);
    const bool get = head.method == "GET";
    const std::string& path = request.path;
    if (get && SameTextAscii(path, "/EVENTS"))
        return EventsAnswer(head, settings);
    if (get && SameTextAscii(path, "/VARLISK3.JS")) {
        // Code, no personal data: any page may load it as a module.
        THttpAnswer a;
        a.headers.emplace_back("Content-Type", "text/javascript; charset=utf-8");
        a.headers.emplace_back("Access-Control-Allow-Origin", "*");
        a.headers.emplace_back("Cache-Control", "no-cache");
        a.body = WebClientScript();
        return a;
    }
    const bool clear = get && SameTextAscii(path, "/CLEAR");
    if (clear && !PageAllowed(head, settings))
        return Text(403, kRefusedOriginBody);

    static const std::string running = std::string(kProgramTitle) + " HTTP SERVER running";
    THttpAnswer a;
    a.body = running;
    a.headers.reserve(6); // the most a route's answer has: grown once
    a.headers.emplace_back("Content-Type", kContentType);
    const bool getCard = get && SameTextAscii(path, "/GETCARD");
    const bool tagged = getCard && !card.etag.empty();
    if (getCard)
        a.keep = card.card;
    else if (get && SameTextAscii(path, "/STATUS"))
        a.keep = card.status;
    else if (clear) {
        a.action = THttpAction::kClear;
        a.body = kClearedBody;
    } else if (get && SameTextAscii(path, "/PROFILE"))
        a.body = kProfileBody;
    if (tagged) {
        a.headers.emplace_back("ETag", card.etag);
        // Kept, but asked about again every time: the card changes with every read.
        a.headers.emplace_back("Cache-Control", "no-cache");
        // The page may read the tag to poll with it.
        a.headers.emplace_back("Access-Control-Expose-Headers", "ETag");
    }
    if (a.keep)
        a.body = *a.keep;
    if (a.body.empty())
        a.body = kHttpDefaultPage;
    const std::string* origin = FindHead(head, "Origin");
    AddOriginHeaders(a, settings, origin, origin && !settings.origins.empty() && Listed(settings, *origin));
    // A poller that has this read already gets no body: it costs nothing
    // while the card stays the same.
    const std::string* ifNoneMatch = FindHead(head, "If-None-Match");
    if (tagged && ifNoneMatch && NoneMatchHits(*ifNoneMatch, card.etag)) {
        a.status = 304;
        a.body = {};
    }
    // Not when it depends on the asking page.
    a.shared = getCard && settings.origins.empty();
    return a;
}

bool HostNamesThisComputer(const std::string& value, const std::vector<std::string>& ownNames) {
    if (value.empty())
        return true;
    std::string host;
    bool bracketed;
    if (!SplitHostPort(value, host, bracketed))
        return false;
    unsigned char buf[sizeof(in6_addr)];
    if (bracketed)
        return ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
    host = WithoutFinalDot(LowerAscii(host));
    if (host.empty())
        return false;
    if (::inet_pton(AF_INET, host.c_str(), buf) == 1 || host == "localhost")
        return true;
    for (const std::string& name : ownNames)
        if (WithoutFinalDot(LowerAscii(name)) == host)
            return true;
    return false;
}

std::vector<std::string> OriginHosts(const std::string& origins) {
    std::vector<std::string> hosts;
    for (std::string o : SplitBlanks(origins)) {
        const size_t scheme = o.find("://");
        if (scheme != std::string::npos)
            o.erase(0, scheme + 3);
        o = o.substr(0, o.find('/'));
        std::string host;
        bool bracketed;
        if (SplitHostPort(o, host, bracketed) && !host.empty())
            hosts.push_back(WithoutFinalDot(LowerAscii(host)));
    }
    return hosts;
}

std::vector<std::string> ListedOrigins(const std::string& origins) {
    std::vector<std::string> list;
    for (const std::string& o : SplitBlanks(origins))
        list.push_back(NormalOrigin(o));
    return list;
}

} // namespace varlisk
