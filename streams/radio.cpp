// The radio pass-through: packets the tracker forwards from the radio module
// (0x9A/168) are queued and collected by the application as text once the
// newest ends with a carriage return; the handheld unit's battery, signal
// strength and logic version are read with three getters.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/dispatch.h"
#include "platform/last_error.h"
#include "quorin/tracker.h"
#include "streams/radio_state.h"
#include "streams/streams.h"

namespace QUORIN {

namespace {
constexpr std::uint8_t kCarriageReturn = 0x0D;

// The bytes of a packet that go into the text: up to its first zero byte.
std::size_t textLength(const std::vector<std::uint8_t>& p) {
    const void* z = std::memchr(p.data(), 0, p.size());
    return z == nullptr ? p.size()
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p.data());
}
}  // namespace

// Decoder of message 0x9A/168 over the frame being dispatched; the word queue
// belongs to the decoder thread, so any other caller is ignored.
void S_SIXDTRACKER::RetrieveXBee() {
    if (!d_->OnDecoderThread()) return;
    d_->radio->OnRadioPacket(
        qwire::Frame{0, d_->link.m_wordQueue.Front(), d_->link.m_wordQueue.Remaining()});
}

unsigned long long S_SIXDTRACKER::GetWirelessDropCount() const {
    return d_->radio->m_wirelessDropped.load(std::memory_order_relaxed);
}

// Byte 0 is the packet length n; bytes 1..n are the packet. A frame that holds
// fewer than n bytes after the length byte is dropped.
void RadioPart::OnRadioPacket(const qwire::Frame& f) {
    if (!f.has(1)) return;
    const std::size_t n = f.u8At(0);
    if (n == 0 || !f.hasBytes(1, n)) return;
    std::vector<std::uint8_t> packet(f.bytes() + 1, f.bytes() + 1 + n);
    const std::int32_t heartBeat = qstream::currentHeartBeat(core);
    qp::Guard g(m_csWireless);
    // Room for the new packet within both bounds (n < S_SIXDTRACKER::kWirelessTextBytes, so
    // it always fits once the older ones are gone).
    while (!m_wirelessPackets.empty() &&
           (m_wirelessPackets.size() >= S_SIXDTRACKER::kMaxRadioPackets ||
            m_wirelessQueuedBytes + n > S_SIXDTRACKER::kWirelessTextBytes - 1)) {
        m_wirelessQueuedBytes -= m_wirelessPackets.front().size();
        m_wirelessPackets.pop_front();
        m_wirelessDropped.fetch_add(1, std::memory_order_relaxed);
    }
    m_wirelessPackets.push_back(std::move(packet));
    m_wirelessQueuedBytes += n;
    m_wirelessTimeStamp = heartBeat;
    RadioReadinessLocked();
}

namespace {
// What RetriveXbeeBuffer collects: the queued packets, once the newest ends
// with a carriage return.
bool hasText(const std::deque<std::vector<std::uint8_t>>& q) {
    return !q.empty() && !q.back().empty() && q.back().back() == kCarriageReturn;
}
}  // namespace

void RadioPart::RadioReadinessLocked() {
    const bool ready = hasText(m_wirelessPackets);
    if (ready == m_radioReady) return;
    m_radioReady = ready;
    if (m_radioFd < 0) return;
    if (ready) {
        const std::uint64_t one = 1;
        (void)!::write(m_radioFd, &one, sizeof one);
    } else {
        std::uint64_t drained;
        (void)!::read(m_radioFd, &drained, sizeof drained);
    }
}

RadioPart::~RadioPart() {
    if (m_radioFd >= 0) ::close(m_radioFd);
}

int S_SIXDTRACKER::RadioDescriptor() {
    RadioPart& r = *d_->radio;
    qp::Guard g(r.m_csWireless);
    if (r.m_radioFd < 0) {
        r.m_radioReady = hasText(r.m_wirelessPackets);
        r.m_radioFd = ::eventfd(r.m_radioReady ? 1u : 0u, EFD_NONBLOCK | EFD_CLOEXEC);
        if (r.m_radioFd < 0) {
            return qerr::failSys(QUORIN::ERR_OUT_OF_MEMORY, errno, "no radio descriptor");
        }
    }
    return r.m_radioFd;
}

