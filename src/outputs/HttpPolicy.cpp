#include "outputs/HttpPolicy.h"

#include "system/Text.h"

#include <algorithm>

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

std::string HeadValue(const THttpHead& head, const std::string& name) {
    const std::string lower = LowerAscii(name);
    for (const auto& [n, v] : head.headers)
        if (LowerAscii(n) == lower)
            return v;
    return {};
}

bool HasHead(const THttpHead& head, const std::string& name) {
    const std::string lower = LowerAscii(name);
    return std::any_of(head.headers.begin(), head.headers.end(),
                       [&](const auto& h) { return LowerAscii(h.first) == lower; });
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

} // namespace varlisk
