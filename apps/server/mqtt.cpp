/*
 * Publishes the tracker's records in batches, with its status and health, to an MQTT 5 broker, and
 * runs commands that arrive from it. Libmosquitto's network thread runs the callbacks, the
 * publisher drains the fan-out, cuts batches and sends them, and the commander runs queued
 * requests one at a time. They share one State: `mu` guards the connection flags, outgoing buffer,
 * message ids and counters, `cmdMu` the request queue and its stop flag. Setup is finished before
 * the threads run; stopping ends the commander first, then the publisher, then the network thread.
 */
#include "apps/server/mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "apps/program_args.h"
#include "apps/server/host.h"
#include "apps/server/mqtt_records.h"

namespace server {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// How often the publisher looks whether the status changed.
constexpr auto kStatusCheck = std::chrono::milliseconds(100);
// Requests waiting for the command thread; one more is refused as busy.
constexpr std::size_t kMaxQueuedCommands = 16;
// The broker keeps the session (the subscription, the requests meanwhile)
// this long after the server's connection went.
constexpr std::uint32_t kSessionExpiryS = 60;
// The record queue the fan-out keeps for the publisher: a batch period's
// worth at any rate the tracker streams, many times over.
constexpr std::size_t kSubscriberCapacity = 1 << 16;

// The library's set-up is global to the process, so it runs once however many fronts are started.
// Its cleanup waits for process exit, because ending one front must not take the library away from
// another.
void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        std::atexit([] { mosquitto_lib_cleanup(); });
    });
}

// The password from the file (its first line), refused when the file is
// readable or writable by anybody but its owner.
bool readPasswordFile(const std::string& path, std::string& out, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "the password file " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    // stat() follows links, so a link is judged by its target. A directory or a named pipe is
    // refused here, before opening a pipe could block the start.
    if (!S_ISREG(st.st_mode)) {
        why = "the password file " + path + " is not a regular file";
        return false;
    }
    // Any permission bit for group or others refuses the file: 0600 & 077 is 0 and passes, 0640 &
    // 077 is 040 and fails.
    if ((st.st_mode & 077) != 0) {
        why = "the password file " + path + " may be read by others (make it mode 0600)";
        return false;
    }
    std::ifstream f(path);
    // A file of zero bytes fails here, while a file whose first line is blank gives an empty
    // password.
    if (!f || !std::getline(f, out)) {
        why = "the password file " + path + " is empty or cannot be read";
        return false;
    }
    // getline removes only the line feed, so a file with CRLF line ends would leave a carriage
    // return at the end of the password.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

// Splits the broker option into host and port. The port starts as the default for the transport
// and is replaced only when one is written. On failure `why` is set, and `host` and `port` may
// hold partial results that callers must not use.
bool parseBroker(const std::string& text, bool tls, std::string& host, int& port,
                 std::string& why) {
    port = tls ? 8883 : 1883;
    host = text;
    // [v6]:port, host:port, or a bare host.
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            why = "--mqtt " + text + ": an unclosed [";
            return false;
        }
        // In [::1]:1884 the closing bracket is at index 4, so the host is the 3 characters from
        // index 1, and the port text starts at index 6, after the colon.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                why = "--mqtt " + text + ": expected :PORT after ]";
                return false;
            }
            portText = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // The first and the last colon differ, so there are at least two: a bare ::1 is refused,
        // as it cannot be told where the address ends and a port begins.
        if (text.find(':') != colon) {
            why = "--mqtt " + text + ": write an IPv6 address as [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (host.empty()) {
        why = "--mqtt " + text + ": no host";
        return false;
    }
    // The second test catches a colon with nothing after it: "broker:" is an error, while "broker"
    // keeps the default port. Reading back() is valid because a host that is not empty implies a
    // text that is not empty.
    if (!portText.empty() || (text.back() == ':')) {
        char* end = nullptr;
        const long p = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end != '\0' || p < 1 || p > 65535) {
            why = "--mqtt " + text + ": the port is not a number from 1 to 65535";
            return false;
        }
        port = static_cast<int>(p);
    }
    return true;
}

// One command, copied out of the library's message, whose memory ends with the callback. The flag
// beside `correlation` tells empty correlation data, which is still sent back, from none at all.
struct Request {
    std::string name;
    std::string payload;
    std::string responseTopic;
    std::string correlation;  // bytes
    bool hasCorrelation = false;
    std::string lease;
};

// One batch waiting in the outgoing buffer.
struct Pending {
    std::vector<std::uint8_t> binary;
    std::string json;  // empty unless records/json is on
    // Kept beside the encoded bytes because the items themselves are gone by then; the buffer
    // limit and the drop counter are counted in records, not batches.
    std::size_t records = 0;
};

}  // namespace

// Everything the threads share. The library and the threads hold its plain address, so it must
// stay at one place in memory until stop() has joined them; the unique_ptr around it may move, the
// object may not.
struct MqttFront::State {
    Host& host;
    MqttOptions opts;
    std::string brokerHost;
    int brokerPort = 0;
    std::string password;
    bool havePassword = false;
    unsigned long long serial = 0;
    std::string base;  // "<prefix>/<serial>/"
    std::string statusTopic, healthTopic, recordsTopic, recordsJsonTopic, cmdFilter;

