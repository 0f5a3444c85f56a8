#include "sim/stats.h"

namespace sim {

namespace {
std::size_t key(std::uint8_t cls, std::uint8_t sub) {
    // Both codes are 8 bits, so the index stays below the table's 65536 cells: 0x9A and 0x37 give
    // 0x9A37.
    return std::size_t{cls} << 8 | sub;
}
}  // namespace

Stats::Stats() : rx_(std::make_unique<Table>()), tx_(std::make_unique<Table>()) {
    for (auto& c : *rx_) c.store(0, std::memory_order_relaxed);
    for (auto& c : *tx_) c.store(0, std::memory_order_relaxed);
    for (auto& c : link_) c.store(0, std::memory_order_relaxed);
}

std::uint64_t Stats::received(std::uint8_t cls, std::uint8_t sub) const {
    // Pairs with the release increment in countReceived: a reader that sees a count also sees what
    // the counting thread wrote before it.
    return (*rx_)[key(cls, sub)].load(std::memory_order_acquire);
}

std::uint64_t Stats::sent(std::uint8_t cls, std::uint8_t sub) const {
    return (*tx_)[key(cls, sub)].load(std::memory_order_acquire);
}

void Stats::countReceived(std::uint8_t cls, std::uint8_t sub) {
    (*rx_)[key(cls, sub)].fetch_add(1, std::memory_order_release);
    rxTotal_.fetch_add(1, std::memory_order_relaxed);
}

void Stats::countSent(std::uint8_t cls, std::uint8_t sub) {
    (*tx_)[key(cls, sub)].fetch_add(1, std::memory_order_release);
    txTotal_.fetch_add(1, std::memory_order_relaxed);
}

LinkCounters Stats::link() const {
    auto v = [this](Counter c) { return link_[c].load(std::memory_order_relaxed); };
    LinkCounters l;
    l.unitsReceived = v(kUnitsReceived);
    l.bytesReceived = v(kBytesReceived);
    l.unitsDroppedIn = v(kUnitsDroppedIn);
    l.unitsSent = v(kUnitsSent);
    l.bytesSent = v(kBytesSent);
    l.unitsDroppedOut = v(kUnitsDroppedOut);
    l.unitsFailed = v(kUnitsFailed);
    l.bytesCorrupted = v(kBytesCorrupted);
    l.unitsForeign = v(kUnitsForeign);
    l.unitsDuplicated = v(kUnitsDuplicated);
    l.unitsReordered = v(kUnitsReordered);
    l.framesRecoded = v(kFramesRecoded);
    l.rawSent = v(kRawSent);
    l.unitsOverflowed = v(kUnitsOverflowed);
    l.bytesOverflowed = v(kBytesOverflowed);
    return l;
}

}  // namespace sim
