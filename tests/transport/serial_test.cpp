// The serial driver on pseudo-terminals: the driver opens the slave by name,
// the test holds the master (and its own slave descriptor, to look at the
// line settings).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "quorin/transport.h"
#include "tests/transport/transport_test_util.h"

namespace {

using ttest::StatusRecord;

// Owns both ends of a pseudo-terminal: the master plays the far end of the line, and the slave
// descriptor reaches the same device the driver opens by name, so settings made by the driver can
// be read through it. Copying is off because two objects would close the same descriptors.
class Pty {
  public:
    Pty() {
        char name[128] = {};
        ok_ = ::openpty(&master_, &slave_, name, nullptr, nullptr) == 0;
        name_ = name;
        // A non-blocking master lets writeAll see EAGAIN and wait with a limit, and lets the
        // tests' plain read loops end when the pty is empty instead of hanging.
        if (ok_) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        closeMaster();
        closeSlave();
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return ok_; }
    const char* name() const { return name_.c_str(); }
    int master() const { return master_; }
    int slave() const { return slave_; }
    void closeSlave() {
        if (slave_ >= 0) ::close(slave_);
        // The -1 turns a second close, such as the destructor's, into a no-op, so a descriptor
        // number that has since been reused is not closed by mistake.
        slave_ = -1;
    }
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    // Reads through the test's own slave descriptor, so it only works before closeSlave; after
    // that tcgetattr fails and the zeroed struct comes back.
    termios settings() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    // Short writes advance the pointer and go on, a full pty waits for room, and EINTR retries. On
    // false, part of the data may already have been written.
    bool writeAll(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(master_, p, n);
            if (w > 0) {
                p += w;
                n -= static_cast<std::size_t>(w);
            } else if (w < 0 && errno == EAGAIN) {
                pollfd f{master_, POLLOUT, 0};
                // The 3 seconds apply to each wait for room, not to the whole transfer.
                if (::poll(&f, 1, 3000) != 1) return false;
            } else if (!(w < 0 && errno == EINTR)) {
                return false;
            }
        }
        return true;
    }
    // Reads until `want` bytes are in `out` or `ms` passed.
    bool readUntil(std::vector<char>& out, std::size_t want, int ms = 5000) {
        // The deadline is fixed once and each poll gets only what is left of it, so a slow trickle
        // of bytes cannot stretch the wait.
        const auto until = ttest::Clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (out.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - ttest::Clock::now())
                    .count();
            if (left <= 0) return false;
            pollfd f{master_, POLLIN, 0};
            // A timed-out or interrupted poll goes back to the top, where the remaining time
            // decides whether to stop.
            if (::poll(&f, 1, static_cast<int>(left)) != 1) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        // Bytes already in `out` count towards `want`. One read may take up to 4096 bytes, so
        // surplus data overshoots `want` and gives false.
        return out.size() == want;
    }

  private:
    bool ok_ = false;
    int master_ = -1, slave_ = -1;
    std::string name_;
};

