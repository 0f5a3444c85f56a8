/*
 * Maps HTTP requests onto the host's calls and the dashboard's files through one table of routes.
 * The constructor fills the table; after that a request passes admission, which checks the token,
 * then the origin, then path and method, before it reaches its route's handler. Handlers turn the
 * host's outcome into a reply: JSON for the API, file contents for the dashboard and captures. The
 * same table yields the OpenAPI document, so an entry is both a route's behaviour and its
 * description. The lease is kept by the host, not here.
 */
#include "apps/server/routes.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef QUORIN_VERSION
#define QUORIN_VERSION "unknown"
#endif

namespace server {

using nlohmann::json;

std::string Request::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

Reply jsonReply(int status, const json& body) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    r.body.push_back('\n');
    return r;
}

Reply fromOutcome(const Outcome& o) {
    return jsonReply(o.status, o.body);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes form encoding: "a%2Bb+c" becomes "a+b c", since %2B gives 2 * 16 + 11 = 43, the plus
// sign, and is appended without meeting the plus-to-space rule. A broken or cut-off escape such as
// "%zz" or a final "%4" is kept literally, not refused.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
    return out;
}

// "http://host:port" -> "host:port"
std::string originAuthority(const std::string& origin) {
    // Text without a scheme, such as the "null" a browser sends for an opaque origin, comes back
    // whole and is compared with the Host header as it is.
    const auto at = origin.find("://");
    return at == std::string::npos ? origin : origin.substr(at + 3);
}

const json kErrorSchema = {{"type", "object"},
                           {"properties",
                            {{"error", {{"type", "string"}}},
                             {"code", {{"type", "string"}}},
                             {"call", {{"type", "string"}}}}},
                           {"required", {"error"}}};

// Shared by all command routes as their documented refusals. Changing a row changes the OpenAPI
// document, not the status a client gets.
const std::vector<std::pair<int, std::string>> kCommandRefusals = {
    {400, "malformed JSON, a wrong type, a missing or unknown argument"},
    {401, "no token or a wrong one"},
    {403, "a request from a page of another origin"},
    {409, "the client does not hold control (take the lease), or the command cannot run now"},
    {413, "the body is larger than the bound"},
    {422, "a number out of range, a word not among the choices, or refused by the library"},
    {502, "the tracker did not acknowledge"},
    {503, "the session cannot run it (not open, busy, not bound)"},
    {504, "no answer from the tracker within the time-out"},
};

}  // namespace

// Returns the first match in a raw query string. `present` (may be null) tells "token" and
// "token=", which both give "", from a missing name. Splitting comes before decoding, so an
// encoded & stays in its value: "a=1%262&b=3" gives "1&2" for a. Only the first = splits a part,
// so "a=x==" gives "x==".
std::string queryValue(const std::string& query, const std::string& name, bool* present) {
    if (present != nullptr) *present = false;
    std::size_t at = 0;
    // With <= an empty query or a trailing & gets one pass over an empty part; `at` then becomes
    // size + 1 and the loop ends.
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(at, end - at);
        const auto eq = part.find('=');
        const std::string key = percentDecode(part.substr(0, eq));
        if (key == name) {
            if (present != nullptr) *present = true;
            return eq == std::string::npos ? std::string() : percentDecode(part.substr(eq + 1));
        }
        at = end + 1;
    }
    return "";
}

Router::Router(Host& host, Credential credential, WebFiles web)
    : host_(host), credential_(std::move(credential)), web_(std::move(web)) {
    build();
}

// Reads the whole file into memory at each request, so a replaced file is served without a
// restart; `no-cache` lets a browser store its copy but makes it ask again before use. The path is
// opened as given, so it must not be taken from a request.
Reply Router::fileReply(const std::string& path, const std::string& type) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return jsonReply(404, {{"error", "the file is not installed: " + path}});
    std::ostringstream s;
    s << in.rdbuf();
    Reply r;
    r.contentType = type;
    r.body = s.str();
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

