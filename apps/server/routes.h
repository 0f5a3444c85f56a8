// The routes of tracker-server's HTTP front: one table, from which the server
// answers and the API document (GET /api/openapi.json) is made, so the two
// cannot disagree. Nothing here knows the HTTP library: the front turns what
// arrived into a Request, asks the router, and sends the Reply.
//
// Every request passes the same gate first (Router::handle):
//  1. the credential, when the server has one (apps/server/auth.h): 401 and
//     nothing done without the token;
//  2. a request that changes something (POST, DELETE) or opens a stream and
//     comes with an Origin header must come from the page this server served
//     (its Origin names the Host it was sent to): 403 otherwise, so that
//     another site open in the user's browser cannot drive the tracker;
//  3. the route: an unknown path 404, a known path with another method 405.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apps/server/auth.h"
#include "apps/server/host.h"

namespace server {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    std::string query;   // after '?', "" for none
    std::string body;
    // The headers the routes read (lower-case names): authorization, cookie,
    // x-lease, origin, host.
    std::map<std::string, std::string> headers;
    bool tls = false;
    std::string header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply jsonReply(int status, const nlohmann::json& body);
Reply fromOutcome(const Outcome& o);

// A query parameter's value ("" when absent; `present` tells which).
std::string queryValue(const std::string& query, const std::string& name, bool* present = nullptr);

struct Route {
    std::string method;
    std::string path;
    std::string summary;
    // Calls the library (and may wait for the tracker): the front runs it off
    // its event loop.
    bool blocking = false;
    // Needs the X-Lease header of the lease holder.
    bool needsLease = false;
    nlohmann::json requestSchema;  // null: no body
    // The statuses the document lists besides 200, with their meaning.
    std::vector<std::pair<int, std::string>> refusals;
    std::string responseType = "application/json";
    bool documented = true;  // the dashboard's files are not part of the API
    std::function<Reply(const Request&)> handle;
};

// Where the dashboard's files are: the program's own directory (index.html,
// dashboard.js, dashboard.css) and the JavaScript libraries of Debian's
// packages.
struct WebFiles {
    std::string dir;
    std::string chartJs = "/usr/share/javascript/chart.js/chart.min.js";
    std::string threeJs = "/usr/share/javascript/three/three.min.js";
};

class Router {
  public:
    Router(Host& host, Credential credential, WebFiles web);

    // The gate, then the route. Runs the route in the calling thread.
    Reply handle(const Request& r) const;
    // The gate and the route, without running it: null with `refusal` set when
    // the request is refused, else the route (for the front to run it where it
    // belongs, or to open the stream).
    const Route* admit(const Request& r, Reply& refusal) const;

    const std::vector<Route>& routes() const { return routes_; }
    nlohmann::json openApi() const;
    const Credential& credential() const { return credential_; }
    // The route the WebSocket stream is opened on.
    static constexpr const char* kStreamPath = "/api/stream";

  private:
    void build();
    Reply fileReply(const std::string& path, const std::string& type) const;

    Host& host_;
    Credential credential_;
    WebFiles web_;
    std::vector<Route> routes_;
};

}  // namespace server