// Settings a port might have been left in by some other program.
termios cookedSettings(termios t) {
    // These three flag words are assigned outright, so unlisted bits are cleared; c_cflag below
    // keeps its other bits. Each word holds processing that a raw line must not have, such as CR
    // turned into LF, the eighth bit stripped, or input held until a line is complete.
    t.c_iflag = ICRNL | IXON | IXOFF | BRKINT | ISTRIP;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // CSIZE is a mask of several bits and has to be cleared before CS7 goes in: CS8 | CS7 would
    // still read as CS8.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARODD | CMSPAR)) | CS7 | PARENB | CSTOPB | CRTSCTS | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

// Compares the four flag words and both speeds; the control characters in c_cc are not part of it.
// EXPECT is used so that one run reports each field that differs.
void expectSameSettings(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
    EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
}

// A module with its port open and both threads started, writer before reader. A constructor cannot
// use ASSERT, so the results are stored and each test checks ok() before going on; if the port
// does not open, neither thread is started and ok() is false.
class SerialLink {
  public:
    explicit SerialLink(const char* port, unsigned long baud = 115200) {
        fd = m.SetupPort(port, baud, 8, 0, 0);
        if (fd < 0) return;
        writerOk = m.InitWriter(writer.get());
        readerOk = m.InitReader(reader.get());
    }
    ~SerialLink() { close(); }
    void close() {
        // Both threads are told to stop before either is closed, and the port goes last so that no
        // thread still uses its descriptor. A test may call this itself, and the destructor then
        // runs the whole sequence again.
        m.StopReader();
        m.StopWriter();
        m.CloseReader();
        m.CloseWriter();
        m.CloseCommPort();
    }
    bool ok() const { return fd >= 0 && writerOk == 1 && readerOk == 1; }
    int send(const std::vector<char>& v) {
        return m.WriterSend(const_cast<char*>(v.data()), v.size());
    }

    // Declared before the module so that they are destroyed after it: the module is handed
    // pointers into these records.
    StatusRecord reader, writer;
    CSdrv32Module m;
    int fd = -1, writerOk = 0, readerOk = 0;
};

TEST(Serial, LineSettingsAreAppliedAndTheOldOnesRestoredAtClose) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = cookedSettings(pty.settings());
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);
    // Read back rather than reusing `before`, because a pty does not keep all that it is told, CS7
    // and parity for example. This is the state the driver really finds and has to restore.
    const termios found = pty.settings();

    CSdrv32Module m;
    ASSERT_GE(m.SetupPort(pty.name(), 19200, 8, 0, 0), 0);
    // Has to be read while the port is open, since CloseCommPort puts the old settings back.
    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // The cooked settings asked for IXON, IXOFF, BRKINT, ISTRIP and ICRNL, so zero here means the
    // driver clears them and does not rely on the state it finds.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | PARMRK | ISTRIP | IGNBRK | BRKINT | ICRNL |
                           INLCR | IGNCR),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    m.CloseCommPort();
    expectSameSettings(pty.settings(), found);
}

// Works on a termios in memory without a device, so it can cover sizes and parities that a pty
// would refuse. The rows fix the codes: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop 0 for
// one stop bit and 2 for two.
TEST(Serial, EachLineSettingMapsToItsTermiosBits) {
    struct Row {
        unsigned long baud;
        unsigned char size, parity, stop;
        speed_t speed;
        tcflag_t cflag;  // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    };
    const Row rows[] = {
        {19200, 8, 0, 0, B19200, CS8},
        {9600, 7, 1, 0, B9600, CS7 | PARENB | PARODD},
        {115200, 8, 2, 2, B115200, CS8 | PARENB | CSTOPB},
        {38400, 6, 3, 0, B38400, CS6 | PARENB | PARODD | CMSPAR},
        {1200, 5, 4, 2, B1200, CS5 | PARENB | CMSPAR | CSTOPB},
        {921600, 8, 0, 2, B921600, CS8 | CSTOPB},
        {50, 8, 0, 0, B50, CS8},
        {4000000, 8, 0, 0, B4000000, CS8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.baud);
        // Starting from CS7, PARENB, CSTOPB and CRTSCTS shows that old bits are replaced and not
        // merely added to: the row for 50 baud has to end as plain CS8.
        termios t = cookedSettings(termios{});
        t.c_cflag |= HUPCL;
        ASSERT_TRUE(CSdrv32Module::MakeLineSettings(&t, r.baud, r.size, r.parity, r.stop));
        EXPECT_EQ(cfgetospeed(&t), r.speed);
        EXPECT_EQ(cfgetispeed(&t), r.speed);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), r.cflag);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL)) << "unlisted bits kept";
        // Input parity checking goes with the parity code: off for 0, on for 1 to 4.
        EXPECT_EQ((t.c_iflag & INPCK) != 0, r.parity != 0);
        EXPECT_EQ(t.c_iflag & (PARMRK | IGNBRK | BRKINT | IXON | IXOFF | ISTRIP | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
    }
}

TEST(Serial, SettingsThatTheDeviceDoesNotKeepAreRefused) {
    // A pty runs 8 data bits without parity whatever it is told; 8N2 it keeps.
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios found = pty.settings();
    {
        CSdrv32Module m;
        // Seven bits with even parity is a valid request, so it is the device that fails to keep
        // it. tcsetattr may report success when only part of a request took effect, and the driver
        // must still notice.
        EXPECT_EQ(m.SetupPort(pty.name(), 9600, 7, 2, 0), -1);
        // Checked while the module is still alive: the refused set-up itself has to restore the
        // settings, not the destructor.
        expectSameSettings(pty.settings(), found);
    }
    CSdrv32Module m;
    ASSERT_GE(m.SetupPort(pty.name(), 921600, 8, 0, 2), 0);
    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B921600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8 | CSTOPB));
    m.CloseCommPort();
}

