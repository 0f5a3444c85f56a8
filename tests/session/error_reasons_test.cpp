// The reason a failing call records for its thread (quorin/error.h): one row
// per failure of the session's main calls, each checked for its code and for
// the words of its message that a person needs (the port, the address, the
// operating system's reason).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "quorin/error.h"
#include "tests/session/session_support.h"

namespace {

using namespace sessiontest;
using QUORIN::ERRORCODE;
using QUORIN::S_SIXDTRACKER;

// A controller address where a socket receives every datagram and answers
// none: the session's frames arrive, and nothing comes back.
constexpr const char* kSilentPeer = "127.0.11.1";

class SilentPeer {
  public:
    explicit SilentPeer(const char* ip) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(40975);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{3, 0};
        if (bound_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~SilentPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Waits (at most 3 s) for one datagram; its length, -1 if none came.
    long receive() {
        char buf[2048];
        return static_cast<long>(::recv(fd_, buf, sizeof buf, 0));
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

struct Outcome {
    int result;
    QUORIN::LASTERROR error;
};

// The call's result and what it recorded, starting from an empty record.
Outcome call(const std::function<int()>& f) {
    QUORIN::ClearLastError();
    const int r = f();
    return {r, QUORIN::LastError()};
}

void expectReason(const Outcome& o, ERRORCODE code, const std::string& words) {
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error.code, code) << QUORIN::ErrorCodeName(o.error.code) << ": " << o.error.message;
    EXPECT_NE(std::string(o.error.message).find(words), std::string::npos)
        << "message: \"" << o.error.message << "\", expected to contain \"" << words << "\"";
}

// Calls that fail before any link exists, or on a serial port that cannot be
// opened as asked: the reason comes from the arguments or the system.
TEST(ErrorReasons, OpeningAndUnopenedSessionFailuresSayWhy) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // A pty held open by one session (at the low speed, which carries no
    // searches); the second Init on it must be refused.
    S_SIXDTRACKER holder(0);
    SerialRecord held = serialRecord(pty.path, 19200);
    ASSERT_EQ(holder.Init(&held), 1);

    struct Row {
        const char* what;
        std::function<int()> call;
        ERRORCODE code;
        std::string words;
    };
    const std::string missing = "/dev/quorin-no-such-port";
    const std::string notATerminal = "/dev/null";
    const Row rows[] = {
        {"serial Init on a missing device",
         [&] {
             S_SIXDTRACKER s(0);
             SerialRecord r = serialRecord(missing, 115200);
             return s.Init(&r);
         },
         QUORIN::ERR_LINK, missing + ": No such file or directory"},
        {"serial Init at an unsupported baud rate",
         [&] {
             S_SIXDTRACKER s(0);
             SerialRecord r = serialRecord(pty.path, 12345);
             return s.Init(&r);
         },
         QUORIN::ERR_BAD_ARGUMENT, "baud rate 12345 is not supported"},
        {"serial Init with one and a half stop bits",
         [&] {
             S_SIXDTRACKER s(0);
             SerialRecord r{pty.path.c_str(), 115200, 8, 0, 1};
             return s.Init(&r);
         },
         QUORIN::ERR_BAD_ARGUMENT, "stop bits 1"},
        {"serial Init on a port another session holds",
         [&] {
             S_SIXDTRACKER s(0);
             SerialRecord r = serialRecord(pty.path, 115200);
             return s.Init(&r);
         },
         QUORIN::ERR_LINK, pty.path + ": port in use by another program"},
        {"serial Init on something that is not a terminal",
         [&] {
             S_SIXDTRACKER s(0);
             SerialRecord r = serialRecord(notATerminal, 115200);
             return s.Init(&r);
         },
         QUORIN::ERR_LINK, "/dev/null: not a serial port"},
        {"Init without an argument",
         [&] {
             S_SIXDTRACKER s;
             return s.Init(nullptr);
         },
         QUORIN::ERR_BAD_ARGUMENT, "no address or port"},
        {"Init on a session already open", [&] { return holder.Init(&held); }, QUORIN::ERR_LINK,
         "already open on " + pty.path},
        {"a command before Init",
         [&] {
             S_SIXDTRACKER s;
             return s.Ping();
         },
         QUORIN::ERR_NOT_OPEN, "not open"},
        {"a proxy call before Init",
         [&] {
             S_SIXDTRACKER s;
             unsigned long sn = 0;
             return s.TckGetSerialNumber(&sn);
         },
         QUORIN::ERR_NOT_OPEN, "not open"},
        {"a proxy call on an open session before binding",
         [&] {
             unsigned long sn = 0;
             return holder.TckGetSerialNumber(&sn);
         },
         QUORIN::ERR_NOT_BOUND, "TckObjectBind"},
        {"a search on a 19200-baud link", [&] { return holder.TckADMSearch(); }, QUORIN::ERR_LINK,
         "19200-baud"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expectReason(call(row.call), row.code, row.words);
    }
    // The failed openings left the holder's port as it was: it still works.
    EXPECT_TRUE(holder.IsOpen());
    EXPECT_EQ(holder.Quit(), 1);
}

// Calls on an open UDP link whose controller receives and never answers: one
// command waits out its time-out while a second is refused as busy, and a
// frame the frame rule refuses never leaves. Each thread reads its own record.
TEST(ErrorReasons, ExchangeFailuresOnAnOpenLinkSayWhy) {
    SilentPeer peer(kSilentPeer);
    ASSERT_TRUE(peer.bound());
    AddressRecord address(kSilentPeer);
    S_SIXDTRACKER s;
    ASSERT_EQ(s.Init(address.arg()), 1);

    Outcome waited{};
    std::thread first([&] { waited = call([&] { return s.Ping(); }); });
    // The Ping has reached the controller, so its busy flag is set and it is
    // waiting for an answer that never comes.
    ASSERT_GT(peer.receive(), 0);
    const Outcome refused = call([&] { return s.Ping(); });
    first.join();

    {
        SCOPED_TRACE("a command while another waits");
        expectReason(refused, QUORIN::ERR_BUSY, "another command");
    }
    {
        SCOPED_TRACE("a command with no answer");
        expectReason(waited, QUORIN::ERR_TIMEOUT,
                     std::string("no answer from ") + kSilentPeer + " within 1000 ms");
    }
    {
        SCOPED_TRACE("a frame refused by the frame rule");
        // 0x80808080 as a float: the payload word is four start markers.
        std::uint32_t bits = 0x80808080u;
        float markers;
        std::memcpy(&markers, &bits, sizeof markers);
        expectReason(call([&] { return s.SetTckInitTrackDistance(markers); }),
                     QUORIN::ERR_FRAME_RULE, "refused");
    }
    // A success leaves the record as it was (the thread's last failure).
    EXPECT_EQ(QUORIN::LastError().code, QUORIN::ERR_FRAME_RULE);
    EXPECT_EQ(s.Quit(), 1);
    {
        SCOPED_TRACE("a command after Quit");
        expectReason(call([&] { return s.Ping(); }), QUORIN::ERR_NOT_OPEN, "not open");
    }
}

TEST(ErrorReasons, CodeNamesCoverTheListAndNothingElse) {
    EXPECT_STREQ(QUORIN::ErrorCodeName(QUORIN::ERR_NONE), "NONE");
    EXPECT_STREQ(QUORIN::ErrorCodeName(QUORIN::ERR_TIMEOUT), "TIMEOUT");
    EXPECT_STREQ(QUORIN::ErrorCodeName(QUORIN::ERR_OUT_OF_MEMORY), "OUT_OF_MEMORY");
    EXPECT_STREQ(QUORIN::ErrorCodeName(QUORIN::ERR_CANCELLED), "CANCELLED");
    EXPECT_STREQ(QUORIN::ErrorCodeName(static_cast<ERRORCODE>(10)), "UNKNOWN");
    EXPECT_STREQ(QUORIN::ErrorCodeName(static_cast<ERRORCODE>(-1)), "UNKNOWN");
    QUORIN::ClearLastError();
    EXPECT_EQ(QUORIN::LastError().code, QUORIN::ERR_NONE);
    EXPECT_STREQ(QUORIN::LastError().message, "");
}

}  // namespace
