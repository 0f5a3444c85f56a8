/*
 * Packs one batch of the host's records into bytes or into JSON text, from the same header and the
 * same list. The binary path zeroes the whole buffer first, then writes each field at its fixed
 * offset through small helpers that end in one byte-order routine. The JSON path joins text the
 * records already carry. Neither function keeps state, so the caller supplies the sequence number,
 * the dropped count and the first record's number.
 */
#include "apps/server/mqtt_records.h"

#include <bit>
#include <cstring>

namespace server::mqtt {

namespace {

// Little-endian stores at byte offsets (memcpy, so any offset and any host).
template <typename U>
void storeLE(std::uint8_t* p, std::size_t off, U v) {
    // Only a big-endian host swaps; 0x01020304 is stored as 04 03 02 01 either way. U must be an
    // unsigned type of 2, 4 or 8 bytes.
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    }
    std::memcpy(p + off, &v, sizeof v);
}
void storeU16(std::uint8_t* p, std::size_t off, std::uint16_t v) {
    storeLE(p, off, v);
}
void storeU32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
    storeLE(p, off, v);
}
void storeI32(std::uint8_t* p, std::size_t off, std::int32_t v) {
    storeLE(p, off, static_cast<std::uint32_t>(v));
}
void storeU64(std::uint8_t* p, std::size_t off, std::uint64_t v) {
    storeLE(p, off, v);
}
void storeI64(std::uint8_t* p, std::size_t off, std::int64_t v) {
    storeLE(p, off, static_cast<std::uint64_t>(v));
}
void storeF64(std::uint8_t* p, std::size_t off, double v) {
    // The bit pattern takes the integer path, so the swap covers doubles too: 1.0 ends in the
    // bytes F0 3F.
    storeLE(p, off, std::bit_cast<std::uint64_t>(v));
}

}  // namespace

std::vector<std::uint8_t> encodeBatch(const BatchHeader& h,
                                      const std::vector<StreamItemPtr>& records) {
    // The count field is 16 bits wide, and 65536 would be written as 0. Records past the limit are
    // left out with no sign to the caller, who must split longer lists.
    const std::size_t n = records.size() < kMaxBatchRecords ? records.size() : kMaxBatchRecords;
    std::vector<std::uint8_t> out(kBatchHeaderBytes + n * kBatchRecordBytes, 0);
    std::uint8_t* p = out.data();
    p[0] = 'Q';
    p[1] = 'R';
    p[2] = kBatchVersion;
    p[3] = static_cast<std::uint8_t>(kBatchHeaderBytes);
    storeU16(p, 4, static_cast<std::uint16_t>(kBatchRecordBytes));
    storeU16(p, 6, static_cast<std::uint16_t>(n));
    storeU32(p, 8, h.sequence);
    storeU32(p, 12, h.dropped);
    storeU64(p, 16, h.firstRecord);
    storeU64(p, 24, h.serial);
    for (std::size_t i = 0; i < n; ++i) {
        const StreamRecord& r = records[i]->record;
        std::uint8_t* q = p + kBatchHeaderBytes + i * kBatchRecordBytes;
        storeI64(q, 0, r.wallNs);
        storeI64(q, 8, r.monotonicNs);
        storeI32(q, 16, r.heartbeat);
        storeI32(q, 20, r.mode);
        storeF64(q, 24, r.elevation);
        storeF64(q, 32, r.azimuth);
        storeF64(q, 40, r.distance);
        storeI32(q, 48, r.status);
        // 52..55 reserved, left 0
    }
    return out;
}

std::string batchJson(const BatchHeader& h, const std::vector<StreamItemPtr>& records) {
    // The records' JSON lines are made once by the host; only the frame is
    // written here.
    std::string out = "{\"version\":" + std::to_string(kBatchVersion) +
                      ",\"sequence\":" + std::to_string(h.sequence) +
                      ",\"dropped\":" + std::to_string(h.dropped) +
                      ",\"first_record\":" + std::to_string(h.firstRecord) +
                      ",\"serial_number\":" + std::to_string(h.serial) + ",\"records\":[";
    // The same cut as in encodeBatch, so both forms of a batch hold the same records.
    const std::size_t n = records.size() < kMaxBatchRecords ? records.size() : kMaxBatchRecords;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ',';
        out += records[i]->line;
    }
    out += "]}";
    return out;
}

}  // namespace server::mqtt
