/*
 * Turns a controller's host text into four IPv4 address bytes, and such bytes back into dotted
 * text. Numeric text is parsed locally, and other text goes to the system resolver; on failure
 * `out` is left untouched.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qp {

namespace {

// Returns false so that a caller can record the reason and return in one statement; a null `why`
// drops the text.
bool fail(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

}  // namespace

bool resolveIPv4(const std::string& host, unsigned char out[4], std::string* why) {
    if (host.empty()) return fail(why, "no address or host name given");
    // c_str() would end at the NUL, so a shortened name would be looked up.
    if (host.find('\0') != std::string::npos) {
        return fail(why, "an address or host name with a NUL character");
    }
    in_addr a{};
    if (host.find_first_not_of("0123456789.") == std::string::npos) {
        if (inet_pton(AF_INET, host.c_str(), &a) != 1) {
            return fail(why, "not an IPv4 address: " + host);
        }
        std::memcpy(out, &a.s_addr, 4);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing an address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(found, ::freeaddrinfo);
    if (rc != 0) {
        // For EAI_SYSTEM the cause is in errno, read here before later calls can change it.
        const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return fail(why, "cannot resolve " + host + ": " + reason);
    }
    for (const addrinfo* i = found; i != nullptr; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin{};
            std::memcpy(&sin, i->ai_addr, sizeof sin);
            std::memcpy(out, &sin.sin_addr.s_addr, 4);
            return true;
        }
    }
    return fail(why, "cannot resolve " + host + ": it has no IPv4 address");
}

std::string dottedIPv4(const unsigned char ip[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

}  // namespace qp