// Called by the constructor once host_ and web_ are set. Handlers keep the host by reference, so
// it must outlive the router, and some keep `this`, so a copied or moved router would leave them
// pointing at the old one. Keep each pair of method and path unique: admit() would run the first
// entry, while openApi() would show the last documented one.
void Router::build() {
    Host& h = host_;
    auto add = [this](Route r) { routes_.push_back(std::move(r)); };

    add({"GET",
         "/api/status",
         "identity (serial number), mode, link health, accessory, stream statistics, clients, "
         "lease, capture",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}},
         "application/json",
         true,
         [&h](const Request& r) {
             json s = h.status();
             // Depends on who asks, so it is added per request: true only when X-Lease carries the
             // holder's token.
             s["lease"]["yours"] = h.lease().holds(r.header("x-lease"));
             return jsonReply(200, s);
         }});
    add({"GET",
         "/api/health",
         "whether the link is open and records arrive",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}},
         "application/json",
         true,
         [&h](const Request&) { return jsonReply(200, h.health()); }});
    add({"GET",
         "/api/position",
         "the four encoder angles and the ADM distance (asks the tracker)",
         true,
         false,
         nullptr,
         {{401, "no token"}, {503, "no session"}, {504, "no answer"}},
         "application/json",
         true,
         [&h](const Request&) { return fromOutcome(h.position()); }});
    add({"GET",
         "/api/environment",
         "temperature, pressure, humidity (asks the tracker)",
         true,
         false,
         nullptr,
         {{401, "no token"}, {503, "no session"}, {504, "no answer"}},
         "application/json",
         true,
         [&h](const Request&) { return fromOutcome(h.environment()); }});
    add({"GET",
         "/api/commands",
         "the commands and their arguments (JSON schemas)",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}},
         "application/json",
         true,
         [](const Request&) {
             json list = json::array();
             for (const CommandRow& c : commandRows()) {
                 list.push_back({{"name", c.name},
                                 {"summary", c.summary},
                                 {"path", std::string("/api/commands/") + c.name},
                                 {"arguments", argSchema(c)}});
             }
             return jsonReply(200, list);
         }});
    // One POST route per command row, so a new row gets its route, its place in /api/commands and
    // its schema in the document without a change here. The lease token and the body pass on
    // unread; the host judges both.
    for (const CommandRow& c : commandRows()) {
        const std::string name = c.name;
        add({"POST", "/api/commands/" + name, c.summary, true, true, argSchema(c), kCommandRefusals,
             "application/json", true, [&h, name](const Request& r) {
                 return fromOutcome(h.command(name, r.header("x-lease"), r.body));
             }});
    }
    add({"POST",
         "/api/lease",
         "take control (or renew it with the holder's X-Lease); the token goes in X-Lease",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}, {409, "another client holds control"}},
         "application/json",
         true,
         [&h](const Request& r) {
             const std::string mine = r.header("x-lease");
             // A holder's token is renewed and handed back unchanged. A missing or outdated one
             // falls through to take(), like a new client's request, and ends in a new token or a
             // 409.
             if (!mine.empty() && h.lease().use(mine)) {
                 return jsonReply(200,
                                  {{"token", mine}, {"timeout_ms", h.lease().timeout().count()}});
             }
             const Lease::Taken t = h.lease().take("");
             if (!t.ok) return jsonReply(409, {{"error", t.error}});
             return jsonReply(200, {{"token", t.token}, {"timeout_ms", t.expiresInMs}});
         }});
    add({"DELETE",
         "/api/lease",
         "give control back (X-Lease: the holder's token)",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}, {409, "this client does not hold control"}},
         "application/json",
         true,
         [&h](const Request& r) {
             if (!h.lease().release(r.header("x-lease"))) {
                 return jsonReply(409, {{"error", "this client does not hold control"}});
             }
             return jsonReply(200, {{"ok", true}});
         }});
    add({"GET",
         "/api/capture",
         "the file of the last capture stopped (pcap)",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}, {409, "no capture was stopped yet"}},
         "application/vnd.tcpdump.pcap",
         true,
         [this, &h](const Request&) {
             std::string why;
             const auto file = h.captureFile(why);
             if (!file) return jsonReply(409, {{"error", why}});
             Reply rep = fileReply(*file, "application/vnd.tcpdump.pcap");
             // Only the last path component is offered as the name: /x/run.pcap is saved as
             // run.pcap.
             rep.headers.emplace_back("Content-Disposition",
                                      "attachment; filename=\"" +
                                          std::filesystem::path(*file).filename().string() + "\"");
             return rep;
         }});
    add({"GET",
         kStreamPath,
         "WebSocket: the records as JSON lines (one object per line, several lines per "
         "message), with their arrival stamps; ?rate=HZ for at most HZ records a second",
         false,
         false,
         nullptr,
         {{400, "a rate that is not a number in [0.1, 1000]"},
          {401, "no token or a wrong one"},
          {426, "not a WebSocket upgrade"}},
         "application/json",
         true,
         [](const Request&) {
             // Answers a request that is handled as plain HTTP; a 426 has to name the wanted
             // protocol in Upgrade. The entry is also what lets admit() and openApi() find the
             // stream's path.
             Reply r = jsonReply(426, {{"error", "open this route as a WebSocket"}});
             r.headers.emplace_back("Upgrade", "websocket");
             return r;
         }});
    add({"GET",
         "/api/openapi.json",
         "this document",
         false,
         false,
         nullptr,
         {{401, "no token or a wrong one"}},
         "application/json",
         true,
         [this](const Request&) { return jsonReply(200, openApi()); }});

    // The dashboard: its own files and the libraries of Debian's packages.
    struct StaticFile {
        const char* path;
        std::string file;
        const char* type;
    };
    const StaticFile files[] = {
        {"/", web_.dir + "/index.html", "text/html; charset=utf-8"},
        {"/dashboard.js", web_.dir + "/dashboard.js", "text/javascript; charset=utf-8"},
        {"/dashboard.css", web_.dir + "/dashboard.css", "text/css; charset=utf-8"},
        {"/lib/chart.js", web_.chartJs, "text/javascript; charset=utf-8"},
        {"/lib/three.js", web_.threeJs, "text/javascript; charset=utf-8"},
    };
    for (const StaticFile& f : files) {
        // The handler outlives the local array, so it captures its own copies of both strings.
        const std::string file = f.file;
        const std::string type = f.type;
        add({"GET",
             f.path,
             "the dashboard",
             false,
             false,
             nullptr,
             {},
             type,
             false,
             [this, file, type](const Request&) { return fileReply(file, type); }});
    }
}

