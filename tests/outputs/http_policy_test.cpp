// The HTTP card server's answers decided without a socket: each row is a
// request (its head, whether its body is in) with the server's origin list,
// and the answer the policy must give.

#include "outputs/HttpPolicy.h"
#include "outputs/WebClient.h"

#include <gtest/gtest.h>

#include <optional>

using namespace varlisk;

namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// Fixed texts the rows compare against. The card and status go into every THttpCard from Card(),
// and kTag is a quoted entity tag, so an If-None-Match of "\"r1-6\"" differs from it. kOrigins
// lists two origins separated by a space, and the second is written with a port and a trailing
// slash.
const std::string kCard = "COGNOME=ROSSI";
const std::string kStatus = "MAGNETIC: OK";
const std::string kTag = "\"r1-7\"";
const std::string kRunning = "Varlisk3 HTTP SERVER running";
const std::string kListed = "https://gestionale.example";
const std::string kOrigins = "https://gestionale.example http://127.0.0.1:3000/";
const std::string kRefusedOrigin = "Richiesta rifiutata: pagina web non autorizzata";
const std::string kBadRequest = "Richiesta HTTP non valida";
// Marks a header the answer must not have.
const char* const kAbsent = "<absent>";

THttpSettings SettingsFor(const std::string& origins) {
    THttpSettings s;
    s.origins = ListedOrigins(origins);
    s.hostNames = {"desk", "desk.local"};
    for (const std::string& host : OriginHosts(origins))
        s.hostNames.push_back(host);
    return s;
}

// Status and tag stay fixed and only the card text varies. The text is held through a shared
// pointer to a const string, which lets an answer keep pointing into it after this THttpCard is
// gone.
THttpCard Card(const std::string& text = kCard) {
    THttpCard c;
    c.card = std::make_shared<const std::string>(text);
    c.status = std::make_shared<const std::string>(kStatus);
    c.etag = kTag;
    return c;
}

// One request plus the answer expected for it. Fields after `expected` have defaults, so most rows
// stop at the body or earlier. A `{}` body in a row leaves the optional empty, and then the body
// is not checked.
struct TRow {
    const char* name;
    std::string origins; // the server's list
    bool complete;       // false: only the head is in
    std::string method;
    std::string target;
    THeaders headers;
    // With kReadBody, Check does not compare the status, so rows write 0.
    unsigned status; // 0: read the body
    THttpAction action;
    THeaders expected; // value kAbsent: no such header
    std::optional<std::string> body = std::nullopt;
    // Whether the answer must close the connection. The strict-parsing refusals and the 413 row
    // set it.
    bool close = false;
    std::string version = "HTTP/1.1";
    size_t headSize = 0;
};

// Builds only the head and the completeness flag; no body bytes are set.
THttpRequest RequestOf(const TRow& row) {
    THttpRequest r;
    r.head.method = row.method;
    r.head.target = row.target;
    r.head.version = row.version;
    r.head.headers = row.headers;
    r.head.headSize = row.headSize;
    // The path is the target up to the first '?', so "/getCard?x=1" gives "/getCard". Without a
    // '?', find returns npos and substr keeps the whole target.
    r.path = row.target.substr(0, row.target.find('?'));
    r.complete = row.complete;
    return r;
}

// Finds the first header whose name matches with case. A later header of the same name is never
// seen; nullptr means none matched.
const std::string* Header(const THttpAnswer& a, const std::string& name) {
    for (const auto& [n, v] : a.headers)
        if (n == name)
            return &v;
    return nullptr;
}

// Names for TRow::complete: kHead means only the head has arrived, kWhole means the body is in
// too.
constexpr bool kHead = false, kWhole = true;
constexpr auto kAnswer = THttpAction::kAnswer;
constexpr auto kReadBody = THttpAction::kReadBody;
const THeaders kHost = {{"Host", "127.0.0.1"}};

// Puts Host ahead of the extra headers, so a row's own headers come after it in the order they are
// given.
THeaders HostAnd(THeaders more) {
    more.insert(more.begin(), {"Host", "127.0.0.1"});
    return more;
}