// Each row has one bad value among otherwise good ones, so a refusal can only come from that
// value. Both the pure mapping and the full set-up must refuse it.
TEST(Serial, RefusedLineSettingsFailAndLeaveThePortAsItWas) {
    struct Row {
        const char* what;
        unsigned long baud;
        unsigned char size, parity, stop;
    };
    const Row rows[] = {
        {"non-standard rate", 12345, 8, 0, 0},        {"nine data bits", 19200, 9, 0, 0},
        {"four data bits", 19200, 4, 0, 0},           {"parity 5", 19200, 8, 5, 0},
        {"one and a half stop bits", 19200, 8, 0, 1}, {"stop bits 3", 19200, 8, 0, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const termios found = pty.settings();
        // Counted after the pty is made, so its two descriptors are part of the baseline.
        const int fds = ttest::fdCount();
        termios t = found;
        EXPECT_FALSE(CSdrv32Module::MakeLineSettings(&t, r.baud, r.size, r.parity, r.stop));
        CSdrv32Module m;
        EXPECT_EQ(m.SetupPort(pty.name(), r.baud, r.size, r.parity, r.stop), -1);
        expectSameSettings(pty.settings(), found);
        // The module is still in scope here, so the close being checked is SetupPort's own and not
        // the destructor's.
        EXPECT_EQ(ttest::fdCount(), fds) << "the port was closed again";
    }
}

// The port is opened in exclusive mode, which lasts as long as the device
// does, not the descriptor: every close (after a refused set-up too) clears it,
// or the next open by any user but root fails with "Device or resource busy".
// Run in a child that has dropped to an unprivileged user, since root skips
// the check.
TEST(Serial, ExclusiveModeIsClearedAtEveryCloseForUnprivilegedUsers) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code only: 10 to 13 for preparation, 20 to 22 for a normal open
    // and close, 30 and 31 for a refused set-up, 40 and 41 for a close by the destructor. _exit
    // keeps it from running the test program's own exit handlers.
    if (child == 0) {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) ::_exit(10);
            // Groups go first and the user last, because after setuid the process no longer has
            // the right to change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(11);
        }
        if (::geteuid() == 0) ::_exit(12);
        Pty pty;  // made by the unprivileged user, so its slave is that user's
        if (!pty.ok()) ::_exit(13);
        // A plain open takes no advisory lock, so a failure points to exclusive mode. The Pty's
        // own slave descriptor keeps the device alive throughout, so a flag left behind would not
        // vanish when the driver closes.
        const auto reopens = [&] {
            const int fd = ::open(pty.name(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        };
        {
            CSdrv32Module m;
            if (m.SetupPort(pty.name(), 19200, 8, 0, 0) < 0) ::_exit(20);
            const int other = ::open(pty.name(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (other >= 0) ::_exit(21);  // exclusive while the driver has it
            m.CloseCommPort();
        }
        if (!reopens()) ::_exit(22);
        {
            CSdrv32Module m;  // a set-up the device refuses
            if (m.SetupPort(pty.name(), 9600, 7, 2, 0) != -1) ::_exit(30);
        }
        if (!reopens()) ::_exit(31);
        {
            CSdrv32Module m;  // and the driver itself opens it again
            if (m.SetupPort(pty.name(), 19200, 8, 0, 0) < 0) ::_exit(40);
        }
        if (!reopens()) ::_exit(41);  // the destructor's close too
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code exists only if the child ended by itself; one killed by a signal has to fail
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed (see the exit codes above)";
}

TEST(Serial, APortThatDoesNotExistFailsAndLeavesNoThread) {
    const int threads = ttest::threadCount();
    const int fds = ttest::fdCount();
    // /dev/null can be opened but is not a terminal, so it fails at a later step than a missing
    // path, and its descriptor must be closed again.
    for (const char* name : {"/dev/quorin-no-such-port", "/dev/null", ""}) {
        SCOPED_TRACE(name);
        StatusRecord reader, writer;
        CSdrv32Module m;
        EXPECT_EQ(m.SetupPort(name, 19200, 8, 0, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(INVALID_HANDLE_VALUE, -1);
        // Closing after a failed set-up has to be harmless.
        m.CloseCommPort();
    }
    EXPECT_EQ(ttest::threadCount(), threads);
    EXPECT_EQ(ttest::fdCount(), fds);
}

// What a second opener of `port` saw: SetupPort's result and the reason.
struct OpenOutcome {
    int result = 0;
    QUORIN::ERRORCODE code = QUORIN::ERR_NONE;
    std::string message;
};

// Clears the last error first so that an older reason is not taken for this one, and copies code
// and message before CloseCommPort so that they are those of the set-up.
OpenOutcome openOnce(const char* port) {
    OpenOutcome o;
    qerr::clear();
    CSdrv32Module m;
    o.result = m.SetupPort(port, 115200, 8, 0, 0);
    o.code = qerr::current().code;
    o.message = qerr::current().message;
    m.CloseCommPort();
    return o;
}

// openOnce in a child process that runs as `uid` / `gid` (the test process
// has no threads of the library while it forks).
OpenOutcome openAs(const char* port, uid_t uid, gid_t gid) {
    int p[2];
    if (::pipe(p) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        char out[256] = {};
        // The group is changed before the user, while the process still has the right to do it.
        if (::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() != uid) {
            // The leading X stops the parent's sscanf from matching a number, so the whole text
            // ends up as the message that a failed expectation prints.
            std::snprintf(out, sizeof out, "X could not drop to uid %u",
                          static_cast<unsigned>(uid));
        } else {
            const OpenOutcome o = openOnce(port);
            std::snprintf(out, sizeof out, "%d %d %s", o.result >= 0 ? 1 : 0,
                          static_cast<int>(o.code), o.message.c_str());
        }
        // Leaving through _exit skips the destructors of objects copied by fork. Otherwise the
        // child's copy of the caller's holder would close the port and change the settings of a
        // device the parent is still using.
        const ssize_t w = ::write(p[1], out, std::strlen(out));
        ::_exit(w > 0 ? 0 : 1);
    }
    ::close(p[1]);
    // The parent's write end is closed by now, so read returns 0 once the child has exited; with
    // it open the loop would never end.
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    OpenOutcome o;
    o.message = text;
    int opened = 0, code = 0, used = 0;
    // %n is not counted in sscanf's result, hence 2, and it gives the offset where the message
    // starts. For example "0 5 /dev/x: busy" gives opened 0, code 5 and used 4, so the message is
    // "/dev/x: busy".
    if (std::sscanf(text.c_str(), "%d %d %n", &opened, &code, &used) >= 2) {
        // Only success or failure is carried over, since the child's descriptor number means
        // nothing in this process.
        o.result = opened ? 0 : -1;
        o.code = static_cast<QUORIN::ERRORCODE>(code);
        o.message = text.substr(static_cast<std::size_t>(used));
    }
    return o;
}

// Exclusive mode alone does not bind root: the advisory lock does, root and
// the same process included, and it goes with the holder's descriptor.
TEST(Serial, ASecondOpenOfAHeldPortFailsWithItsReasonForRootAndForOthers) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Anyone may open the device, so that a refusal below is the holder's.
    ASSERT_EQ(::chmod(pty.name(), 0666), 0);
    const passwd* nobody = ::getpwnam("nobody");
    const bool root = ::geteuid() == 0;

    CSdrv32Module holder;
    ASSERT_GE(holder.SetupPort(pty.name(), 115200, 8, 0, 0), 0);
    const std::string reason = std::string(pty.name()) + ": port in use by another program";
    {
        SCOPED_TRACE(root ? "root, same process" : "same user, same process");
        // A lock owned by the process, as fcntl's classic record locks are, would let this second
        // open through; the lock has to belong to the holder's open descriptor.
        const OpenOutcome o = openOnce(pty.name());
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.code, QUORIN::ERR_LINK);
        EXPECT_EQ(o.message, reason);
    }
    {
        SCOPED_TRACE("another process of the same user");
        const OpenOutcome o = openAs(pty.name(), ::geteuid(), ::getegid());
        EXPECT_EQ(o.result, -1) << o.message;
        EXPECT_EQ(o.code, QUORIN::ERR_LINK);
        EXPECT_EQ(o.message, reason);
    }
    // Only root can change to another user, so otherwise this case is left out and the test ends
    // as skipped.
    const bool asNobody = root && nobody != nullptr;
    if (asNobody) {
        SCOPED_TRACE("an unprivileged process (nobody)");
        const OpenOutcome o = openAs(pty.name(), nobody->pw_uid, nobody->pw_gid);
        EXPECT_EQ(o.result, -1) << o.message;
        EXPECT_EQ(o.code, QUORIN::ERR_LINK);
        EXPECT_EQ(o.message, reason);
    }

    holder.CloseCommPort();
    {
        SCOPED_TRACE("after the holder closed");
        // The same opens that were refused above must now succeed, which shows that the holder was
        // the cause and not the device's permissions.
        const OpenOutcome o = openOnce(pty.name());
        EXPECT_GE(o.result, 0) << o.message;
        if (asNobody) {
            const OpenOutcome n = openAs(pty.name(), nobody->pw_uid, nobody->pw_gid);
            EXPECT_GE(n.result, 0) << n.message;
        }
    }
    // Comes last so that the cases any user can run have already been checked; a failure recorded
    // above still counts as a failure.
    if (!asNobody) GTEST_SKIP() << "the unprivileged case needs root and a user 'nobody'";
}

TEST(Serial, BytesArrivingInManyPiecesComeOutInOrderEveryValueIncluded) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link(pty.name());
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link.reader.status(), COMM_NONE);

    // More than the 1024-byte FIFO holds, in pieces of 1 to 61 bytes: every
    // byte value, with 0xFF, markers, CR/LF, XON/XOFF and the signal keys
    // that a cooked line would act on.
    std::vector<char> sent = ttest::pattern(6000);
    for (int i = 0; i < 64; ++i) sent.push_back(static_cast<char>(0xFF));
    const char specials[] = {'\x80', '\x80', '\x80', '\x80', '\r',   '\n',   '\x11', '\x13',
                             '\x03', '\x1A', '\x7F', '\0',   '\x81', '\x81', '\x81', '\x81'};
    sent.insert(sent.end(), std::begin(specials), std::end(specials));
    // Feeding from a second thread lets the main thread drain meanwhile: the 6080 bytes (6000 + 64
    // + 16) are far more than the FIFO holds.
    std::thread feeder([&] {
        std::size_t off = 0, piece = 1;
        while (off < sent.size()) {
            const std::size_t n = std::min(piece, sent.size() - off);
            if (!pty.writeAll(sent.data() + off, n)) return;
            off += n;
            // Runs through 1, 2, up to 61 and then back to 1, since 61 % 61 + 1 is 1. The changing
            // sizes keep the pieces from lining up with the FIFO's boundaries.
            piece = piece % 61 + 1;
        }
    });
    std::vector<char> got;
    // The result is kept and asserted only after the join: an ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the program.
    const bool all = ttest::drainUntil(link.m, link.reader, got, sent.size(), 10000);
    feeder.join();
    ASSERT_TRUE(all) << got.size() << " of " << sent.size();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(link.m.DroppedBlocks(), 0u) << "reads never exceed the FIFO's room";
    EXPECT_EQ(link.reader.status(), COMM_RX_DATA);
}

TEST(Serial, AFullFifoHoldsTheReaderUntilAPopMakesRoomAndNothingIsLost) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link(pty.name());
    ASSERT_TRUE(link.ok());
    // Four FIFOs' worth, not read until the reader has found the FIFO full:
    // the rest waits in the pty, and each pop lets the reader go on.
    const std::vector<char> sent = ttest::pattern(4 * CSdrv32Module::kFifoCapacity, 3);
    ASSERT_TRUE(pty.writeAll(sent.data(), sent.size()));
    ASSERT_TRUE(ttest::eventually([&] { return link.m.FifoFullWaits() >= 1; }));
    // The popped byte goes in as the first element and drainUntil carries on behind it, so the
    // final comparison covers the whole stream from its first byte.
    std::vector<char> got(1);
    ASSERT_EQ(link.m.RetrieveDatafromSReader(got.data()), 1) << "one byte frees room";
    ASSERT_TRUE(ttest::eventually([&] { return link.m.FifoFullWaits() >= 2; }))
        << "the reader filled the byte and waits again";
    ASSERT_TRUE(ttest::drainUntil(link.m, link.reader, got, sent.size()));
    EXPECT_EQ(got, sent);
    EXPECT_EQ(link.m.DroppedBlocks(), 0u);
}