// Returns the route to run, or null with the complete answer in `refusal`, which may also be the
// redirect that sets a browser's cookie. The token is checked before the lookup, so a client
// without one gets 401 for an unknown path too. The pointer refers into routes_ and holds only
// while that table is unchanged.
const Route* Router::admit(const Request& r, Reply& refusal) const {
    if (credential_.required()) {
        const std::string presented = presentedToken(r.header("authorization"), r.header("cookie"));
        if (presented.empty() || !credential_.matches(presented)) {
            // The dashboard opened as /?token=...: the token becomes a cookie
            // of this origin, and the address loses it.
            bool given = false;
            // Looked at only after the header and cookie have failed, so an outdated cookie does
            // not block a link that carries the right token.
            const std::string q = queryValue(r.query, "token", &given);
            if (r.method == "GET" && r.path == "/" && given && credential_.matches(q)) {
                refusal.status = 303;
                refusal.contentType = "text/plain";
                refusal.body = "see /\n";
                refusal.headers.emplace_back("Location", "/");
                // HttpOnly keeps page scripts from reading the token, and SameSite=Strict keeps
                // the browser from sending it with requests that other sites start. Secure is
                // added only under TLS, because a browser would not send such a cookie back over
                // plain HTTP.
                refusal.headers.emplace_back(
                    "Set-Cookie", "quorin_token=" + q + "; Path=/; HttpOnly; SameSite=Strict" +
                                      (r.tls ? "; Secure" : ""));
                return nullptr;
            }
            refusal = jsonReply(
                401, {{"error", presented.empty()
                                    ? "this server needs its token: Authorization: Bearer TOKEN "
                                      "(the token is in " +
                                          credential_.file() + " on its host)"
                                    : "wrong token"}});
            refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
            return nullptr;
        }
    }
    const std::string origin = r.header("origin");
    const bool changes = r.method != "GET" && r.method != "HEAD" && r.method != "OPTIONS";
    if ((changes || r.path == kStreamPath) && !origin.empty() &&
        originAuthority(origin) != r.header("host")) {
        refusal = jsonReply(403, {{"error", "a request from another origin (" + origin + ")"}});
        return nullptr;
    }
    // Gathers the path's methods during the search: PUT on /api/lease matches neither entry and
    // ends as 405 with "Allow: POST, DELETE". If it stays empty, the path itself is unknown and
    // the answer is 404.
    std::string allow;
    for (const Route& route : routes_) {
        if (route.path != r.path) continue;
        if (route.method == r.method) return &route;
        allow += allow.empty() ? "" : ", ";
        allow += route.method;
    }
    if (!allow.empty()) {
        refusal = jsonReply(405, {{"error", r.method + " is not a method of " + r.path}});
        refusal.headers.emplace_back("Allow", allow);
        return nullptr;
    }
    refusal = jsonReply(404, {{"error", "no route " + r.method + " " + r.path}});
    return nullptr;
}

