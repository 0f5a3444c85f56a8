// The per-thread failure record's formatted messages (platform/last_error.h):
// a message longer than the buffer is cut on a UTF-8 character boundary, and
// failSys keeps the operating system's reason whole.
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kMaxBytes = sizeof(qerr::Record::buffer) - 1;  // 255

// True when `s` is well-formed UTF-8 (no character cut, no stray byte).
bool wellFormed(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 1;
        if (b >= 0xF0 && b < 0xF8) {
            n = 4;
        } else if (b >= 0xE0) {
            n = 3;
        } else if (b >= 0xC0) {
            n = 2;
        } else if (b >= 0x80) {
            return false;  // a continuation byte without its lead
        }
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// The calling thread's message (what QUORIN::LastError() hands out).
std::string recorded() {
    return qerr::current().message;
}

std::string repeat(const char* character, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += character;
    return s;
}

TEST(LastError, AMessageThatFitsIsKeptAsItIs) {
    qerr::failf(QUORIN::ERR_LINK, "%s: port in use by another program", "/dev/ttyé0");
    EXPECT_EQ(qerr::current().code, QUORIN::ERR_LINK);
    EXPECT_EQ(recorded(), "/dev/ttyé0: port in use by another program");
    // Bytes that are not UTF-8 are the caller's: only a cut is the record's.
    qerr::failf(QUORIN::ERR_LINK, "%s", "a\xC3");
    EXPECT_EQ(recorded(), "a\xC3");
}

TEST(LastError, ALongMessageIsCutOnACharacterBoundaryWhereverTheCutFalls) {
    // Characters of two, three and four bytes after every offset within one
    // character: the cut at 255 bytes falls inside one or between two.
    for (const char* character : {"é", "€", "𝄞"}) {
        const std::size_t width = std::strlen(character);
        for (std::size_t ascii = 0; ascii < 4; ++ascii) {
            const std::string full = std::string(ascii, 'a') + repeat(character, 300 / width);
            qerr::failf(QUORIN::ERR_BAD_ARGUMENT, "%s", full.c_str());
            const std::string m = recorded();
            SCOPED_TRACE(std::to_string(width) + "-byte characters after " + std::to_string(ascii) +
                         " ASCII bytes");
            EXPECT_TRUE(wellFormed(m));
            EXPECT_LE(m.size(), kMaxBytes);
            // The longest such prefix: less than one character is given up.
            EXPECT_GT(m.size() + width, kMaxBytes);
            EXPECT_EQ(full.compare(0, m.size(), m), 0) << "not a prefix of the full message";
        }
    }
}

TEST(LastError, ACutMessageOfTheOperatingSystemKeepsItsReason) {
    const std::string reason = std::string(": ") + std::strerror(ENOENT);
    for (std::size_t ascii = 0; ascii < 3; ++ascii) {
        const std::string name = "/dev/" + std::string(ascii, 'q') + repeat("€", 120);
        qerr::failSys(QUORIN::ERR_LINK, ENOENT, "%s", name.c_str());
        const std::string m = recorded();
        SCOPED_TRACE(ascii);
        EXPECT_TRUE(wellFormed(m));
        EXPECT_LE(m.size(), kMaxBytes);
        ASSERT_GT(m.size(), reason.size());
        EXPECT_EQ(m.substr(m.size() - reason.size()), reason);
        const std::string head = m.substr(0, m.size() - reason.size());
        EXPECT_EQ(name.compare(0, head.size(), head), 0);
        EXPECT_GT(m.size() + 3, kMaxBytes);
    }
    // One that fits is the name and the reason.
    qerr::failSys(QUORIN::ERR_LINK, ENOENT, "%s: locking the port", "/dev/ttyé0");
    EXPECT_EQ(recorded(), "/dev/ttyé0: locking the port" + reason);
}

}  // namespace
