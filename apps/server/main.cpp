// tracker-server: one tracker shared on the network. It opens one session
// (UDP, a serial port, or the simulator in this process: the link options of
// tracker-cli), binds, detects the accessory, starts the stream and serves
//   - the API under /api/ (JSON over HTTP, the records over a WebSocket, the
//     API document at /api/openapi.json), and
//   - the dashboard at /.
// It listens on loopback unless --listen names another address, which then
// needs the token (made at the first start into a file only the user can
// read). Ctrl-C or SIGTERM closes it as a closing host does.
//
// Exit status: 0 after a stop by signal, 1 when the session or the listener
// could not be opened, 2 a wrong command line.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/program_args.h"
#include "apps/server/auth.h"
#include "apps/server/host.h"
#include "apps/server/http_front.h"
#include "apps/server/mqtt.h"
#include "apps/server/routes.h"
#include "sim/accessory.h"

#ifndef QUORIN_SERVER_WEB_RELATIVE
// Joined to the directory of the running program, not to the working directory: a program in
// /usr/local/bin looks in /usr/local/bin/../share/quorin/web.
#define QUORIN_SERVER_WEB_RELATIVE "../share/quorin/web"
#endif
#ifndef QUORIN_SERVER_WEB_SOURCE
#define QUORIN_SERVER_WEB_SOURCE ""
#endif

namespace {

// The dashboard's files: --web-dir, else installed beside the program
// (<prefix>/share/quorin/web), else the source tree the program was built
// from (a build tree's program).
std::string webDir(const std::string& given) {
    // A directory named by the user is returned unchecked, so a wrong path is not replaced by the
    // installed dashboard behind the user's back.
    if (!given.empty()) return given;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto installed = exe.parent_path() / QUORIN_SERVER_WEB_RELATIVE;
        // The directory counts as installed only when it holds index.html. The error_code overload
        // makes an unreadable path count as absent instead of throwing.
        if (std::filesystem::exists(installed / "index.html", ec)) return installed.string();
    }
    return QUORIN_SERVER_WEB_SOURCE;
}

bool splitListen(const std::string& text, std::string& address, unsigned short& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    address = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long v = std::strtoul(p.c_str(), &end, 10);
    // The end pointer must have reached the terminator, so 80x fails. A number too large for
    // strtoul comes back as ULONG_MAX and fails the range test. Port 0 passes, as the request for
    // any free port.
    if (p.empty() || *end != '\0' || v > 65535) return false;
    port = static_cast<unsigned short>(v);
    return true;
}

// Makes a fresh directory for every run, so captures of two servers never share one. A relative
// TMPDIR is ignored in favour of /tmp, and an empty return means the directory could not be made.
std::string defaultCaptureDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                        "/tracker-server-captures-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, which is why it needs the
    // string's own writable buffer and why `templ` is the result afterwards.
    if (::mkdtemp(templ.data()) == nullptr) return "";
    return templ;
}

}  // namespace