    mosquitto* mosq = nullptr;
    // Set by start() before the threads exist and replaced by the publisher alone after an
    // overflow. stop() touches it only once the publisher is joined, so it needs no lock.
    std::shared_ptr<Subscriber> sub;

    mutable std::mutex mu;
    std::condition_variable cv;  // publisher: records, acknowledgements, connection, stop
    // `stop` ends publisherLoop(), while `stopped` makes a second call of MqttFront::stop() return
    // at once.
    bool stop = false;
    bool stopped = false;
    bool connected = false;
    bool connectedChanged = false;  // the publisher publishes the status at once
    std::string lastConnectError;
    // Outgoing records.
    std::deque<Pending> pending;
    // Equals the sum of `records` over `pending`, so every push and pop has to change both under
    // one hold of the lock.
    std::size_t pendingRecords = 0;
    // Binary record batches alone; its size is the send window that pump() compares with the
    // configured limit. Ids of JSON copies go to `otherMids` and take no room in that window.
    std::unordered_set<int> inflightMids;
    std::unordered_set<int> otherMids;  // status, health, answers: sent, not acknowledged
    std::unordered_set<int> earlyAcks;  // acknowledged before publish() returned its id
    std::atomic<bool> armed{false};     // the publisher waits for the first record of a batch
    // Counters (mu held).
    unsigned long long batchesMade = 0, batchesSent = 0, batchesAcked = 0;
    unsigned long long recordsMade = 0, recordsDropped = 0, batchesRefused = 0;
    unsigned long long connects = 0, disconnects = 0, subscriberOverflows = 0;
    unsigned long long commandsRun = 0, commandsRefusedBusy = 0, commandsUnanswerable = 0;
    // The id of the farewell status that stop() waits for; -1 matches no message, as real ids are
    // positive.
    int offlineMid = -1;
    bool offlineAcked = false;

    // Commands.
    std::mutex cmdMu;
    std::condition_variable cmdCv;
    std::deque<Request> requests;
    bool cmdStop = false;

    std::thread publisher;
    std::thread commander;

    State(Host& h, MqttOptions o) : host(h), opts(std::move(o)) {}

    // ---- libmosquitto's callbacks (network thread) --------------------------

    void onConnect(int rc) {
        // A refused connection leaves `connected` false and keeps the broker's reason for the
        // counters.
        if (rc != 0) {
            std::lock_guard<std::mutex> g(mu);
            lastConnectError = mosquitto_reason_string(rc);
            return;
        }
        // The broker may have lost our session (restarted): subscribe again
        // every time. No-local: the front's own answers never come back.
        mosquitto_subscribe_v5(mosq, nullptr, cmdFilter.c_str(), 1, MQTT_SUB_OPT_NO_LOCAL, nullptr);
        {
            std::lock_guard<std::mutex> g(mu);
            // Lets pump() send again, and the changed flag makes the publisher repeat the status
            // at once, which replaces a retained last will left by a lost connection.
            connected = true;
            connectedChanged = true;
            ++connects;
            lastConnectError.clear();
        }
        cv.notify_all();
    }

    void onDisconnect(int rc) {
        {
            std::lock_guard<std::mutex> g(mu);
            // The ids in flight are kept. The library sends unacknowledged QoS 1 messages again
            // after a reconnect under the same ids, so their acknowledgements still find their
            // entries and free the window.
            connected = false;
            connectedChanged = true;
            ++disconnects;
            if (rc != 0) lastConnectError = mosquitto_reason_string(rc);
        }
        cv.notify_all();
    }

    void onPublish(int mid, int reason) {
        {
            std::lock_guard<std::mutex> g(mu);
            if (mid == offlineMid) offlineAcked = true;
            // An id belongs to one of the sets, and which one decides how it counts. Removing a
            // batch id makes room in the window, and the notify below lets the publisher fill it.
            if (inflightMids.erase(mid) != 0) {
                ++batchesAcked;
                // In MQTT 5, reason codes from 0x80 up are failures. Such a batch counts as
                // acknowledged and as refused, and it is not sent again.
                if (reason >= 0x80) ++batchesRefused;
            } else if (otherMids.erase(mid) == 0) {
                // Before the publishing thread learnt the id: it looks here.
                earlyAcks.insert(mid);
            }
        }
        cv.notify_all();
    }