// Runs each row through the policy with fresh settings built from its origin list. The action is
// always compared. Headers not named in `expected` are not checked at all.
void Check(const std::vector<TRow>& rows, const THttpCard& card = Card()) {
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        const THttpAnswer a = HttpAnswer(RequestOf(row), SettingsFor(row.origins), card);
        EXPECT_EQ(a.action, row.action);
        // kReadBody means the policy wants the body before it answers, so the status has no
        // meaning yet.
        if (row.action != kReadBody)
            EXPECT_EQ(a.status, row.status);
        for (const auto& [name, value] : row.expected) {
            // For kAbsent the message that dereferences `got` is streamed only when the check
            // fails, which is exactly when `got` points at a header.
            const std::string* got = Header(a, name);
            if (value == kAbsent)
                EXPECT_EQ(got, nullptr) << name << ": " << *got;
            else if (!got)
                ADD_FAILURE() << "no " << name;
            else
                EXPECT_EQ(*got, value) << name;
        }
        // The body is compared as a std::string built from whatever the answer holds.
        if (row.body)
            EXPECT_EQ(std::string(a.body), *row.body);
        // Compared on every row, so rows that leave close false also assert the connection stays
        // open.
        EXPECT_EQ(a.close, row.close);
    }
}

// clang-format off: one row a request
// One row a request.
// clang-format off
TEST(HttpPolicy, routesOfACompleteRequest) {
    // Copies of the default page and the web client script, taken as text so the rows can compare
    // bodies against them.
    const std::string defaultPage(kHttpDefaultPage);
    // Loopback Host plus an Origin that is not in kOrigins.
    const auto evil = HostAnd({{"Origin", "https://evil.example"}});
    const std::string js(WebClientScript());
    // Every row here has the whole request in. Routes are matched without case on the path, and a
    // HEAD or POST to a card path gets the running text. With an empty list, any page may read the
    // answers.
    Check({
        {"the card with its tag, for every page", "", kWhole, "GET", "/GETCARD", kHost, 200, kAnswer,
         {{"Content-Type", "text/html; charset=utf-8"}, {"ETag", kTag}, {"Cache-Control", "no-cache"},
          {"Access-Control-Expose-Headers", "ETag"}, {"Access-Control-Allow-Origin", "*"}, {"Vary", kAbsent}}, kCard},
        {"paths without case, query left out", "", kWhole, "GET", "/getCard?x=1", kHost, 200, kAnswer, {}, kCard},
        {"the status", "", kWhole, "GET", "/Status", kHost, 200, kAnswer, {{"ETag", kAbsent}}, kStatus},
        {"the profile", "", kWhole, "GET", "/PROFILE", kHost, 200, kAnswer, {}, "NOT YET IMPLEMENTED"},
        {"another path", "", kWhole, "GET", "/", kHost, 200, kAnswer, {{"Access-Control-Allow-Origin", "*"}}, kRunning},
        {"HEAD of the card", "", kWhole, "HEAD", "/GETCARD", kHost, 200, kAnswer, {{"ETag", kAbsent}}, kRunning},
        {"POST to clear", "", kWhole, "POST", "/CLEAR", kHost, 200, kAnswer, {}, kRunning},
        {"clear with no list", "", kWhole, "GET", "/clear", kHost, 200, THttpAction::kClear, {}, "OK"},
        {"the web client, for every page even with a list", kOrigins, kWhole, "GET", "/varlisk3.js", evil, 200, kAnswer,
         {{"Content-Type", "text/javascript; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"},
          {"Cache-Control", "no-cache"}}, js},
        {"tag sent back: not modified", "", kWhole, "GET", "/GETCARD", HostAnd({{"If-None-Match", kTag}}), 304, kAnswer,
         {{"ETag", kTag}, {"Access-Control-Allow-Origin", "*"}}, ""},
        {"weak tag among others: not modified", "", kWhole, "GET", "/GETCARD",
         HostAnd({{"If-None-Match", "\"old\", W/" + kTag}}), 304, kAnswer, {}, ""},
        {"any tag: not modified", "", kWhole, "GET", "/GETCARD", HostAnd({{"If-None-Match", "*"}}), 304, kAnswer, {}, ""},
        {"an older read's tag gets the card", "", kWhole, "GET", "/GETCARD", HostAnd({{"If-None-Match", "\"r1-6\""}}),
         200, kAnswer, {}, kCard},
        {"a tag on the status means nothing", "", kWhole, "GET", "/STATUS", HostAnd({{"If-None-Match", "*"}}), 200,
         kAnswer, {}, kStatus},
        {"listed page reads the card", kOrigins, kWhole, "GET", "/GETCARD",
         HostAnd({{"Origin", "HTTPS://Gestionale.example:443"}}), 200, kAnswer,
         {{"Access-Control-Allow-Origin", "HTTPS://Gestionale.example:443"}, {"Vary", "Origin"}}, kCard},
        {"unlisted page gets the card but no leave to read it", kOrigins, kWhole, "GET", "/GETCARD", evil, 200, kAnswer,
         {{"Access-Control-Allow-Origin", kAbsent}, {"Vary", "Origin"}}, kCard},
        {"no page, with a list", kOrigins, kWhole, "GET", "/GETCARD", kHost, 200, kAnswer,
         {{"Access-Control-Allow-Origin", kAbsent}, {"Vary", "Origin"}}, kCard},
        {"listed page clears", kOrigins, kWhole, "GET", "/CLEAR", HostAnd({{"Origin", "http://127.0.0.1:3000"}}), 200,
         THttpAction::kClear, {{"Access-Control-Allow-Origin", "http://127.0.0.1:3000"}}, "OK"},
        {"no page and no cross-site mark clears", kOrigins, kWhole, "GET", "/CLEAR",
         HostAnd({{"Sec-Fetch-Site", "same-origin"}}), 200, THttpAction::kClear, {}, "OK"},
        {"unlisted page may not clear", kOrigins, kWhole, "GET", "/CLEAR", evil, 403, kAnswer,
         {{"Access-Control-Allow-Origin", kAbsent}}, kRefusedOrigin},
        {"cross-site request without an origin may not clear", kOrigins, kWhole, "GET", "/CLEAR",
         HostAnd({{"Sec-Fetch-Site", "Cross-Site"}}), 403, kAnswer, {}, kRefusedOrigin},
        {"stream for every page", "", kWhole, "GET", "/events", kHost, 200, THttpAction::kEvents,
         {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"},
          {"Cache-Control", "no-cache"}, {"Connection", "close"}}},
        {"stream for a listed page", kOrigins, kWhole, "GET", "/EVENTS", HostAnd({{"Origin", kListed}}), 200,
         THttpAction::kEvents, {{"Access-Control-Allow-Origin", kListed}, {"Vary", "Origin"}}},
        {"no stream for an unlisted page", kOrigins, kWhole, "GET", "/EVENTS", evil, 403, kAnswer,
         {{"Access-Control-Allow-Origin", kAbsent}}, kRefusedOrigin},
        {"POST to the stream's path is no stream", "", kWhole, "POST", "/EVENTS", kHost, 200, kAnswer, {}, kRunning},
    });
    // Checked separately because it needs a different card: an empty card text makes the card
    // route answer with the default page instead of the card.
    Check({{"an empty card gets the default page", "", kWhole, "GET", "/GETCARD", kHost, 200, kAnswer, {}, defaultPage}},
          Card(""));
}

