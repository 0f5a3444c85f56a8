// The record batches tracker-server publishes on quorin/<serial>/records:
// a compact binary form (little-endian fields at fixed byte offsets, a
// versioned header), and a JSON form of the same batch for inspection
// (quorin/<serial>/records/json).
//
// Binary batch, version 1 (every field little-endian):
//
//   header, 32 bytes
//     0  u8[2]  magic "QR" (0x51 0x52)
//     2  u8     version (1)
//     3  u8     header size in bytes (32): a reader skips what it does not know
//     4  u16    record size in bytes (56)
//     6  u16    records in the batch (n)
//     8  u32    batch sequence number (0, 1, 2 ... from the server's start)
//    12  u32    records dropped so far (the outgoing buffer's bound, oldest first)
//    16  u64    number of the batch's first record (0 for the server's first)
//    24  u64    tracker serial number
//   records, n times 56 bytes, record i at 32 + 56 * i
//     0  i64    arrival stamp, wall clock (ns since the epoch)
//     8  i64    arrival stamp, monotonic clock (ns)
//    16  i32    heartbeat (the tracker's record counter)
//    20  i32    mode (TckOpmode value)
//    24  f64    elevation (CurPos.x)
//    32  f64    azimuth (CurPos.y)
//    40  f64    distance (ADMDistance, mm)
//    48  i32    system status (sysStatus)
//    52  u32    reserved (0)
//
// Consecutive batches follow one another without a gap: batch k+1's first
// record number is batch k's plus its count, unless records were dropped (the
// dropped count says how many). A redelivered batch (QoS 1 may deliver twice
// after a reconnect) has a sequence number seen before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/server/fanout.h"

namespace server::mqtt {

constexpr std::uint8_t kBatchVersion = 1;
constexpr std::size_t kBatchHeaderBytes = 32;
constexpr std::size_t kBatchRecordBytes = 56;
// A batch holds at most this many records (its count is a u16).
constexpr std::size_t kMaxBatchRecords = 65535;

struct BatchHeader {
    std::uint32_t sequence = 0;
    std::uint32_t dropped = 0;
    std::uint64_t firstRecord = 0;
    std::uint64_t serial = 0;
};

// The binary batch of `records` (at most kMaxBatchRecords).
std::vector<std::uint8_t> encodeBatch(const BatchHeader& h,
                                      const std::vector<StreamItemPtr>& records);

// The JSON batch: {"version":1,"sequence":..,"dropped":..,"first_record":..,
// "serial_number":..,"records":[<the records' JSON lines>]}.
std::string batchJson(const BatchHeader& h, const std::vector<StreamItemPtr>& records);

}  // namespace server::mqtt