    // Runs on the network thread, so it only reads and queues the request; running a command here
    // would hold up acknowledgements and keep-alives. A request that cannot be queued is answered
    // from here.
    void onMessage(const mosquitto_message* m, const mosquitto_property* props) {
        const std::string topic = m->topic != nullptr ? m->topic : "";
        const std::string cmdBase = base + "cmd/";
        // With the base "lab/17/", the topic lab/17/cmd/position gives the name "position". Topics
        // outside that prefix are ignored.
        if (topic.compare(0, cmdBase.size(), cmdBase) != 0) return;
        Request r;
        r.name = topic.substr(cmdBase.size());
        char* rt = nullptr;
        if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &rt, false) !=
                nullptr &&
            rt != nullptr) {
            r.responseTopic = rt;
        }
        // The library hands out copies that the caller has to free. free() accepts the null that
        // remains when the property is absent.
        std::free(rt);
        // Without a response topic the sender could never learn the result, so the command is
        // counted and not run.
        if (r.responseTopic.empty()) {
            std::lock_guard<std::mutex> g(mu);
            ++commandsUnanswerable;
            return;
        }
        void* cd = nullptr;
        std::uint16_t cdLen = 0;
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &cd, &cdLen, false) !=
            nullptr) {
            r.hasCorrelation = true;
            if (cd != nullptr) r.correlation.assign(static_cast<const char*>(cd), cdLen);
        }
        std::free(cd);
        // The lease token: the user property "lease" (the first one).
        for (const mosquitto_property* p = props; p != nullptr; p = mosquitto_property_next(p)) {
            if (mosquitto_property_identifier(p) != MQTT_PROP_USER_PROPERTY) continue;
            char* name = nullptr;
            char* value = nullptr;
            if (mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                    false) != nullptr) {
                // Other user properties are skipped, but their two strings still have to be freed
                // before the loop goes on. The first "lease" ends the search, so a second one has
                // no effect.
                const bool isLease = name != nullptr && std::strcmp(name, "lease") == 0;
                if (isLease && value != nullptr) r.lease = value;
                std::free(name);
                std::free(value);
                if (isLease) break;
            }
        }
        // Tested before the payload is copied, and after the response topic and correlation data
        // are read, so that the refusal can reach its sender.
        if (m->payloadlen < 0 || static_cast<std::size_t>(m->payloadlen) > kMaxBodyBytes) {
            answer(r, refuse(413, "the request is larger than " + std::to_string(kMaxBodyBytes) +
                                      " bytes"));
            return;
        }
        r.payload.assign(static_cast<const char*>(m->payload),
                         static_cast<std::size_t>(m->payloadlen));
        {
            std::lock_guard<std::mutex> g(cmdMu);
            // With 16 requests waiting, the next one is answered 503, as is any that arrives once
            // stopping has begun. `r` is moved only in this branch, so the refusal below still has
            // its topic and correlation data.
            if (requests.size() < kMaxQueuedCommands && !cmdStop) {
                requests.push_back(std::move(r));
                cmdCv.notify_one();
                return;
            }
        }
        {
            std::lock_guard<std::mutex> g(mu);
            ++commandsRefusedBusy;
        }
        // Neither mutex may be held here, because answer() takes `mu` through noteOther() and the
        // mutex is not recursive.
        answer(r, refuse(503, "too many requests wait; try again"));
    }

    // ---- publishing -------------------------------------------------------------

    // QoS 1 publish; the message id, or -1.
    int publish(const std::string& topic, const void* data, std::size_t len, bool retain,
                const mosquitto_property* props = nullptr) {
        int mid = -1;
        const int rc = mosquitto_publish_v5(mosq, &mid, topic.c_str(), static_cast<int>(len), data,
                                            1, retain, props);
        // Not connected: the library keeps a QoS 1 message and sends it once
        // it is (it has its id).
        if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) return mid;
        return -1;
    }

    // A message that is not a record batch: its acknowledgement is expected
    // (otherMids) unless it came already. True when it did.
    bool noteOther(int mid) {
        // A message the library did not take has no acknowledgement to wait for.
        if (mid < 0) return false;
        std::lock_guard<std::mutex> g(mu);
        if (earlyAcks.erase(mid) != 0) return true;
        otherMids.insert(mid);
        return false;
    }

    // Called by the commander and, for refusals, by the network thread. Correlation data goes back
    // byte for byte, so a client with several requests open can match the answers.
    void answer(const Request& r, const Outcome& o) {
        json a = {{"status", o.status}, {"ok", o.ok()}, {"command", r.name}, {"body", o.body}};
        // The name and the body can carry text from outside. With the default handler, dump()
        // would throw on invalid UTF-8; this one puts a replacement character there.
        const std::string text = a.dump(-1, ' ', false, json::error_handler_t::replace);
        mosquitto_property* props = nullptr;
        if (r.hasCorrelation) {
            // The cast loses nothing, since the length was read from a 16-bit field in
            // onMessage().
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, r.correlation.data(),
                                          static_cast<std::uint16_t>(r.correlation.size()));
        }
        mosquitto_property_add_string(&props, MQTT_PROP_CONTENT_TYPE, "application/json");
        noteOther(publish(r.responseTopic, text.data(), text.size(), false, props));
        // The property list stays the caller's after publishing, so it is freed here whether or
        // not the message was accepted.
        mosquitto_property_free_all(&props);
    }

    // The caller holds `mu`, which makes the numbers belong to one moment. Records made equal
    // those sent, buffered and dropped together, except while pump() is handing over a batch,
    // which is then in none of the three.
    json countersLocked() const {
        return {{"connected", connected},
                {"connects", connects},
                {"disconnects", disconnects},
                {"last_error", lastConnectError},
                {"batches_made", batchesMade},
                {"batches_sent", batchesSent},
                {"batches_acknowledged", batchesAcked},
                {"batches_refused", batchesRefused},
                {"records_made", recordsMade},
                {"records_buffered", pendingRecords},
                {"records_dropped", recordsDropped},
                {"inflight", inflightMids.size()},
                {"subscriber_overflows", subscriberOverflows},
                {"commands_run", commandsRun},
                {"commands_refused_busy", commandsRefusedBusy},
                {"commands_unanswerable", commandsUnanswerable},
                {"batch_records", opts.batchRecords},
                {"batch_period_ms", opts.batchPeriodMs},
                {"buffer_records", opts.bufferRecords}};
    }

    // Cuts `batch` into the outgoing buffer (mu held).
    void cutLocked(std::vector<StreamItemPtr>& batch) {
        if (batch.empty()) return;
        mqtt::BatchHeader h;
        // The header takes the counters before this batch is added. With batches of 500 records,
        // the first has sequence 0 and first record 0, the second 1 and 500. `dropped` is the
        // total so far; both casts wrap at 2^32.
        h.sequence = static_cast<std::uint32_t>(batchesMade);
        h.dropped = static_cast<std::uint32_t>(recordsDropped);
        h.firstRecord = recordsMade;
        h.serial = serial;
        Pending p;
        p.binary = mqtt::encodeBatch(h, batch);
        if (opts.jsonRecords) p.json = mqtt::batchJson(h, batch);
        p.records = batch.size();
        ++batchesMade;
        recordsMade += batch.size();
        pendingRecords += p.records;
        pending.push_back(std::move(p));
        // The buffer's bound: the oldest batches go first.
        while (pendingRecords > opts.bufferRecords && pending.size() > 1) {
            pendingRecords -= pending.front().records;
            recordsDropped += pending.front().records;
            pending.pop_front();
        }
        // Leaves the caller an empty vector ready for the next batch; the early return above makes
        // cutting an empty one harmless.
        batch.clear();
    }

    // Hands batches to the library while connected and the window has room.
    void pump(std::unique_lock<std::mutex>& lk) {
        // Called with the lock held and returns with it held, but lets go of it for each send.
        // That is why the connection, the buffer and the window are all tested again on every
        // round.
        while (connected && !pending.empty() && inflightMids.size() < opts.inflight) {
            Pending p = std::move(pending.front());
            pending.pop_front();
            pendingRecords -= p.records;
            // Sending without the lock lets the callbacks go on. The acknowledgement may therefore
            // arrive before the id is recorded, and onPublish() then leaves it in `earlyAcks` for
            // the checks below.
            lk.unlock();
            const int mid = publish(recordsTopic, p.binary.data(), p.binary.size(), false);
            const int jsonMid =
                p.json.empty() ? -1
                               : publish(recordsJsonTopic, p.json.data(), p.json.size(), false);
            lk.lock();
            if (jsonMid >= 0 && earlyAcks.erase(jsonMid) == 0) otherMids.insert(jsonMid);
            if (mid < 0) {
                // The library refused it (out of memory, too large): lost.
                recordsDropped += p.records;
                continue;
            }
            ++batchesSent;
            // Acknowledged already, so it must not enter the window: no later callback would
            // remove it, and its slot would be lost for good.
            if (earlyAcks.erase(mid) != 0) {
                ++batchesAcked;
            } else {
                inflightMids.insert(mid);
            }
        }
    }

    // The status fields whose change publishes the status at once.
    static json stateOf(const json& st, bool connectedNow) {
        // A missing field becomes null, so two looks that both lack it compare as equal and do not
        // cause a publication.
        auto pick = [&](const char* a, const char* b) -> json {
            if (!st.contains(a) || !st[a].contains(b)) return nullptr;
            return st[a][b];
        };
        return {pick("mode", "value"),        pick("link", "state"), pick("accessory", "state"),
                pick("stream", "on"),         pick("lease", "held"), pick("capture", "active"),
                pick("capture", "last_file"), connectedNow};
    }

    // Must be called without `mu`, which it takes for the counters and again in noteOther(). The
    // message is retained, so a client that subscribes later gets the latest status at once.
    void publishStatus() {
        json st = host.status();
        json c;
        {
            std::lock_guard<std::mutex> g(mu);
            c = countersLocked();
        }
        st["online"] = true;
        st["serial_number"] = serial;
        st["mqtt"] = std::move(c);
        const std::string text = st.dump(-1, ' ', false, json::error_handler_t::replace);
        noteOther(publish(statusTopic, text.data(), text.size(), true));
    }

    void publishHealth(const json& h) {
        const std::string text = h.dump(-1, ' ', false, json::error_handler_t::replace);
        // Not retained, unlike the status: a new subscriber waits for the next change or the next
        // full period.
        noteOther(publish(healthTopic, text.data(), text.size(), false));
    }

    void publisherLoop() {
        // Microseconds keep fractions of the option: 2.5 ms becomes 2500.
        const auto period =
            std::chrono::microseconds(static_cast<long long>(opts.batchPeriodMs * 1000.0));
        const auto statusPeriod =
            std::chrono::microseconds(static_cast<long long>(opts.statusPeriodS * 1e6));
        std::vector<StreamItemPtr> taken, batch;
        // The maximum means that no batch is open. This holds throughout the loop: the deadline is
        // set with a batch's first record and reset whenever the batch is cut.
        auto batchDeadline = SteadyClock::time_point::max();
        auto nextCheck = SteadyClock::now();
        auto nextFull = SteadyClock::now();
        json lastState, lastHealth;
        std::unique_lock<std::mutex> lk(mu);
        while (!stop) {
            // Each round starts with the lock held, for the test of `stop`, and gives it up while
            // the queue is drained so that the callbacks are not held back.
            lk.unlock();
            // Records: a batch starts with its first record and goes when it
            // is full or its period is over.
            taken.clear();
            sub->take(taken, kSubscriberCapacity);
            if (sub->overflowed()) {
                // Fell behind the tracker by a whole queue (should not happen:
                // the buffer is ours): a new queue, the gap counted.
                host.fanout().unsubscribe(sub);
                // Records already in `taken` are still batched below; what the old queue lost
                // shows as an overflow, not in the count of dropped records.
                subscribe();
                std::lock_guard<std::mutex> g(mu);
                ++subscriberOverflows;
            }
            const auto now = SteadyClock::now();
            lk.lock();
            for (auto& item : taken) {
                // The period runs from the moment the publisher picks up the first record. With a
                // limit of 500, taking 1200 records into an empty batch cuts two full ones and
                // leaves 200 open under a new deadline.
                if (batch.empty()) batchDeadline = now + period;
                batch.push_back(std::move(item));
                if (batch.size() >= opts.batchRecords) {
                    cutLocked(batch);
                    batchDeadline = SteadyClock::time_point::max();
                }
            }
            // With a period of 0 the deadline equals `now`, so whatever a round finds is cut in
            // that same round.
            if (!batch.empty() && now >= batchDeadline) {
                cutLocked(batch);
                batchDeadline = SteadyClock::time_point::max();
            }
            pump(lk);
            // Status and health: on change, and once a period in any case.
            const bool fresh = connectedChanged;
            // Cleared under the lock, so a change of connection that comes after this point is
            // seen in the next round.
            connectedChanged = false;
            const bool online = connected;
            lk.unlock();
            // Nothing is published while offline: the library keeps QoS 1 messages until it is
            // connected, so old status messages would pile up in it and all go out later.
            if (online && (fresh || now >= nextCheck)) {
                nextCheck = now + kStatusCheck;
                const json st = host.status();
                const json state = stateOf(st, online);
                const json h = host.health();
                const json hstate = {h.value("ok", false), h.value("link", ""),
                                     h.value("streaming", false)};
                const bool full = now >= nextFull;
                if (fresh || full || state != lastState) {
                    publishStatus();
                    lastState = state;
                }
                if (fresh || full || hstate != lastHealth) {
                    publishHealth(h);
                    lastHealth = hstate;
                }
                // A change alone does not move the full period; only a reconnect or a full
                // publication starts it again.
                if (fresh || full) nextFull = now + statusPeriod;
            }
            lk.lock();
            // The lock was free during the publishing above. A stop set in that time has already
            // sent its notification, so waiting without this test would sleep through it.
            if (stop) break;
            // Wait: for the batch's deadline, the next status look, an
            // acknowledgement or the connection (notified), and, when no
            // batch is open, for the first record (the fan-out's wake).
            auto until = std::min(batchDeadline, online ? nextCheck : now + kStatusCheck);
            if (batch.empty()) {
                // Arming comes before the look at the queue. A record arriving between the two is
                // either seen by queued() or finds the flag set and wakes the publisher; in the
                // opposite order it could be missed until the time-out.
                armed.store(true);
                if (sub->queued() > 0) continue;
            }
            // No condition is needed with this wait, because each round works out everything
            // afresh, so an early wake costs one extra pass.
            cv.wait_until(lk, until);
            armed.store(false);
        }
        // The open batch goes into the buffer; stop() sends it with the rest.
        cutLocked(batch);
    }

    void subscribe() {
        SubscriberOptions so;
        so.capacity = kSubscriberCapacity;
        // The callback holds `this`, so the subscriber has to be removed from the fan-out before
        // State is destroyed. Only the first record after arming takes the lock; the following
        // ones find the flag cleared and pass at little cost.
        so.wake = [this] {
            if (armed.exchange(false)) {
                // Taking the lock orders this with the publisher's wait.
                std::lock_guard<std::mutex> g(mu);
                cv.notify_all();
            }
        };
        sub = host.fanout().subscribe(std::move(so));
    }

    // ---- commands ---------------------------------------------------------------

    Outcome run(const Request& r) {
        if (r.name == "lease-take") {
            // A client behind the broker has no connection of its own that the server could watch,
            // so the lease is taken without an owner and ends by release or time-out.
            const Lease::Taken t = host.lease().take("");
            if (!t.ok) {
                Outcome o = refuse(409, t.error);
                o.body["expires_in_ms"] = t.expiresInMs;
                return o;
            }
            Outcome o;
            o.body = {{"lease", t.token},
                      {"expires_in_ms", t.expiresInMs},
                      {"how", "send this token as the user property \"lease\""}};
            return o;
        }
        if (r.name == "lease-release") {
            if (!host.lease().release(r.lease)) {
                return refuse(409, r.lease.empty() ? "no lease was given (user property \"lease\")"
                                                   : "this token does not hold the lease");
            }
            Outcome o;
            o.body = {{"released", true}};
            return o;
        }
        // The reads need no lease; they take no arguments.
        if (r.name == "position" || r.name == "environment" || r.name == "status" ||
            r.name == "health") {
            // An empty payload, one of blanks and {} all pass. [] or broken JSON is refused as not
            // an object, and {"a":1} because these reads take no arguments. Parsing without
            // exceptions reports bad text as a discarded value.
            const std::string_view p = r.payload;
            const auto first = p.find_first_not_of(" \t\r\n");
            if (first != std::string_view::npos) {
                json args = json::parse(p, nullptr, false);
                if (args.is_discarded() || !args.is_object()) {
                    return refuse(400, "the request is not a JSON object");
                }
                if (!args.empty()) return refuse(400, r.name + " takes no arguments");
            }
            if (r.name == "position") return host.position();
            if (r.name == "environment") return host.environment();
            Outcome o;
            o.body = r.name == "status" ? host.status() : host.health();
            return o;
        }
        // Every other name goes to the host with the lease token, which is empty when the sender
        // gave none, and the payload as it came.
        return host.command(r.name, r.lease, r.payload);
    }

    void commandLoop() {
        std::unique_lock<std::mutex> lk(cmdMu);
        while (true) {
            // Commands run one at a time in the order they arrived. The queue's lock is free while
            // one runs, so the network thread can go on adding requests.
            cmdCv.wait(lk, [&] { return cmdStop || !requests.empty(); });
            // Requests still queued at this point are not run. A command already running finishes
            // and is answered first, because stop is looked at only between commands.
            if (cmdStop) return;
            Request r = std::move(requests.front());
            requests.pop_front();
            lk.unlock();
            const Outcome o = run(r);
            answer(r, o);
            {
                std::lock_guard<std::mutex> g(mu);
                ++commandsRun;
            }
            lk.lock();
        }
    }
};

