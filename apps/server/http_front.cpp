// The one translation unit that includes Beast (compile time on small
// machines): the listener, the HTTP connection and the WebSocket stream, each
// a template over the plain and the TLS stream.
#include "apps/server/http_front.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Records one WebSocket message holds at most.
constexpr std::size_t kBatchRecords = 512;
// Control messages (lease answers) a stream client may have waiting; a client
// that sends more without reading is closed.
constexpr std::size_t kMaxControlWaiting = 16;
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);

// What the record fan-out's wake functions post through: closed by stop(),
// so that the session's reader never posts to an event loop that is gone.
struct WakeGate {
    std::mutex mu;
    bool open = true;
};

}  // namespace

// The event loop, the pool and the connections all share this state. host and router are held by
// reference, so both must outlive the front and the connections that ioc still holds when it is
// destroyed.
struct Front::Impl {
    Host& host;
    const Router& router;
    FrontOptions opts;
    std::optional<ssl::context> tlsContext;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    // Requests that wait for the tracker run here (the host runs commands
    // one at a time anyway).
    std::optional<net::thread_pool> blocking;
    // Requests posted to the blocking pool whose handler has not returned yet, the running one
    // included; HttpSession::onRead answers 503 once this reaches maxWaitingRequests.
    std::atomic<std::size_t> waiting{0};
    std::atomic<std::size_t> connections{0};
    std::atomic<unsigned long long> nextId{1};
    // Shared rather than a plain member because each subscriber's wake function keeps its own
    // reference, so the gate can still be locked and read closed if a wake outlives this object.
    std::shared_ptr<WakeGate> gate = std::make_shared<WakeGate>();
    unsigned short boundPort = 0;
    bool started = false;
    // Last, so that it goes first: the connections it still holds end while
    // everything they use is there.
    net::io_context ioc;

    Impl(Host& h, const Router& r, FrontOptions o) : host(h), router(r), opts(std::move(o)) {}
    void accept();
};

namespace {

// Counts a connection for as long as it lives.
struct ConnectionSlot {
    // Held through a unique_ptr that moves from HttpSession to StreamSession on an upgrade, so a
    // connection counts once throughout and the count drops when the session holding it is
    // destroyed.
    std::atomic<std::size_t>& n;
    explicit ConnectionSlot(std::atomic<std::size_t>& c) : n(c) { ++n; }
    ~ConnectionSlot() { --n; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
};

template <class Stream>
constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

// Everything here runs on the connection's strand, so the members need no lock; the wake function
// is the one piece called from elsewhere, and it only posts. Pending reads, writes and posts hold
// a shared_ptr to the session, and when the last one goes the destructor calls finish() in case no
// handler did.
template <class Stream>
class StreamSession : public std::enable_shared_from_this<StreamSession<Stream>> {
  public:
    StreamSession(Stream&& s, Front::Impl& f, std::unique_ptr<ConnectionSlot> slot, double rateHz)
        : ws_(std::move(s)), f_(f), slot_(std::move(slot)), rateHz_(rateHz) {}
    ~StreamSession() { finish(); }

    void run(http::request<http::string_body> req) {
        // Beast's WebSocket layer now does the timing; HttpSession turned off the timer of the TCP
        // stream before handing it over, as the two must not run together.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "tracker-server"); }));
        ws_.read_message_max(4096);
        ws_.async_accept(
            req, beast::bind_front_handler(&StreamSession::onAccept, this->shared_from_this()));
    }

  private:
    void onAccept(beast::error_code ec) {
        // Returning drops the last reference. owner_ is still empty and sub_ null at this point,
        // so finish() gives back nothing but the connection slot's session.
        if (ec) return;
        owner_ = "ws-" + std::to_string(f_.nextId++);
        // The wake function must not own the session: the session holds the subscriber, and a
        // strong reference back from the subscriber's wake would form a cycle that keeps both
        // alive.
        std::weak_ptr<StreamSession> weak = this->shared_from_this();
        auto ex = ws_.get_executor();
        auto gate = f_.gate;
        SubscriberOptions so;
        so.rateHz = rateHz_;
        // Rate 0 stands for every record and gets the long queue. With the default options, rate 0
        // may lag 4096 records, while rate 10 has at most 64 waiting.
        so.capacity = rateHz_ > 0.0 ? f_.opts.reducedRateQueue : f_.opts.fullRateQueue;
        so.wake = [weak, ex, gate] {
            // The lock stays held across the post. stop() takes the same mutex to close the gate,
            // so once it has done so no post is under way and no later wake gets past the check.
            std::lock_guard<std::mutex> g(gate->mu);
            if (!gate->open) return;
            net::post(ex, [weak] {
                if (auto s = weak.lock()) s->pump();
            });
        };
        sub_ = f_.host.fanout().subscribe(std::move(so));
        control(json{{"event", "hello"}, {"rate", rateHz_}});
        doRead();
    }

