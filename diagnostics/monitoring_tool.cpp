#include "diagnostics/monitoring_tool.h"

#include <bit>
#include <cmath>
#include <cstring>

std::uint32_t CMonitoringTool::slotsForCount(int count) {
    // Clamped while still signed, so a negative count cannot wrap in the cast: -3 gives 1024
    // slots, 100 gives 65536.
    if (count < 1) count = 1;
    if (count > 64) count = 64;
    return static_cast<std::uint32_t>(count) * qdiag::kSlotsPerCount;
}

CMonitoringTool::CMonitoringTool(char* queueName, int count, char* memoryName)
    : queueName_(queueName != nullptr ? queueName : ""),
      memoryName_(memoryName != nullptr ? memoryName : "") {
    segment_.attach(memoryName_.c_str(), slotsForCount(count), queueName_.c_str());
}

CMonitoringTool::~CMonitoringTool() {
    segment_.detach();
}

bool CMonitoringTool::writeToMemory(QUORIN::TCKESSENTIALDATA& record, char* queueName,
                                    float stallSeconds, char* memoryName) {
    if (!segment_.attached() || queueName == nullptr || memoryName == nullptr ||
        queueName_ != queueName || memoryName_ != memoryName) {
        return false;
    }
    qdiag::MonitorHeader* h = segment_.ring().header();
    if (!segment_.tryLockWriter()) {
        h->dropped.fetch_add(1, std::memory_order_relaxed);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    segment_.ring().write(record);
    const std::uint64_t counts[4] = {counts_.records, counts_.repeated, counts_.backwards,
                                     counts_.missing};
    for (std::size_t i = 0; i < 4; ++i)
        h->heartbeats[i].store(counts[i], std::memory_order_relaxed);
    const float stall = (std::isfinite(stallSeconds) && stallSeconds > 0.0f) ? stallSeconds : 0.0f;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(stall);
    if (bits != lastStallBits_) {
        h->stallSecondsBits.store(bits, std::memory_order_relaxed);
        lastStallBits_ = bits;
    }
    segment_.unlockWriter();
    written_.fetch_add(1, std::memory_order_relaxed);
    return true;
}