namespace {

// The pointer is the State given to mosquitto_new(), which the library passes back to each
// callback.
MqttFront::State* self(void* obj) {
    return static_cast<MqttFront::State*>(obj);
}

}  // namespace

// The parser keeps references to the fields of `o`, so it has to outlive the parsing. Defaults
// shown in the help are read from the values `o` holds at this call.
void addMqttOptions(CLI::App& app, MqttOptions& o) {
    const char* group = "MQTT (publish to a broker and take commands from it)";
    app.add_option("--mqtt", o.broker,
                   "the broker, HOST[:PORT] (1883, 8883 with TLS): publish under "
                   "<prefix>/<serial>/ and take commands from it")
        ->group(group);
    app.add_option("--mqtt-user", o.user, "the broker's user name")->group(group);
    app.add_option("--mqtt-password-file", o.passwordFile,
                   "a file (mode 0600) holding the broker's password; or set "
                   "QUORIN_MQTT_PASSWORD")
        ->group(group);
    app.add_option("--mqtt-tls-ca", o.tlsCa, "connect with TLS, trusting this CA certificate")
        ->check(CLI::ExistingFile)
        ->group(group);
    app.add_option("--mqtt-tls-cert", o.tlsCert, "the client certificate for TLS")
        ->check(CLI::ExistingFile)
        ->group(group);
    app.add_option("--mqtt-tls-key", o.tlsKey, "the client key for TLS")
        ->check(CLI::ExistingFile)
        ->group(group);
    app.add_option("--mqtt-client-id", o.clientId, "the client id (tracker-server-<serial>)")
        ->group(group);
    app.add_option("--mqtt-prefix", o.prefix, "the topics' first level")
        ->capture_default_str()
        ->group(group);
    app.add_option("--mqtt-batch", o.batchRecords, "at most this many records a batch")
        ->check(CLI::Range(std::size_t{1}, mqtt::kMaxBatchRecords))
        ->capture_default_str()
        ->group(group);
    app.add_option("--mqtt-batch-ms", o.batchPeriodMs,
                   "a batch goes at most this long after its first record arrived")
        ->check(progargs::finiteRange(0.0, 60000.0))
        ->capture_default_str()
        ->group(group);
    app.add_option("--mqtt-buffer", o.bufferRecords,
                   "records kept while the broker is unreachable (the oldest dropped beyond)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100000000}))
        ->capture_default_str()
        ->group(group);
    app.add_option("--mqtt-inflight", o.inflight,
                   "record batches sent and not yet acknowledged by the broker")
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000}))
        ->capture_default_str()
        ->group(group);
    app.add_flag("--mqtt-json", o.jsonRecords, "also publish every batch as JSON on records/json")
        ->group(group);
}

