// tracker-server's MQTT front: the server as one member of a fleet on a
// message broker (Debian's libmosquitto, MQTT 5).
//
// Under <prefix>/<serial>/ (prefix "quorin", serial the tracker's):
//   status        retained JSON: the host's status plus "online": true and the
//                 front's own counters ("mqtt"); published when its state
//                 (mode, link, accessory, stream, lease, capture, broker
//                 link) changes and at least once a period (1 s). The last
//                 will, and a clean stop, replace it with
//                 {"online": false, "serial_number": N, "reason": ...}.
//   health        JSON, the link health: on change and once a period.
//   records       binary record batches (apps/server/mqtt_records.h), QoS 1.
//   records/json  the same batches as JSON, when asked for (--mqtt-json).
//   cmd/<name>    requests (see below); the front subscribes to cmd/+.
//
// Records lose nothing while the broker is reachable: every batch goes at
// QoS 1, at most `inflight` of them handed to the library and not yet
// acknowledged; the rest wait in the front's own buffer. While the broker is
// unreachable the library keeps the session and its unacknowledged batches
// (sent again on reconnect) and the buffer keeps up to `bufferRecords`
// records, dropping the oldest batches beyond that (counted in the status,
// and in every later batch's header).
//
// Commands: a request's payload is the command's JSON arguments, exactly as
// the HTTP API takes them; it must carry the MQTT 5 response topic (else it
// is not run: nobody could learn its outcome) and may carry correlation data,
// which the answer carries back. The answer, QoS 1 on the response topic:
//   {"status": 200, "ok": true, "command": "<name>", "body": {...}}
// where status and body are the host's outcome (4xx refused with nothing
// sent to the tracker, 5xx the tracker or link failed, with the library's
// reason). The lease: cmd/lease-take answers {"lease": TOKEN, ...}; every
// command that changes the tracker carries TOKEN in the MQTT 5 user property
// "lease"; cmd/lease-release (with the property) ends it; an unused lease
// ends after the host's lease time-out. cmd/position, cmd/environment,
// cmd/status and cmd/health need no lease.
//
// Threads: libmosquitto's network thread (callbacks), a publisher thread
// (records, status, health) and a command thread (runs the host's commands,
// which may block up to the library's time-out). stop() ends them all.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace CLI {
class App;
}

namespace server {

class Host;

struct MqttOptions {
    std::string broker;        // HOST[:PORT]; empty: no MQTT front
    std::string user;          // the broker's user name ("" none)
    std::string passwordFile;  // a file (mode 0600 or stricter) holding the password
    std::string tlsCa;         // CA certificate file: connect with TLS
    std::string tlsCert;       // client certificate and key (both or neither)
    std::string tlsKey;
    std::string clientId;  // "" : tracker-server-<serial>
    std::string prefix = "quorin";
    std::size_t batchRecords = 100;      // at most this many records a batch
    double batchPeriodMs = 20.0;         // a batch goes at most this long after its first record
    std::size_t bufferRecords = 600000;  // records kept while the broker is away
    std::size_t inflight = 64;           // batches handed to the library, not acknowledged
    bool jsonRecords = false;            // also records/json
    int keepaliveS = 5;
    double statusPeriodS = 1.0;

    bool enabled() const { return !broker.empty(); }
};

// The --mqtt* options of tracker-server. The password is never an option
// value: --mqtt-password-file, or the environment variable
// QUORIN_MQTT_PASSWORD.
void addMqttOptions(CLI::App& app, MqttOptions& o);
// False with the reason for options that cannot work (a bad broker address,
// a password file readable by others, a password without a user name, TLS
// files that do not go together): the command line is wrong.
bool checkMqttOptions(const MqttOptions& o, std::string& why);

class MqttFront {
  public:
    // Connects (asynchronously: a broker not reachable yet is tried again
    // every second) and starts publishing the host's records. Null with the
    // reason in `why` for options that cannot work (a password file readable
    // by others, a bad port, TLS files missing). The host must be open and
    // outlive the front.
    static std::unique_ptr<MqttFront> start(Host& host, const MqttOptions& o, std::string& why);
    ~MqttFront();  // stop()
    MqttFront(const MqttFront&) = delete;
    MqttFront& operator=(const MqttFront&) = delete;

    // Sends what is buffered (waiting at most `drainMs` for the broker's
    // acknowledgements), marks the server offline, disconnects, joins the
    // threads. Idempotent.
    void stop(int drainMs = 2000);

    // The front's counters as the status topic shows them ("mqtt").
    nlohmann::json counters() const;
    std::string topic(const std::string& leaf) const;

    struct State;

  private:
    explicit MqttFront(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace server
