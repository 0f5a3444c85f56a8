// The exported reader of the monitoring feed (quorin/monitor.h) over the
// library's own reader.
#include "diagnostics/monitor_reader.h"
#include "quorin/monitor.h"

namespace QUORIN {

// Keeps the internal reader out of the exported header. The qdiag:: qualifier is needed, since the
// plain name means the exported class here.
struct MonitorFeedReader::Impl {
    qdiag::MonitorFeedReader reader;
};

MonitorFeedReader::MonitorFeedReader() : impl_(new Impl) {}

MonitorFeedReader::~MonitorFeedReader() {
    delete impl_;
}

bool MonitorFeedReader::attach(const char* memoryName, const char* queueName,
                               std::uint32_t slotCount) {
    // Refused before the inner reader is called, so an existing attachment stays and error() keeps
    // its earlier text. A call that passes this test drops the old attachment first, even if the
    // new one then fails.
    if (memoryName == nullptr || queueName == nullptr) return false;
    return impl_->reader.attach(memoryName, queueName, slotCount);
}

bool MonitorFeedReader::attached() const {
    return impl_->reader.attached();
}

std::string MonitorFeedReader::error() const {
    return impl_->reader.error();
}

std::uint64_t MonitorFeedReader::published() const {
    return impl_->reader.attached() ? impl_->reader.published() : 0;
}

std::uint64_t MonitorFeedReader::dropped() const {
    return impl_->reader.dropped();
}

float MonitorFeedReader::stallSeconds() const {
    return impl_->reader.stallSeconds();
}

HEARTBEATCOUNTS MonitorFeedReader::heartbeatCounts() const {
    return impl_->reader.heartbeatCounts();
}

std::string MonitorFeedReader::queueName() const {
    return impl_->reader.queueName();
}

std::uint32_t MonitorFeedReader::slotCount() const {
    return impl_->reader.ring().slotCount();
}

// Returns false while nothing is attached, and leaves `out` and `*number` unwritten whenever it
// fails.
bool MonitorFeedReader::latest(TCKESSENTIALDATA& out, std::uint64_t* number) const {
    return impl_->reader.attached() && impl_->reader.latest(out, number);
}

}  // namespace QUORIN