// The handlers check neither token nor origin themselves, so a caller that runs one by another way
// must go through admit() first.
Reply Router::handle(const Request& r) const {
    Reply refusal;
    const Route* route = admit(r, refusal);
    if (route == nullptr) return refusal;
    return route->handle(r);
}

json Router::openApi() const {
    json paths = json::object();
    for (const Route& r : routes_) {
        if (!r.documented) continue;
        std::string method = r.method;
        // OpenAPI keys operations by the lower-case method. The cast matters because tolower is
        // undefined for negative char values.
        for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        json op = {{"summary", r.summary}, {"operationId", method + r.path}};
        json responses = json::object();
        responses["200"] = {{"description", "done"},
                            {"content", {{r.responseType, {{"schema", {{"type", "object"}}}}}}}};
        if (r.path == kStreamPath) {
            responses["101"] = {{"description", "switching to the WebSocket protocol"}};
            op["parameters"] = json::array(
                {{{"name", "rate"},
                  {"in", "query"},
                  {"required", false},
                  {"description", "at most this many records a second (absent: every record)"},
                  {"schema", {{"type", "number"}, {"minimum", 0.1}, {"maximum", 1000}}}}});
        }
        for (const auto& [status, what] : r.refusals) {
            responses[std::to_string(status)] = {
                {"description", what},
                {"content",
                 {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}};
        }
        op["responses"] = responses;
        if (r.needsLease) {
            // This replaces any parameters set above. The stream's rate survives because its entry
            // needs no lease; a route with both would have to append.
            op["parameters"] = json::array({{{"name", "X-Lease"},
                                             {"in", "header"},
                                             {"required", true},
                                             {"description", "the token POST /api/lease gave"},
                                             {"schema", {{"type", "string"}}}}});
        }
        if (!r.requestSchema.is_null()) {
            op["requestBody"] = {
                {"required", false},
                {"content", {{"application/json", {{"schema", r.requestSchema}}}}}};
        }
        // Entries sharing a path merge under it: /api/lease ends up with both post and delete.
        paths[r.path][method] = op;
    }
    json doc = {{"openapi", "3.0.3"},
                {"info",
                 {{"title", "tracker-server"},
                  {"version", QUORIN_VERSION},
                  {"description",
                   "One laser tracker shared on the network: status, records, and commands "
                   "from the holder of the control lease."}}},
                {"paths", paths},
                {"components",
                 {{"schemas", {{"Error", kErrorSchema}}},
                  {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}}}};
    // At the top level this applies to every operation. The scope list is empty because a plain
    // bearer scheme has no scopes.
    if (credential_.required()) doc["security"] = json::array({{{"bearer", json::array()}}});
    return doc;
}

}  // namespace server