TEST(Serial, OneByteAtATimeThroughTheOneByteRetrieve) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link(pty.name());
    ASSERT_TRUE(link.ok());
    // The return value says whether there was a byte and the pointer delivers it, so 0xFF and 0
    // must arrive as data and not pass for an error or an empty FIFO.
    const std::vector<char> sent = {'\xFF', '\x80', '\x81', '\0', '\xFF'};
    std::vector<char> got;
    for (char c : sent) {
        // Reset before the write: afterwards it could wipe the new status, and without it the
        // previous byte's status would satisfy the wait.
        link.reader.reset();
        ASSERT_TRUE(pty.writeAll(&c, 1));
        ASSERT_TRUE(link.reader.wait(5000));
        char out = 0;
        // The status may come before the bulk of a read is visible: poll.
        ASSERT_TRUE(ttest::eventually([&] { return link.m.RetrieveDatafromSReader(&out) == 1; }));
        got.push_back(out);
    }
    EXPECT_EQ(got, sent);
}

TEST(Serial, FramesAreWrittenWholeAndInOrder) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link(pty.name());
    ASSERT_TRUE(link.ok());
    std::vector<char> want;
    // Nothing is read from the master until all six frames, 13092 bytes together, have been
    // accepted.
    for (std::size_t n : {1ul, 12ul, 76ul, 1000ul, 12000ul, 3ul}) {
        const auto f = ttest::pattern(n, static_cast<unsigned>(n));
        ASSERT_EQ(link.send(f), 1);
        want.insert(want.end(), f.begin(), f.end());
    }
    std::vector<char> got;
    ASSERT_TRUE(pty.readUntil(got, want.size()));
    EXPECT_EQ(got, want);
    EXPECT_EQ(link.writer.status(), COMM_NONE);
}