    // Queues an answer and starts a write if none is running. With 16 answers already waiting, the
    // next one closes the connection instead, so a client that sends without reading cannot make
    // the queue grow without end.
    void control(const json& message) {
        if (control_.size() >= kMaxControlWaiting) {
            closeNow();
            return;
        }
        control_.push_back(message.dump() + "\n");
        pump();
    }

    void doRead() {
        ws_.async_read(in_,
                       beast::bind_front_handler(&StreamSession::onRead, this->shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
        if (ec) {
            finish();
            return;
        }
        const std::string text = beast::buffers_to_string(in_.data());
        in_.consume(in_.size());
        // The false argument turns off exceptions: malformed text gives a discarded value, which
        // is not an object, so op stays empty and the client gets the error answer below.
        const json m = json::parse(text, nullptr, false);
        const std::string op = m.is_object() && m.contains("op") && m["op"].is_string()
                                   ? m["op"].get<std::string>()
                                   : std::string();
        Lease& lease = f_.host.lease();
        if (op == "take") {
            // A connection that already holds the lease gets the same token back with a fresh
            // time-out, because owner_ stays the same for the life of the connection.
            const Lease::Taken t = lease.take(owner_);
            if (t.ok) {
                token_ = t.token;
                control({{"event", "lease"}, {"token", t.token}, {"timeout_ms", t.expiresInMs}});
            } else {
                control({{"event", "lease-refused"}, {"error", t.error}});
            }
        } else if (op == "renew") {
            // use() both checks and extends. Before any take, or after a release, token_ is empty
            // and use() refuses it, so the client is told that the lease is lost.
            if (lease.use(token_)) {
                control({{"event", "lease"},
                         {"token", token_},
                         {"timeout_ms", lease.timeout().count()}});
            } else {
                control(
                    {{"event", "lease-lost"}, {"error", "this connection does not hold control"}});
            }
        } else if (op == "release") {
            // The result is ignored on purpose of the protocol: the client hears "released"
            // whether or not its token still held the lease, since in both cases it has no control
            // afterwards.
            lease.release(token_);
            token_.clear();
            control({{"event", "released"}});
        } else {
            control({{"event", "error"},
                     {"error", "a message is {\"op\": \"take\" | \"renew\" | \"release\"}"}});
        }
        // control() may have closed the connection just above, when too many answers were waiting;
        // another read must not start then.
        if (!closed_) doRead();
    }

    // The single place that picks what to send next. A WebSocket stream allows one write at a
    // time, so a call during a write does nothing and onWrite calls again when it ends. Lease
    // answers go first, then the notice of an overflow, then records, which keeps answers prompt
    // under a heavy record flow.
    void pump() {
        if (writing_ || closed_ || sub_ == nullptr) return;
        if (!control_.empty()) {
            out_ = std::move(control_.front());
            control_.pop_front();
            write();
            return;
        }
        // Checked before taking records, so the backlog of a client that fell behind is not sent;
        // the notice goes out as its last message, and onWrite closes after it.
        if (sub_->overflowed()) {
            dropping_ = true;
            out_ = json{{"event", "dropped"},
                        {"error", "this client fell behind the full-rate stream (" +
                                      std::to_string(f_.opts.fullRateQueue) +
                                      " records waiting) and is closed"}}
                       .dump() +
                   "\n";
            write();
            return;
        }
        batch_.clear();
        // Records beyond the batch stay queued for the pump that follows the write. With 1200
        // waiting and none arriving, the messages hold 512, 512 and 176 records.
        sub_->take(batch_, kBatchRecords);
        // Nothing is in flight after this return, so the stream rests until the next wake or
        // control message calls pump() again.
        if (batch_.empty()) return;
        out_.clear();
        for (const auto& item : batch_) {
            out_ += item->line;
            out_ += '\n';
        }
        batch_.clear();
        write();
    }

    void write() {
        writing_ = true;
        ws_.text(true);
        // async_write only refers to the bytes, so they live in the member out_, which must stay
        // untouched until onWrite; writing_ guards that.
        ws_.async_write(net::buffer(out_), beast::bind_front_handler(&StreamSession::onWrite,
                                                                     this->shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t) {
        writing_ = false;
        if (ec) {
            finish();
            return;
        }
        if (dropping_) {
            // Set before the close starts so that a wake already posted finds pump() shut and
            // cannot begin another write.
            closed_ = true;
            ws_.async_close(
                websocket::close_reason(websocket::close_code::policy_error, "fell behind"),
                [self = this->shared_from_this()](beast::error_code) { self->finish(); });
            // The lease and the queue are given up now, without waiting for the peer to answer the
            // close. The handler above keeps the session alive until then, and its own finish()
            // finds nothing left to do.
            finish();
            return;
        }
        pump();
    }

    // Cuts the TCP connection without a WebSocket close frame, since a peer that does not read
    // would hold that frame up as well. The read or write still pending then ends with an error.
    void closeNow() {
        closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        finish();
    }

    // The connection is over: its lease (if it holds it) and its queue go.
    void finish() {
        // Several paths meet here (a read error, a write error, a forced close, the destructor),
        // and the work must happen once.
        if (finished_) return;
        finished_ = true;
        closed_ = true;
        // An empty owner, as when the handshake failed, matches no lease, so this call is harmless
        // in that case.
        f_.host.lease().ownerGone(owner_);
        if (sub_) f_.host.fanout().unsubscribe(sub_);
    }

    websocket::stream<Stream> ws_;
    Front::Impl& f_;
    std::unique_ptr<ConnectionSlot> slot_;
    double rateHz_;
    std::string owner_;
    std::string token_;
    std::shared_ptr<Subscriber> sub_;
    beast::flat_buffer in_;
    std::deque<std::string> control_;
    std::vector<StreamItemPtr> batch_;
    std::string out_;
    bool writing_ = false;
    bool dropping_ = false;
    bool closed_ = false;
    bool finished_ = false;
};

Request toRequest(const http::request<http::string_body>& req, bool tls) {
    Request r;
    r.method = std::string(req.method_string());
    const std::string target(req.target());
    const auto q = target.find('?');
    // Without a '?' q is npos and substr takes the whole target. "/api/stream?rate=10" gives the
    // path "/api/stream" and the query "rate=10".
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    r.body = req.body();
    r.tls = tls;
    static const std::pair<http::field, const char*> kHeaders[] = {
        {http::field::authorization, "authorization"},
        {http::field::cookie, "cookie"},
        {http::field::origin, "origin"},
        {http::field::host, "host"},
    };
    // The keys are written in lower case whatever the client sent, since find() ignores case; code
    // that reads the map has to use these spellings.
    for (const auto& [field, name] : kHeaders) {
        const auto it = req.find(field);
        if (it != req.end()) r.headers[name] = std::string(it->value());
    }
    const auto lease = req.find("X-Lease");
    if (lease != req.end()) r.headers["x-lease"] = std::string(lease->value());
    return r;
}

// The rate a stream asks for: absent 0 (every record); else a number in
// [0.1, 1000]. False when it is not one.
bool streamRate(const std::string& query, double& rate) {
    bool present = false;
    const std::string text = queryValue(query, "rate", &present);
    rate = 0.0;
    if (!present) return true;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "10x" leaves end at the 'x' and fails, and strtod would
    // accept "nan" and "inf", which isfinite turns away.
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    // An explicit 0 means the same as no rate at all. It has to be tested before the range, whose
    // lower bound of 0.1 would refuse it.
    if (v == 0.0) return true;
    if (v < 0.1 || v > 1000.0) return false;
    rate = v;
    return true;
}

// Serves one connection as a cycle: doRead, onRead, send, then doRead again or doClose. The next
// read starts only after the reply is written, so requests are answered in order. Each pending
// operation owns the session through a shared_ptr; a path that starts no new operation thereby
// ends the connection.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(Stream&& s, Front::Impl& f, std::unique_ptr<ConnectionSlot> slot)
        : stream_(std::move(s)), f_(f), slot_(std::move(slot)) {}

    void run() {
        if constexpr (kTls<Stream>) {
            // Bounds the handshake, so a client that connects and stays silent frees its slot
            // after 10 seconds.
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->doRead();
                                    });
        } else {
            doRead();
        }
    }

  private:
    void doRead() {
        // A parser handles a single message, so each request gets a new one, with its limits set
        // again. buffer_ is kept, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(kMaxBodyBytes);
        parser_->header_limit(kMaxHeaderBytes);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::onRead, this->shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
        // The client closed cleanly between two requests, which is the normal end of a kept-alive
        // connection.
        if (ec == http::error::end_of_stream) {
            doClose();
            return;
        }
        if (ec == http::error::body_limit) {
            // The parser stopped in mid-message, so where the next request would begin is unknown:
            // the connection has to close after the answer. The 11 is Beast's form of HTTP/1.1,
            // used because no finished request supplies a version.
            send(jsonReply(413, {{"error", "the body is larger than the " +
                                               std::to_string(kMaxBodyBytes) +
                                               " bytes a request may hold"}}),
                 false, 11);
            return;
        }
        if (ec == http::error::header_limit) {
            send(jsonReply(431, {{"error", "the headers are larger than the bound"}}), false, 11);
            return;
        }
        // No peer is left to answer, or it took too long, so the session is just let go.
        if (ec == beast::error::timeout || ec == net::error::operation_aborted ||
            ec == net::error::connection_reset || ec == net::error::eof) {
            return;
        }
        if (ec) {
            send(jsonReply(400, {{"error", "not an HTTP request: " + ec.message()}}), false, 11);
            return;
        }
        http::request<http::string_body> req = parser_->release();
        const Request r = toRequest(req, kTls<Stream>);
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        Reply refusal;
        // The gate comes before the upgrade check, so a WebSocket request passes the same
        // admission as any other.
        const Route* route = f_.router.admit(r, refusal);
        if (route == nullptr) {
            send(std::move(refusal), keepAlive, version);
            return;
        }
        if (websocket::is_upgrade(req)) {
            if (route->path != Router::kStreamPath) {
                send(jsonReply(400, {{"error", "only " + std::string(Router::kStreamPath) +
                                                   " is a WebSocket"}}),
                     false, version);
                return;
            }
            double rate = 0.0;
            if (!streamRate(r.query, rate)) {
                send(jsonReply(400, {{"error",
                                      "rate must be a number in [0.1, 1000] (0 or "
                                      "absent: every record)"}}),
                     false, version);
                return;
            }
            beast::get_lowest_layer(stream_).expires_never();
            // The stream and the slot move out, leaving this session an empty shell. It must start
            // nothing more on stream_ and ends when this handler returns.
            std::make_shared<StreamSession<Stream>>(std::move(stream_), f_, std::move(slot_), rate)
                ->run(std::move(req));
            return;
        }
        if (!route->blocking) {
            send(route->handle(r), keepAlive, version);
            return;
        }
        if (f_.waiting.load() >= f_.opts.maxWaitingRequests) {
            send(jsonReply(503, {{"error", "too many requests wait for the tracker"}}), keepAlive,
                 version);
            return;
        }
        ++f_.waiting;
        // The route is kept as a pointer into the router, while the request is copied because r
        // ends with this function. The pool's one thread runs these in turn, leaving the event
        // loop free.
        net::post(*f_.blocking, [self = this->shared_from_this(), route, r, keepAlive, version] {
            Reply rep = route->handle(r);
            --self->f_.waiting;
            // The reply goes back to the connection's strand, because stream_ must not be used
            // from the pool's thread.
            net::post(self->stream_.get_executor(),
                      [self, rep = std::move(rep), keepAlive, version]() mutable {
                          self->send(std::move(rep), keepAlive, version);
                      });
        });
    }

    void send(Reply rep, bool keepAlive, unsigned version) {
        // async_write takes the response by reference, so the completion handler shares ownership
        // to keep it alive until the last byte is written.
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(rep.status), version);
        res->set(http::field::server, "tracker-server");
        res->set(http::field::content_type, rep.contentType);
        res->set("X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : rep.headers) res->set(name, value);
        res->body() = std::move(rep.body);
        res->keep_alive(keepAlive);
        // Sets Content-Length from the body, so it must follow the assignment of the body.
        res->prepare_payload();
        http::async_write(
            stream_, *res,
            [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
                if (ec) return;
                if (!res->keep_alive()) {
                    self->doClose();
                    return;
                }
                self->doRead();
            });
    }

    void doClose() {
        if constexpr (kTls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            // What the client still sends (the rest of a body too large) is
            // read and dropped until it closes, a bound, or a time-out, so
            // that closing with unread bytes does not reset the connection
            // before the client has read the answer.
            stream_.expires_after(std::chrono::seconds(5));
            drain(0);
        }
    }

    void drain(std::size_t total) {
        constexpr std::size_t kMaxDrainBytes = 1 << 20;
        // Past 1 MiB, or on an error or the 5-second deadline set once in doClose(), no new read
        // starts, the last reference goes and the socket closes.
        if (total > kMaxDrainBytes) return;
        stream_.async_read_some(net::buffer(sink_), [self = this->shared_from_this(), total](
                                                        beast::error_code ec, std::size_t n) {
            if (!ec) self->drain(total + n);
        });
    }

    Stream stream_;
    Front::Impl& f_;
    std::unique_ptr<ConnectionSlot> slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    char sink_[4096];
};

}  // namespace

void Front::Impl::accept() {
    // Each accepted socket gets a strand of its own, so one connection's handlers run one after
    // another although several threads run ioc.
    acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed, which ends the loop. Other errors concern a single attempt and
        // fall through to the next accept().
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            // At the bound the socket is closed without an HTTP answer. With the default of 512
            // live connections, the next one is dropped here.
            if (connections.load() >= opts.maxConnections) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                auto slot = std::make_unique<ConnectionSlot>(connections);
                if (tlsContext) {
                    std::make_shared<HttpSession<TlsStream>>(
                        TlsStream(std::move(socket), *tlsContext), *this, std::move(slot))
                        ->run();
                } else {
                    std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)),
                                                               *this, std::move(slot))
                        ->run();
                }
            }
        }
        accept();
    });
}

