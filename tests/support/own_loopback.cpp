// Runs a test program (argv[1..]) in a network namespace of its own whose
// only interface is its own loopback, up.
//
// The UDP tests bind fixed loopback addresses on the controller's fixed port
// (127.0.x.y:40975). Within one suite every test has its own address, but two
// suites running at the same time on one machine (another build of this
// checkout, another checkout) would take each other's addresses and fail with
// "address already in use" or see each other's datagrams. In a namespace of
// its own each test program has the whole of 127.0.0.0/8 to itself.
//
// Where the system grants no namespace (no privilege and no user namespaces),
// the program runs unchanged, as it would without this launcher. A namespace
// that was made but cannot be completed (ids not mapped, loopback not up) is
// an error: the test would fail for a reason of its surroundings, so say so
// and do not run it.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

enum class Network { Shared, Own, Broken };

// A network namespace of our own: directly where we hold the privilege,
// otherwise inside a user namespace of our own. The user namespace maps this
// user and group to themselves, so that after exec the test runs as the same
// user with the same (lack of) privileges as without the launcher.
Network enterOwnNetwork() {
    if (::unshare(CLONE_NEWNET) == 0) return Network::Own;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return Network::Shared;
    writeFile("/proc/self/setgroups", "deny");  // absent on old kernels
    const bool mapped =
        writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
        writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return mapped ? Network::Own : Network::Broken;
}

bool loopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(s);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: own-loopback PROGRAM [ARG...]\n");
        return 2;
    }
    const Network net = enterOwnNetwork();
    if (net == Network::Broken || (net == Network::Own && !loopbackUp())) {
        std::fprintf(stderr, "own-loopback: cannot set up the network namespace: %s\n",
                     std::strerror(errno));
        return 125;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "own-loopback: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