TEST(Serial, AWriteThatCannotProceedFor500MsReports13AndTheWriterGoesOn) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link(pty.name());
    ASSERT_TRUE(link.ok());
    // The master reads nothing: the pty fills up and the writer stalls.
    const auto frame = ttest::pattern(3000);
    // Each try sends another 3000 bytes, until the pty takes no more and the writer has been stuck
    // long enough to report.
    ASSERT_TRUE(ttest::eventually(
        [&] {
            link.send(frame);  // may be refused while the heap is full
            return link.writer.status() == COMM_WRITE_TIMEOUT;
        },
        20000));
    // Once the master reads again, later frames are written.
    std::vector<char> sink;
    char buf[4096];
    // Ends when the non-blocking master has nothing more to give. These bytes are thrown away;
    // they only have to make room.
    while (::read(pty.master(), buf, sizeof buf) > 0) {
    }
    link.writer.rec.status.store(COMM_NONE);
    const std::vector<char> marker = {'E', 'N', 'D', '!'};
    // The queue may still be full of old frames, so the send is repeated until it is accepted.
    ASSERT_TRUE(ttest::eventually([&] { return link.send(marker) == 1; }));
    ASSERT_TRUE(ttest::eventually(
        [&] {
            ssize_t n;
            while ((n = ::read(pty.master(), buf, sizeof buf)) > 0)
                sink.insert(sink.end(), buf, buf + n);
            // Frames queued earlier come out before the marker, so only the last four bytes are
            // compared; the size check keeps end() - 4 inside the vector.
            return sink.size() >= 4 && std::equal(marker.begin(), marker.end(), sink.end() - 4);
        },
        20000));
}