Front::Front(Host& host, const Router& router, FrontOptions o)
    : impl_(std::make_unique<Impl>(host, router, std::move(o))) {}

Front::~Front() {
    stop();
}

bool Front::start(std::string& why) {
    Impl& f = *impl_;
    try {
        if (!f.opts.certFile.empty() || !f.opts.keyFile.empty()) {
            if (f.opts.certFile.empty() || f.opts.keyFile.empty()) {
                why = "TLS needs both --cert and --key";
                return false;
            }
            f.tlsContext.emplace(ssl::context::tls_server);
            f.tlsContext->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                      ssl::context::no_tlsv1_1);
            f.tlsContext->use_certificate_chain_file(f.opts.certFile);
            f.tlsContext->use_private_key_file(f.opts.keyFile, ssl::context::pem);
        }
        std::string address = f.opts.address;
        // Takes an IPv6 address in brackets: "[::1]" becomes "::1", as make_address wants it bare.
        // Apart from "localhost", names are not resolved; they make it throw, and the text lands
        // in why.
        if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        if (address == "localhost") address = "127.0.0.1";
        const tcp::endpoint ep(net::ip::make_address(address), f.opts.port);
        f.acceptor.emplace(net::make_strand(f.ioc));
        f.acceptor->open(ep.protocol());
        f.acceptor->set_option(net::socket_base::reuse_address(true));
        f.acceptor->bind(ep);
        f.acceptor->listen(net::socket_base::max_listen_connections);
        // Read back from the socket, because with port 0 the number is known only after the bind.
        f.boundPort = f.acceptor->local_endpoint().port();
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    f.blocking.emplace(1);
    // Has to come before the threads start: run() returns at once when the context has no work,
    // and the pending accept is that work.
    f.accept();
    const unsigned n = f.opts.threads == 0 ? 1 : f.opts.threads;
    for (unsigned i = 0; i < n; ++i) f.threads.emplace_back([&f] { f.ioc.run(); });
    f.started = true;
    return true;
}

unsigned short Front::port() const {
    return impl_->boundPort;
}

bool Front::tls() const {
    return impl_->tlsContext.has_value();
}

void Front::stop() {
    Impl& f = *impl_;
    {
        // Closed first, even when start() did not succeed, so that record wakes stop posting
        // before the loop is halted.
        std::lock_guard<std::mutex> g(f.gate->mu);
        f.gate->open = false;
    }
    if (!f.started) return;
    f.started = false;
    // Posted because the accept handlers use the acceptor on its strand. The loop may stop before
    // this runs; the reset below, after the threads are joined, closes the acceptor in any case.
    net::post(f.acceptor->get_executor(), [&f] {
        beast::error_code ignored;
        f.acceptor->close(ignored);
    });
    f.ioc.stop();
    for (auto& t : f.threads) t.join();
    f.threads.clear();
    // Waits for the handlers already queued, including one that is talking to the tracker. Their
    // replies are posted to a stopped context and are not sent.
    if (f.blocking) f.blocking->join();
    f.blocking.reset();
    f.acceptor.reset();
}

}  // namespace server