namespace {

// The broker's address and the password, from the options; false (why) for
// options that cannot work.
struct Resolved {
    std::string host;
    int port = 0;
    std::string password;
    bool havePassword = false;
};

// Used by both the early check and start(), so the two accept the same options. The first problem
// found ends it with `why` set.
bool resolve(const MqttOptions& o, Resolved& r, std::string& why) {
    // Naming a CA certificate is what turns TLS on, so it also selects the default port, 8883
    // instead of 1883.
    if (!parseBroker(o.broker, !o.tlsCa.empty(), r.host, r.port, why)) return false;
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        why = "--mqtt-tls-cert and --mqtt-tls-key go together";
        return false;
    }
    if (!o.tlsCert.empty() && o.tlsCa.empty()) {
        why = "a client certificate needs --mqtt-tls-ca";
        return false;
    }
    if (!o.passwordFile.empty()) {
        if (!readPasswordFile(o.passwordFile, r.password, why)) return false;
        r.havePassword = true;
    } else if (const char* env = std::getenv("QUORIN_MQTT_PASSWORD")) {
        // Read only when no password file is named, so the file wins. A variable that is set but
        // empty still counts as a password and needs a user name too.
        r.password = env;
        r.havePassword = true;
    }
    if (r.havePassword && o.user.empty()) {
        why = "a password needs a user name (--mqtt-user)";
        return false;
    }
    // + and # are wildcards in subscriptions and may not stand in a topic that is published to. A
    // slash is accepted and simply adds a level.
    if (o.prefix.empty() || o.prefix.find_first_of("+#") != std::string::npos) {
        why = "--mqtt-prefix must be a topic level without + or #";
        return false;
    }
    // The command line has the same range check; this one covers options filled in by other code,
    // for which a batch size of 0 would keep stop() from ever using up its remaining records.
    if (o.batchRecords == 0 || o.batchRecords > mqtt::kMaxBatchRecords) {
        why = "--mqtt-batch must be from 1 to " + std::to_string(mqtt::kMaxBatchRecords);
        return false;
    }
    return true;
}

}  // namespace