TEST(Serial, ClosingSoonAfterOpeningWaitsOutTheSettleTime) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    CSdrv32Module m;
    // Taken before the set-up, so the measured time includes it and can only be longer than the
    // settle time itself.
    const std::int32_t opened = qp::processClockMs();
    ASSERT_GE(m.SetupPort(pty.name(), 19200, 8, 0, 0), 0);
    m.CloseCommPort();
    const std::int32_t took = qp::processClockMs() - opened;
    // One millisecond of slack covers the rounding of two clock readings; the 400 in the next
    // check allows for a busy machine.
    EXPECT_GE(took, CSdrv32Module::kSettleMs - 1);
    EXPECT_LT(took, CSdrv32Module::kSettleMs + 400);
}

// The module's own thread ids, for checking that its threads are gone.
struct SerialThreads : CSdrv32Module {
    std::uint32_t reader() const { return ttest::CommAccess::state(*this).readerThreadId; }
    std::uint32_t writer() const { return ttest::CommAccess::state(*this).writerThreadId; }
};

TEST(Serial, StopSignalsEndBothThreadsAtOnceAndNoneIsLeft) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    StatusRecord reader, writer;
    SerialThreads m;
    ASSERT_GE(m.SetupPort(pty.name(), 115200, 8, 0, 0), 0);
    ASSERT_EQ(m.InitWriter(writer.get()), 1);
    ASSERT_EQ(m.InitReader(reader.get()), 1);
    // Copied while the threads run, so the check after closing does not depend on what the
    // module's state holds by then.
    const std::uint32_t ids[2] = {m.reader(), m.writer()};
    for (std::uint32_t id : ids) EXPECT_TRUE(ttest::threadAlive(id)) << id;
    const auto start = ttest::Clock::now();
    m.StopReader();
    m.StopWriter();
    m.CloseReader();
    m.CloseWriter();
    // The limit is below the 500 ms of a stalled write, so a thread that sat out a wait of that
    // length would fail here.
    EXPECT_LT(ttest::Clock::now() - start, std::chrono::milliseconds(450));
    for (std::uint32_t id : ids) EXPECT_TRUE(ttest::threadGone(id)) << "joined: " << id;
    m.CloseCommPort();
}