// Only the head is in. Heads that pass the host, method, framing and size checks yield kReadBody;
// the others are refused from the head alone, without reading a body.
TEST(HttpPolicy, headAloneIsRefusedOrLetThrough) {
    // Body of the 403 for a Host outside the allowed names. The OPTIONS row shows this check comes
    // before the preflight.
    const std::string foreign = "Richiesta rifiutata: host non consentito";
    const std::string http10 = "HTTP/1.0";
    // The 16384-byte Content-Length passes and 16385 gets a 413. A Content-Length list whose
    // values agree counts as one value. A chunked Transfer-Encoding is accepted without regard to
    // case, while any other coding gets a 501.
    Check({
        {"plain GET", "", kHead, "GET", "/GETCARD", kHost, 0, kReadBody, {}},
        {"HTTP/1.0 without Host", "", kHead, "GET", "/GETCARD", {}, 0, kReadBody, {}, {}, false, http10},
        {"own name with a port", "", kHead, "GET", "/", {{"Host", "DESK.local.:8080"}}, 0, kReadBody, {}},
        {"localhost", "", kHead, "GET", "/", {{"Host", "localhost"}}, 0, kReadBody, {}},
        {"IPv6 literal", "", kHead, "GET", "/", {{"Host", "[::1]:80"}}, 0, kReadBody, {}},
        {"empty Host", "", kHead, "GET", "/", {{"Host", ""}}, 0, kReadBody, {}},
        {"a listed origin's host", kOrigins, kHead, "GET", "/", {{"Host", "gestionale.example"}}, 0, kReadBody, {}},
        {"foreign name", "", kHead, "GET", "/GETCARD", {{"Host", "evil.example"}}, 403, kAnswer,
         {{"Content-Type", "text/plain; charset=utf-8"}, {"Access-Control-Allow-Origin", kAbsent}}, foreign},
        {"an origin's host once its origin is gone", "", kHead, "GET", "/", {{"Host", "gestionale.example"}}, 403,
         kAnswer, {}, foreign},
        {"unbracketed IPv6", "", kHead, "GET", "/", {{"Host", "::1"}}, 403, kAnswer, {}, foreign},
        {"port that is not a number", "", kHead, "GET", "/", {{"Host", "127.0.0.1:x"}}, 403, kAnswer, {}, foreign},
        {"a foreign host is refused before a preflight", "", kHead, "OPTIONS", "/GETCARD",
         {{"Host", "evil.example"}, {"Origin", kListed}}, 403, kAnswer, {}, foreign},
        {"other method", "", kHead, "DELETE", "/GETCARD", kHost, 405, kAnswer,
         {{"Allow", "GET, HEAD, POST"}, {"Access-Control-Allow-Origin", kAbsent}}, "Metodo non consentito"},
        {"OPTIONS without Origin is another method", "", kHead, "OPTIONS", "/", kHost, 405, kAnswer, {}},
        {"body too large", "", kHead, "POST", "/", HostAnd({{"Content-Length", "16385"}}), 413, kAnswer, {},
         "Richiesta troppo grande", true},
        {"body at the limit", "", kHead, "POST", "/", HostAnd({{"Content-Length", "16384"}}), 0, kReadBody, {}},
        {"preflight with no list", "", kHead, "OPTIONS", "/GETCARD", HostAnd({{"Origin", "https://any.example"}}), 204,
         kAnswer, {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Methods", "GET"},
                   {"Access-Control-Max-Age", "7200"}, {"Access-Control-Allow-Headers", kAbsent},
                   {"Access-Control-Allow-Private-Network", kAbsent}, {"Vary", kAbsent}}, ""},
        {"preflight of a listed page asking for headers and the private network", kOrigins, kHead, "OPTIONS", "/EVENTS",
         HostAnd({{"Origin", "http://127.0.0.1:3000"},
                  {"Access-Control-Request-Headers", "X-Token, Last-Event-ID, bad header"},
                  {"Access-Control-Request-Private-Network", "TRUE"}}), 204, kAnswer,
         {{"Access-Control-Allow-Origin", "http://127.0.0.1:3000"}, {"Vary", "Origin"},
          {"Access-Control-Allow-Headers", "x-token, last-event-id"}, {"Access-Control-Max-Age", "7200"},
          {"Access-Control-Allow-Private-Network", "true"}}, ""},
        {"preflight of an unlisted page", kOrigins, kHead, "OPTIONS", "/GETCARD",
         HostAnd({{"Origin", "https://evil.example"}}), 403, kAnswer,
         {{"Access-Control-Allow-Origin", kAbsent}, {"Access-Control-Max-Age", kAbsent}}, kRefusedOrigin},
        // Strict parsing: 400 (501 for a coding it does not know), and the connection closes.
        {"two Host headers", "", kHead, "GET", "/", {{"Host", "127.0.0.1"}, {"host", "127.0.0.1"}}, 400, kAnswer,
         {{"Access-Control-Allow-Origin", kAbsent}}, kBadRequest, true},
        {"HTTP/1.1 without Host", "", kHead, "GET", "/", {}, 400, kAnswer, {}, kBadRequest, true},
        {"control byte in the path", "", kHead, "GET", "/GET\x01" "CARD", kHost, 400, kAnswer, {}, kBadRequest, true},
        {"percent-encoded NUL in the path", "", kHead, "GET", "/GETCARD%00", kHost, 400, kAnswer, {}, kBadRequest, true},
        {"control byte in a header", "", kHead, "GET", "/", HostAnd({{"X-A", "a\x1b"}}), 400, kAnswer, {}, kBadRequest,
         true},
        {"header name with a blank", "", kHead, "GET", "/", HostAnd({{"X A", "1"}}), 400, kAnswer, {}, kBadRequest, true},
        // "GET / HTTP/1.1\r\nHost: 127.0.0.1\0.evil\r\n\r\n": the parser stops at the NUL.
        {"a line cut at a NUL", "", kHead, "GET", "/", kHost, 400, kAnswer, {}, kBadRequest, true, "HTTP/1.1", 41},
        {"a head as clients write it", "", kHead, "GET", "/", kHost, 0, kReadBody, {}, {}, false, "HTTP/1.1", 35},
        {"conflicting Content-Length", "", kHead, "POST", "/",
         HostAnd({{"Content-Length", "3"}, {"Content-Length", "5"}}), 400, kAnswer, {}, kBadRequest, true},
        {"Content-Length list that agrees", "", kHead, "POST", "/", HostAnd({{"Content-Length", "3, 3"}}), 0, kReadBody,
         {}},
        {"negative Content-Length", "", kHead, "POST", "/", HostAnd({{"Content-Length", "-1"}}), 400, kAnswer, {},
         kBadRequest, true},
        {"Transfer-Encoding and Content-Length", "", kHead, "POST", "/",
         HostAnd({{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}), 400, kAnswer, {}, kBadRequest, true},
        {"Transfer-Encoding in HTTP/1.0", "", kHead, "POST", "/", {{"Transfer-Encoding", "chunked"}}, 400, kAnswer, {},
         kBadRequest, true, http10},
        {"chunked", "", kHead, "POST", "/", HostAnd({{"Transfer-Encoding", "Chunked"}}), 0, kReadBody, {}},
        {"unknown Transfer-Encoding", "", kHead, "POST", "/", HostAnd({{"Transfer-Encoding", "gzip"}}), 501, kAnswer,
         {{"Content-Type", "text/plain; charset=utf-8"}}, "Codifica di trasferimento non supportata", true},
        {"compressed chunks", "", kHead, "GET", "/", HostAnd({{"Transfer-Encoding", "gzip, chunked"}}), 501, kAnswer, {},
         {}, true},
    });
}
// clang-format on

TEST(HttpPolicy, aRefusedHostIsHandedBackForTheLogAndOthersAreNot) {
    // The request is never marked complete and its path is unset, because the Host check refuses
    // on the head alone.
    THttpRequest r;
    r.head = {"GET", "/GETCARD", "HTTP/1.1", {{"Host", "Evil.Example"}}};
    // The refused host is handed back exactly as sent, with its case kept.
    EXPECT_EQ(HttpAnswer(r, SettingsFor(""), Card()).refusedHost, "Evil.Example");
    // With an allowed Host and a complete request, the answer refuses no host, so refusedHost
    // comes back empty.
    r.head.headers = kHost;
    r.complete = true;
    EXPECT_EQ(HttpAnswer(r, SettingsFor(""), Card()).refusedHost, "");
}

// `shared` marks an answer whose bytes do not depend on the request. Only the card route with no
// origin list qualifies.
TEST(HttpPolicy, onlyTheCardAnswersOfAnOpenServerMaySendOneResponseToAll) {
    THttpRequest r;
    r.head = {"GET", "/GETCARD", "HTTP/1.1", kHost};
    r.path = "/GETCARD";
    r.complete = true;
    EXPECT_TRUE(HttpAnswer(r, SettingsFor(""), Card()).shared);
    // With a list the answer depends on the page's Origin.
    EXPECT_FALSE(HttpAnswer(r, SettingsFor(kOrigins), Card()).shared);
    // Path and target both change, because RequestOf is not used here and the policy may read
    // either one.
    r.path = r.head.target = "/STATUS";
    EXPECT_FALSE(HttpAnswer(r, SettingsFor(""), Card()).shared);
}

// The card is destroyed before the body is read.
TEST(HttpPolicy, theAnswerKeepsTheCardItPointsInto) {
    THttpRequest r;
    r.head = {"GET", "/GETCARD", "HTTP/1.1", kHost};
    r.path = "/GETCARD";
    r.complete = true;
    THttpAnswer a;
    {
        // The text is longer than a short inline string buffer, so it lives in the card's shared
        // string. The check below passes only if the answer keeps that string alive.
        const THttpCard card = Card("CARTA DI UN ALTRO MOMENTO, PIU' LUNGA DI UN BUFFER CORTO");
        a = HttpAnswer(r, SettingsFor(""), card);
    }
    EXPECT_EQ(std::string(a.body), "CARTA DI UN ALTRO MOMENTO, PIU' LUNGA DI UN BUFFER CORTO");
}

} // namespace
