/*
 * Checks a received payload against its message kind's checksum row and, for kinds with a label,
 * writes the failure as tab-separated decimal text into the caller's buffer.
 */
#include "streams/crc.h"

#include <cstring>

#include "codec/wire.h"

namespace qstream {

bool checksumOk(const ChecksumCoverage& c, const std::uint8_t* payload, std::size_t received) {
    // Must come first: the reads below have no bounds checks of their own.
    if (received < c.payloadBytes) return false;
    std::uint16_t r = crc16Sliced(payload, c.coveredBytes);
    // Carries on from the same register, so the result equals one CRC over both ranges joined;
    // kProbeDiagnosis feeds 72 + 6 bytes.
    for (std::size_t i = 0; i < c.secondLen; ++i) {
        r = static_cast<std::uint16_t>((r << 8) ^
                                       kCrcTable[((r >> 8) ^ payload[c.secondFrom + i]) & 0xFFu]);
    }
    return r == qwire::loadU16(payload, c.storedAt);
}

namespace {

// Decimal digits without the C library: locale-free and cheap.
char* putInt(char* p, std::int64_t v) {
    char tmp[24];
    int n = 0;
    std::uint64_t u = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
    do {
        // Digits come out lowest first (205 gives 5, 0, 2), hence the backward copy below.
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *p++ = '-';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

}  // namespace

std::size_t formatFailureLine(const ChecksumCoverage& c, std::int32_t heartBeat,
                              const std::uint8_t* buf, std::size_t bufBytes, char* out) {
    if (c.failureLabel == nullptr) return 0;
    char* p = out;
    const std::size_t labelLen = std::strlen(c.failureLabel);
    std::memcpy(p, c.failureLabel, labelLen);
    p += labelLen;
    *p++ = '\t';
    p = putInt(p, heartBeat);
    *p++ = '\t';
    // The cap matches the 255 * 4 bytes (three digits and a tab each) budgeted in kFailureLineMax.
    const std::size_t listed = c.listedBytes > 255 ? 255 : c.listedBytes;
    for (std::size_t i = 0; i < listed; ++i) {
        // kHandProbeData lists 120 of 112 payload bytes, so its last eight entries print 0.
        p = putInt(p, (i < bufBytes && i < c.payloadBytes) ? buf[i] : 0);
        *p++ = '\t';
    }
    *p++ = '\n';
    // No terminating zero is written; callers need this length.
    return static_cast<std::size_t>(p - out);
}

}  // namespace qstream