TEST(Serial, AFarEndThatGoesAwayIsReportedOnceAndTheReaderStillStops) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    SerialLink link(pty.name());
    ASSERT_TRUE(link.ok());
    // The test's own slave descriptor would keep the line up: only the
    // driver's remains.
    pty.closeSlave();
    // Closing the only master descriptor is what hangs up the line for the driver.
    pty.closeMaster();
    ASSERT_TRUE(link.reader.wait(5000));
    EXPECT_EQ(link.reader.status(), COMM_LINE_IO_ERROR);
    const auto start = ttest::Clock::now();
    // A dead line must not keep the reader from seeing its stop signal. The link's destructor
    // repeats both calls later.
    link.m.StopReader();
    link.m.CloseReader();
    EXPECT_LT(ttest::Clock::now() - start, std::chrono::milliseconds(600));
}

TEST(Serial, AHangUpShowsInTheLinkHealthAndTheModuleOpensAgainAfterwards) {
    // Held by pointer so that the far end can be destroyed in the middle of the test while the
    // link lives on.
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->ok());
    SerialLink link(pty->name());
    ASSERT_TRUE(link.ok());
    LINKHEALTH h{};
    link.m.GetLinkHealth(&h);
    EXPECT_EQ(h.state, LINK_OPEN);
    EXPECT_EQ(h.lastFault, COMM_NONE);
    EXPECT_EQ(h.lastByteAgeMs, -1) << "nothing received yet";

    const std::vector<char> first = ttest::pattern(10);
    ASSERT_TRUE(pty->writeAll(first.data(), first.size()));
    std::vector<char> got;
    ASSERT_TRUE(ttest::drainUntil(link.m, link.reader, got, first.size()));
    link.m.GetLinkHealth(&h);
    EXPECT_GE(h.lastByteAgeMs, 0);

    // The far end goes away: faulted, with the hang-up's status and meaning.
    pty.reset();
    // The reader notices the hang-up in its own time, so the state is polled. The checks below use
    // the very snapshot that showed LINK_FAULTED.
    ASSERT_TRUE(ttest::eventually([&] {
        link.m.GetLinkHealth(&h);
        return h.state == LINK_FAULTED;
    }));
    EXPECT_EQ(h.lastFault, COMM_LINE_IO_ERROR);
    EXPECT_STREQ(h.lastFaultText, "line hung up or I/O error");
    EXPECT_GE(h.faults, 1u);
    link.close();
    link.m.GetLinkHealth(&h);
    EXPECT_EQ(h.state, LINK_CLOSED);

    // The application closes and opens again, here on the port that came back
    // (a new pty): the health starts afresh and bytes flow.
    Pty again;
    ASSERT_TRUE(again.ok());
    // The same module is opened again, so the steps of SerialLink's constructor are done by hand
    // in the same order: port, writer, reader.
    ASSERT_GE(link.m.SetupPort(again.name(), 115200, 8, 0, 0), 0);
    ASSERT_EQ(link.m.InitWriter(link.writer.get()), 1);
    ASSERT_EQ(link.m.InitReader(link.reader.get()), 1);
    link.m.GetLinkHealth(&h);
    EXPECT_EQ(h.state, LINK_OPEN);
    EXPECT_EQ(h.lastFault, COMM_NONE);
    const std::vector<char> second = ttest::pattern(20, 1);
    ASSERT_TRUE(again.writeAll(second.data(), second.size()));
    // drainUntil counts what is already in the vector, so the first pattern has to go.
    got.clear();
    ASSERT_TRUE(ttest::drainUntil(link.m, link.reader, got, second.size()));
    EXPECT_EQ(got, second);
    // `again` was declared after `link` and would be destroyed first; closing here releases the
    // port while its pty still exists.
    link.close();
}

