/*
 * Keeps the server's access token on disk and checks what requests present against it.
 * Credential::load makes the token file if it is absent, verifies the opened file, and keeps only
 * a SHA-256 digest of the token. For a request, presentedToken picks the token out of the headers
 * and Credential::matches compares its digest. Until a load succeeds no token is required and each
 * comparison passes, so load must come before requests are served.
 */
#include "apps/server/auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace server {

namespace {

void sha256(std::string_view text, unsigned char out[32]) {
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
}

// Line ends are stripped only at the back, which removes the newline createTokenFile adds. The
// result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Makes the token file: exclusively, mode 0600, the token and a newline.
bool createTokenFile(const std::string& path, std::string& why) {
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        // A directory that already exists keeps its mode; only one made here is set to 0700.
        if (!std::filesystem::exists(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            if (ec) {
                why = dir.string() + ": " + ec.message();
                return false;
            }
            ::chmod(dir.c_str(), 0700);
        }
    }
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        why = "no random bytes for the token";
        return false;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Two digits per byte, high half first: 0xA7 becomes "a7", and 32 bytes give 64 characters.
    for (unsigned char b : raw) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xF]);
    }
    token.push_back('\n');
    // O_EXCL makes the open fail if something has appeared at the path since load looked, so an
    // existing file is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written =
        ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
    ::close(fd);
    if (!written) {
        why = path + ": the token could not be written";
        return false;
    }
    return true;
}

}  // namespace

std::string defaultTokenFile() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // Only an absolute path is accepted; an unset, empty or relative value falls back to HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/") / ".config";
    }
    return (base / "quorin" / "server-token").string();
}

bool isLoopback(const std::string& address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    unsigned a, b, c, d;
    char tail;
    return std::sscanf(address.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) == 4 &&
           a == 127 && b < 256 && c < 256 && d < 256;
}

bool Credential::load(const std::string& path, std::string& why) {
    struct stat st {};
    // lstat looks at a link itself, so a dangling link counts as present and no file is made
    // through it; the open below then refuses it.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        if (!createTokenFile(path, why)) return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    // Checks the open descriptor rather than the path, so the file examined is the one read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        why = path + ": not a regular file of this user";
        return false;
    }
    // Any permission bit for group or others is refused: 0640 leaves 040 after the mask.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        why = path + ": others may read or write it (chmod 600 " + path + ")";
        return false;
    }
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    const std::string_view token =
        trim(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
    // A failed read arrives here as an empty token and is refused too.
    if (token.size() < 16) {
        why = path + ": holds no token (16 characters at least)";
        return false;
    }
    // The members change only after every check has passed, so a failed load leaves the credential
    // as it was.
    sha256(token, digest_);
    required_ = true;
    file_ = path;
    return true;
}

bool Credential::matches(std::string_view presented) const {
    if (!required_) return true;
    unsigned char d[32];
    sha256(presented, d);
    // Digests have a fixed size, so a presented token of any length can be compared over the same
    // 32 bytes.
    return CRYPTO_memcmp(d, digest_, sizeof d) == 0;
}

std::string presentedToken(std::string_view authorization, std::string_view cookie) {
    authorization = trim(authorization);
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme matches in any letter case. A bare "Bearer" loses its trailing space to the trim,
    // fails the length test and falls through to the cookie.
    if (authorization.size() > kBearer.size() &&
        strncasecmp(authorization.data(), kBearer.data(), kBearer.size()) == 0) {
        return std::string(trim(authorization.substr(kBearer.size())));
    }
    // "a=1; quorin_token=abc; b=2"
    constexpr std::string_view kName = "quorin_token=";
    std::size_t at = 0;
    while (at < cookie.size()) {
        std::size_t end = cookie.find(';', at);
        if (end == std::string_view::npos) end = cookie.size();
        const std::string_view part = trim(cookie.substr(at, end - at));
        // Each part is trimmed before the name is compared at its start, so "xquorin_token=1" does
        // not match. The first match wins.
        if (part.substr(0, kName.size()) == kName) return std::string(part.substr(kName.size()));
        at = end + 1;
    }
    return "";
}

}  // namespace server