bool checkMqttOptions(const MqttOptions& o, std::string& why) {
    Resolved r;
    return resolve(o, r, why);
}

// Makes the client, sets its options, last will and callbacks, connects, subscribes to the fan-out
// and starts the threads last, so that they find everything ready. Null with `why` on failure; a
// client already made is destroyed by hand on those paths, as State does not do it.
std::unique_ptr<MqttFront> MqttFront::start(Host& host, const MqttOptions& o, std::string& why) {
    auto s = std::make_unique<State>(host, o);
    Resolved r;
    if (!resolve(o, r, why)) return nullptr;
    s->brokerHost = r.host;
    s->brokerPort = r.port;
    s->password = std::move(r.password);
    s->havePassword = r.havePassword;
    const json st = host.status();
    if (!st.contains("identity")) {
        why = "the host is not open";
        return nullptr;
    }
    s->serial = st["identity"].value("serial_number", 0ULL);
    s->base = o.prefix + "/" + std::to_string(s->serial) + "/";
    s->statusTopic = s->base + "status";
    s->healthTopic = s->base + "health";
    s->recordsTopic = s->base + "records";
    s->recordsJsonTopic = s->base + "records/json";
    // + stands for exactly one level, so cmd/position arrives and cmd/a/b does not.
    s->cmdFilter = s->base + "cmd/+";
    // The broker finds a kept session by the client id, so the id must stay the same across
    // restarts, as one built from the serial number does. Two clients with the same id would push
    // each other off the broker.
    const std::string clientId =
        o.clientId.empty() ? "tracker-server-" + std::to_string(s->serial) : o.clientId;

    initLibraryOnce();
    // Remains valid when the unique_ptr is moved into MqttFront at the end, since only the owner
    // changes and not the object's address.
    State* st_ = s.get();
    // A session the broker keeps across a reconnect (clean start off).
    s->mosq = mosquitto_new(clientId.c_str(), false, st_);
    if (s->mosq == nullptr) {
        why = std::string("the MQTT client could not be made: ") + std::strerror(errno);
        return nullptr;
    }
    // Has to be set before connecting: properties, reason codes and the no-local subscription
    // exist only in version 5.
    mosquitto_int_option(s->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(s->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The library's own window matches ours, so nothing waits inside it
    // unsent while connected.
    mosquitto_int_option(s->mosq, MOSQ_OPT_SEND_MAXIMUM,
                         static_cast<int>(std::min<std::size_t>(o.inflight + 32, 65535)));
    // Tries again every second without growing delays, well within the 60 seconds for which the
    // broker keeps the session.
    mosquitto_reconnect_delay_set(s->mosq, 1, 1, false);
    if (!o.user.empty()) {
        mosquitto_username_pw_set(s->mosq, o.user.c_str(),
                                  s->havePassword ? s->password.c_str() : nullptr);
    }
    if (!o.tlsCa.empty()) {
        const int rc = mosquitto_tls_set(s->mosq, o.tlsCa.c_str(), nullptr,
                                         o.tlsCert.empty() ? nullptr : o.tlsCert.c_str(),
                                         o.tlsKey.empty() ? nullptr : o.tlsKey.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            why = std::string("TLS could not be set up: ") + mosquitto_strerror(rc);
            mosquitto_destroy(s->mosq);
            return nullptr;
        }
    }
    // The last will: the retained status says the server is gone.
    const std::string will = json{{"online", false},
                                  {"serial_number", s->serial},
                                  {"reason", "the server's connection to the broker was lost"}}
                                 .dump();
    // The will travels in the connect packet, so it has to be set first. It is retained on the
    // status topic, where it replaces the last "online" message when the connection breaks.
    mosquitto_will_set_v5(s->mosq, s->statusTopic.c_str(), static_cast<int>(will.size()),
                          will.data(), 1, true, nullptr);
    mosquitto_connect_v5_callback_set(
        s->mosq, [](mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
            self(obj)->onConnect(rc);
        });
    mosquitto_disconnect_v5_callback_set(
        s->mosq, [](mosquitto*, void* obj, int rc, const mosquitto_property*) {
            self(obj)->onDisconnect(rc);
        });
    mosquitto_publish_v5_callback_set(
        s->mosq, [](mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
            self(obj)->onPublish(mid, reason);
        });
    mosquitto_message_v5_callback_set(
        s->mosq, [](mosquitto*, void* obj, const mosquitto_message* m,
                    const mosquitto_property* props) { self(obj)->onMessage(m, props); });
    mosquitto_property* connectProps = nullptr;
    mosquitto_property_add_int32(&connectProps, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpiryS);
    // Not reachable yet is no failure: the network thread tries again.
    const int rc = mosquitto_connect_bind_v5(s->mosq, s->brokerHost.c_str(), s->brokerPort,
                                             o.keepaliveS, nullptr, connectProps);
    mosquitto_property_free_all(&connectProps);
    // MOSQ_ERR_ERRNO stands for a system error such as a refused connection, which may pass with
    // time. Other errors, such as invalid arguments, would come back on every attempt, so they end
    // the start.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO) {
        why = std::string("the broker ") + o.broker + " cannot be used: " + mosquitto_strerror(rc);
        mosquitto_destroy(s->mosq);
        return nullptr;
    }
    if (rc == MOSQ_ERR_ERRNO) {
        std::lock_guard<std::mutex> g(s->mu);
        s->lastConnectError = std::strerror(errno);
    }
    s->subscribe();
    if (mosquitto_loop_start(s->mosq) != MOSQ_ERR_SUCCESS) {
        why = "the MQTT network thread could not start";
        // The subscriber's callback points into the State that is about to be destroyed, so it has
        // to be removed first.
        host.fanout().unsubscribe(s->sub);
        mosquitto_destroy(s->mosq);
        return nullptr;
    }
    s->publisher = std::thread([st_] { st_->publisherLoop(); });
    s->commander = std::thread([st_] { st_->commandLoop(); });
    return std::unique_ptr<MqttFront>(new MqttFront(std::move(s)));
}

MqttFront::MqttFront(std::unique_ptr<State> s) : s_(std::move(s)) {}

MqttFront::~MqttFront() {
    stop();
}

void MqttFront::stop(int drainMs) {
    State& s = *s_;
    {
        std::lock_guard<std::mutex> g(s.mu);
        // Tested and set under one hold of the lock, so that of several callers, the destructor
        // among them, just one does the work.
        if (s.stopped) return;
        s.stopped = true;
    }
    {
        std::lock_guard<std::mutex> g(s.cmdMu);
        s.cmdStop = true;
    }
    s.cmdCv.notify_all();
    // The commander ends while the publisher and the network thread still run, so the answer to
    // its last command can go out.
    if (s.commander.joinable()) s.commander.join();
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.stop = true;
    }
    s.cv.notify_all();
    // The loop cuts its open batch on the way out. After the join this thread alone uses the
    // subscriber and fills the buffer.
    if (s.publisher.joinable()) s.publisher.join();
    s.host.fanout().unsubscribe(s.sub);
    // What is left goes out, while the broker takes it, for at most drainMs.
    std::vector<StreamItemPtr> rest;
    s.sub->take(rest, kSubscriberCapacity);
    const auto until = SteadyClock::now() + std::chrono::milliseconds(drainMs);
    {
        std::unique_lock<std::mutex> lk(s.mu);
        while (!rest.empty()) {
            std::vector<StreamItemPtr> part;
            // Cuts the remaining records to the usual size: 1200 with a limit of 500 become 500,
            // 500 and 200. The buffer limit still applies and may drop the oldest.
            const std::size_t n = std::min(rest.size(), s.opts.batchRecords);
            part.assign(rest.begin(), rest.begin() + static_cast<long>(n));
            rest.erase(rest.begin(), rest.begin() + static_cast<long>(n));
            s.cutLocked(part);
        }
        // Goes on until everything is sent and acknowledged, the connection is gone or the time is
        // up. Acknowledgements wake the wait, and the next pump() uses the room they made.
        while (s.connected && (!s.pending.empty() || !s.inflightMids.empty())) {
            s.pump(lk);
            if (s.cv.wait_until(lk, until) == std::cv_status::timeout) break;
        }
    }
    // The counters go with it: a subscriber that saw this has seen every
    // batch before it (one publisher's messages arrive in order), and can
    // tell from records_made whether any is missing.
    json counters;
    {
        std::lock_guard<std::mutex> g(s.mu);
        counters = s.countersLocked();
    }
    const std::string offline = json{
        {"online", false},
        {"serial_number", s.serial},
        {"reason", "the server stopped"},
        {"mqtt", counters}}.dump();
    // Retained on the status topic, so it replaces the last "online" status for later subscribers
    // too.
    const int mid = s.publish(s.statusTopic, offline.data(), offline.size(), true);
    {
        std::unique_lock<std::mutex> lk(s.mu);
        s.offlineMid = mid;
        // The acknowledgement may have come before the id was stored, in which case it is waiting
        // in `earlyAcks`. The wait that follows has its own second, on top of drainMs, and ends
        // early when the connection is lost.
        if (mid >= 0 && s.earlyAcks.erase(mid) != 0) s.offlineAcked = true;
        s.cv.wait_until(lk, SteadyClock::now() + std::chrono::milliseconds(1000),
                        [&] { return s.offlineAcked || !s.connected; });
    }
    // A normal disconnect makes the broker discard the last will, so the message above stays as
    // the retained status. It must come before loop_stop(), which without force waits for the
    // network thread to end by itself; only then may the client be destroyed.
    mosquitto_disconnect_v5(s.mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    mosquitto_loop_stop(s.mosq, false);
    mosquitto_destroy(s.mosq);
    s.mosq = nullptr;
}

json MqttFront::counters() const {
    // Uses only State, not the library's client, so it can still be called after stop().
    std::lock_guard<std::mutex> g(s_->mu);
    return s_->countersLocked();
}

std::string MqttFront::topic(const std::string& leaf) const {
    // The base does not change after start(), so no lock is needed. An empty leaf gives the base
    // itself, such as "lab/17/".
    return s_->base + leaf;
}

}  // namespace server