TEST(Serial, StatusValuesHaveTheirMeaning) {
    const struct {
        COMMSTATUS status;
        const char* text;
    } rows[] = {
        {COMM_NONE, ""},
        {COMM_RX_DATA, "data received"},
        {COMM_WRITE_TIMEOUT, "no byte could be written for 500 ms"},
        {COMM_LINE_IO_ERROR, "line hung up or I/O error"},
        {COMM_READER_WAIT_FAILED, "the reader's wait failed; the reader ended"},
        {static_cast<COMMSTATUS>(99), "unknown status"},
    };
    for (const auto& r : rows) EXPECT_STREQ(CommStatusText(r.status), r.text) << r.status;
}

// The counters stand in the order break, framing, overrun, buffer overflow, parity, and statuses
// come out in that order too. Growth gives one status however large it is: overrun going from 0 to
// 9 yields a single COMM_LINE_OVERRUN.
TEST(Serial, CounterChangesMapToLineErrorStatuses) {
    using C = CSdrv32Module::LineCounters;
    struct Row {
        const char* what;
        C before, after;
        std::vector<COMMSTATUS> want;
    };
    const C zero{};
    const Row rows[] = {
        {"nothing grew", {3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}, {}},
        {"break", zero, {1, 0, 0, 0, 0}, {COMM_LINE_BREAK}},
        {"framing", zero, {0, 2, 0, 0, 0}, {COMM_LINE_FRAMING}},
        {"overrun", zero, {0, 0, 9, 0, 0}, {COMM_LINE_OVERRUN}},
        {"buffer overflow", zero, {0, 0, 0, 1, 0}, {COMM_LINE_RX_OVERFLOW}},
        {"parity", zero, {0, 0, 0, 0, 1}, {COMM_LINE_PARITY}},
        {"all, in order",
         zero,
         {1, 1, 1, 1, 1},
         {COMM_LINE_BREAK, COMM_LINE_FRAMING, COMM_LINE_OVERRUN, COMM_LINE_RX_OVERFLOW,
          COMM_LINE_PARITY}},
        {"parity and break only",
         {5, 5, 5, 5, 5},
         {6, 5, 5, 5, 8},
         {COMM_LINE_BREAK, COMM_LINE_PARITY}},
        {"a counter that wrapped", {0xFFFFFFFFu, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {COMM_LINE_BREAK}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Room for one status for each of the five counters, the most a call can yield.
        COMMSTATUS out[5];
        const int n = CSdrv32Module::LineErrorStatuses(r.before, r.after, out);
        // Building a vector from the first n entries checks count, values and order in one
        // comparison.
        EXPECT_EQ(std::vector<COMMSTATUS>(out, out + n), r.want);
    }
}

}  // namespace