// Runs in a fixed order: check the command line, load the token, block the signals, open the host,
// then start the HTTP front and the MQTT front on it. A failure on the way closes what was already
// opened. Wrong options are found before the tracker is touched, which keeps status 2 apart from
// status 1.
int main(int argc, char** argv) {
    CLI::App app{"One tracker shared on the network: an HTTP and WebSocket API and a dashboard.",
                 "tracker-server"};
    progargs::standard(app);
    app.footer(
        "exactly one of --sim, --address, --serial names the tracker.\n"
        "exit status: 0 stopped by a signal, 1 the session or the listener could not be opened, "
        "2 usage error");

    server::HostOptions ho;
    // A reference into `ho`: what the link options write here is what Host receives. The parser
    // keeps references to all these variables, so they have to live until parse() has run.
    cli::LinkOptions& link = ho.link;
    bool useSim = false;
    app.add_option("--address", link.address, "a controller over UDP (port 40975)");
    app.add_option("--serial", link.serial, "a controller on a serial port (/dev/ttyX)");
    app.add_option("--baud", link.baud, "the serial port's baud rate")
        ->check(CLI::Range(1ul, 4000000ul))
        ->default_val(115200);
    app.add_flag("--sim", useSim, "the simulator, started in this process");
    app.add_option("--sim-address", link.simAddress,
                   "the simulator's loopback address (127.x.y.z; default 127.0.0.78)");
    app.add_flag("--sim-pty", link.simPty,
                 "the simulator on a pseudo-terminal, opened as a serial port");
    app.add_flag("--sim-log", link.simLog, "the simulator's line per message, on standard error");
    std::string accessoryName;
    app.add_option("--sim-accessory", accessoryName,
                   "the simulator with that accessory attached: probe, handprobe, "
                   "handprobe-dual, scanner, 6dof, 6dof-old, extsync")
        ->check([](const std::string& v) {
            // The parser takes an empty string as accepted and any other text as the error to
            // show; the parsed kind is thrown away here and worked out again after parsing.
            sim::AccessoryKind k;
            return sim::parseAccessory(v, k) ? std::string() : "unknown accessory: " + v;
        });
    app.add_option("--sim-serial", ho.simSerial, "the simulated tracker's serial number")
        ->check(CLI::Range(1ul, 4294967295ul));
    app.add_option("--sim-rate", ho.simRateHz, "the simulator's records per second (default 1000)")
        ->check(progargs::finiteRange(1.0, 1000000.0));
    app.add_option("--sim-scenario", ho.simScenario,
                   "the simulator plays this scenario file (sim/README.md) once the stream runs");
    app.add_option("--sim-batch", ho.simFramesPerDatagram,
                   "records per datagram the simulator sends (1 to 48; default 1)")
        ->check(CLI::Range(1u, 48u));

    std::string listen = "127.0.0.1:8080";
    std::string tokenFile, certFile, keyFile, web;
    double leaseSeconds = 30.0;
    bool noStream = false;
    unsigned threads = 2;
    app.add_option("--listen", listen,
                   "ADDR:PORT to listen on (default 127.0.0.1:8080; port 0: any free one). Any "
                   "address beyond loopback needs the token");
    app.add_option(
        "--token-file", tokenFile,
        "the token's file (made when missing, mode 0600); with it the token is needed "
        "on loopback too. Default beyond loopback: $XDG_CONFIG_HOME/quorin/server-token");
    app.add_option("--cert", certFile, "TLS: the certificate chain (PEM)");
    app.add_option("--key", keyFile, "TLS: the private key (PEM)");
    app.add_option("--web-dir", web, "the dashboard's files (default: installed with the program)");
    app.add_option("--capture-dir", ho.captureDir,
                   "where capture-start writes (default: a new directory in $TMPDIR)");
    app.add_option("--lease-seconds", leaseSeconds,
                   "control ends when its holder has not used it for this long (default 30)")
        ->check(progargs::finiteRange(1.0, 86400.0));
    app.add_flag("--no-stream", noStream, "do not start the real-time stream at the start");
    app.add_option("--threads", threads, "event-loop threads (default 2)")
        ->check(CLI::Range(1u, 64u));
    // The starting value comes from FrontOptions, so leaving the option out keeps the front's own
    // default. The number in the help text is written by hand and has to follow a change there.
    std::size_t streamQueue = server::FrontOptions{}.fullRateQueue;
    app.add_option("--stream-queue", streamQueue,
                   "records a full-rate stream client may lag behind before it is dropped "
                   "(default 4096)")
        ->check(CLI::Range(16ul, 1000000ul));

    server::MqttOptions mqtt;
    server::addMqttOptions(app, mqtt);

    const int parsed = progargs::parse(app, argc, argv);
    // Zero or more is an exit status to leave with at once; a negative result means the program
    // goes on.
    if (parsed >= 0) return parsed;
    // Counts the ways the tracker was named: --sim with --serial gives 2, none of them gives 0,
    // and both are refused. An empty string stands for an option that was not given.
    const int named =
        (useSim ? 1 : 0) + (link.address.empty() ? 0 : 1) + (link.serial.empty() ? 0 : 1);
    if (named != 1) {
        std::fprintf(stderr,
                     "tracker-server: name the tracker: exactly one of --sim, --address A.B.C.D, "
                     "--serial /dev/ttyX\nusage: tracker-server --help\n");
        return 2;
    }
    // The result can be ignored because the option's check has already refused any name that
    // parseAccessory does not know.
    if (!accessoryName.empty()) sim::parseAccessory(accessoryName, link.simAccessory);
    server::FrontOptions fo;
    if (!splitListen(listen, fo.address, fo.port)) {
        std::fprintf(stderr, "tracker-server: --listen takes ADDR:PORT, not %s\n", listen.c_str());
        return 2;
    }
    // MqttFront::start() resolves the same options again; checking them here reports a mistake as
    // a usage error before a session is opened.
    if (std::string why; mqtt.enabled() && !server::checkMqttOptions(mqtt, why)) {
        std::fprintf(stderr, "tracker-server: %s\nusage: tracker-server --help\n", why.c_str());
        return 2;
    }
    // True when just one of the two is given; both or neither pass.
    if (certFile.empty() != keyFile.empty()) {
        std::fprintf(stderr, "tracker-server: TLS needs both --cert and --key\n");
        return 2;
    }
    fo.certFile = certFile;
    fo.keyFile = keyFile;
    fo.threads = threads;
    fo.fullRateQueue = streamQueue;
    ho.startStream = !noStream;
    // The option's range, 1 to 86400 seconds, keeps the product far from overflow. 1.5 seconds
    // becomes 1500 ms, and anything finer than a millisecond is cut off.
    ho.leaseTimeout = std::chrono::milliseconds(static_cast<long long>(leaseSeconds * 1000.0));

    // The credential: needed beyond loopback, and whenever a file is named.
    server::Credential credential;
    const bool loopback = server::isLoopback(fo.address);
    if (!loopback || !tokenFile.empty()) {
        std::string why;
        const std::string path = tokenFile.empty() ? server::defaultTokenFile() : tokenFile;
        // Loaded before the host opens, so a token that cannot be read or made ends the program
        // without having disturbed the tracker.
        if (!credential.load(path, why)) {
            std::fprintf(stderr, "tracker-server: the token: %s\n", why.c_str());
            return 1;
        }
    }
    if (ho.captureDir.empty()) ho.captureDir = defaultCaptureDir();

    // SIGINT and SIGTERM wait for the main thread (sigwait); every thread
    // started from here on has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this has to come before Host,
    // Front and MqttFront start any. A thread with SIGTERM unblocked could take the signal and end
    // the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    server::Host host(ho);
    std::string why;
    if (!host.open(why)) {
        std::fprintf(stderr, "tracker-server: %s\n", why.c_str());
        return 1;
    }
    server::WebFiles files;
    files.dir = webDir(web);
    server::Router router(host, credential, files);
    server::Front front(host, router, fo);
    if (!front.start(why)) {
        std::fprintf(stderr, "tracker-server: cannot listen on %s: %s\n", listen.c_str(),
                     why.c_str());
        // From here on the session is open, so each failing path closes the host itself before it
        // returns.
        host.close();
        return 1;
    }
    std::unique_ptr<server::MqttFront> mqttFront;
    // `mqttFront` stays null when MQTT is off, and the later uses test for that. When it was asked
    // for and cannot start, the whole server gives up instead of running without it.
    if (mqtt.enabled() && !(mqttFront = server::MqttFront::start(host, mqtt, why))) {
        std::fprintf(stderr, "tracker-server: MQTT: %s\n", why.c_str());
        front.stop();
        host.close();
        return 1;
    }
    const auto status = host.status();
    // An address with colons gets brackets so that the port stands apart in the printed URL: ::1
    // and 8080 become [::1]:8080.
    const std::string shown =
        fo.address.find(':') != std::string::npos ? "[" + fo.address + "]" : fo.address;
    std::printf("tracker-server: tracker %lu (%s)\n",
                status["identity"]["serial_number"].get<unsigned long>(),
                status["identity"]["controller"].get<std::string>().c_str());
    if (credential.required()) {
        std::printf("tracker-server: the token is in %s\n", credential.file().c_str());
    }
    std::printf("tracker-server: captures go to %s\n", ho.captureDir.c_str());
    // The port is asked from the front, not taken from the options, because with port 0 the real
    // one is known only after start().
    std::printf("tracker-server: listening on %s://%s:%u/\n", front.tls() ? "https" : "http",
                shown.c_str(), front.port());
    if (mqttFront) {
        std::printf("tracker-server: publishing to the MQTT broker %s under %s\n",
                    mqtt.broker.c_str(), mqttFront->topic("").c_str());
    }
    // Standard output is fully buffered when it is a pipe or a file. Without the flush, a program
    // waiting for the address would see nothing while this thread sleeps in sigwait.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "tracker-server: stopping (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    // Both fronts use the host, so they stop first and the host closes last. The MqttFront
    // destructor calls stop() again, which then returns at once.
    front.stop();
    if (mqttFront) mqttFront->stop();
    host.close();
    return 0;
}