namespace {
// Collects every queued packet into `text` when the newest ends with a
// carriage return. With a capacity, nothing is removed unless all of them and
// the terminating zero fit. Returns the sum of the packets' full lengths.
int collect(std::deque<std::vector<std::uint8_t>>& q, std::size_t* queuedBytes, char* text,
            const std::size_t* capacity) {
    if (!hasText(q)) return 0;
    if (capacity != nullptr) {
        std::size_t need = 1;
        for (const auto& p : q) need += textLength(p);
        if (need > *capacity) return 0;
    }
    std::size_t at = 0;
    std::size_t total = 0;
    for (const auto& p : q) {
        const std::size_t k = textLength(p);
        std::memcpy(text + at, p.data(), k);
        at += k;
        total += p.size();
    }
    text[at] = '\0';
    q.clear();
    *queuedBytes = 0;
    return static_cast<int>(total);
}
}  // namespace

int S_SIXDTRACKER::RetriveXbeeBuffer(char* text, int& timeStamp) {
    if (text == nullptr) return 0;
    std::unique_lock<qp::CriticalSection> g(d_->radio->m_csWireless, std::try_to_lock);
    if (!g.owns_lock()) return 0;
    const int n =
        collect(d_->radio->m_wirelessPackets, &d_->radio->m_wirelessQueuedBytes, text, nullptr);
    if (n != 0) timeStamp = d_->radio->m_wirelessTimeStamp;
    d_->radio->RadioReadinessLocked();
    return n;
}

int S_SIXDTRACKER::RetriveXbeeBuffer(char* text, int& timeStamp, std::size_t capacity) {
    if (text == nullptr || capacity == 0) return 0;
    std::unique_lock<qp::CriticalSection> g(d_->radio->m_csWireless, std::try_to_lock);
    if (!g.owns_lock()) return 0;
    const int n =
        collect(d_->radio->m_wirelessPackets, &d_->radio->m_wirelessQueuedBytes, text, &capacity);
    if (n != 0) timeStamp = d_->radio->m_wirelessTimeStamp;
    d_->radio->RadioReadinessLocked();
    return n;
}

// The getters never wait: when the session lock is busy the caller's variable
// is left as it is, and the result is 1 in every case.
int S_SIXDTRACKER::RetriveHVIIBatteryStatus(unsigned short& battery) {
    std::unique_lock<qp::CriticalSection> g(d_->link.m_csSession, std::try_to_lock);
    if (g.owns_lock()) battery = d_->radio->m_wirelessBattery;
    return 1;
}
int S_SIXDTRACKER::RetriveHVIISignalStrength(unsigned short& signal) {
    std::unique_lock<qp::CriticalSection> g(d_->link.m_csSession, std::try_to_lock);
    if (g.owns_lock()) signal = d_->radio->m_wirelessSignal;
    return 1;
}
int S_SIXDTRACKER::RetriveHVIILogicVersionNumber(unsigned char* version) {
    if (version == nullptr) return 1;
    std::unique_lock<qp::CriticalSection> g(d_->link.m_csSession, std::try_to_lock);
    if (g.owns_lock())
        std::memcpy(version, d_->radio->m_logicVersion, sizeof d_->radio->m_logicVersion);
    return 1;
}
int S_SIXDTRACKER::RetriveHVIILogicVersionNumber(char* version) {
    return RetriveHVIILogicVersionNumber(reinterpret_cast<unsigned char*>(version));
}

// The handheld unit's status and logic version (answers of 0x9A/194 and 196).

void RadioPart::OnWirelessStatus(const qwire::Frame& f) {
    if (!f.has(1)) return;
    {
        qp::Guard g(core.link.m_csSession);
        m_wirelessBattery = static_cast<std::uint16_t>(f.word(0) & 0xFFFFu);
        m_wirelessSignal = static_cast<std::uint16_t>(f.word(0) >> 16);
    }
    core.self.Pong();
}

void RadioPart::OnLogicVersion(const qwire::Frame& f) {
    if (!f.has(3)) return;
    qp::Guard g(core.link.m_csSession);
    f.copyBytes(0, m_logicVersion, sizeof m_logicVersion);
}

}  // namespace QUORIN
