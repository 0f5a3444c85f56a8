// The arrival stamp's own cost per record on the receive path, one step at a
// time, each beside the same step without the stamp:
//
//   ArrivalNow            both clock reads (the UDP reader makes them once per
//                         receive call, the serial reader once per read)
//   UdpReceive/<stamps>   16 one-record datagrams (76 bytes) sent over
//                         loopback and taken with one recvmmsg, as the UDP
//                         reader does: 0 without a time stamp, 1 with
//                         SO_TIMESTAMPNS, its control message read per
//                         datagram and the clocks read once per call
//   FifoBlocks/<marks>    the same 16 datagrams pushed into a receive FIFO and
//                         drained in the decoder's 4096-byte pops: 1 into the
//                         module's own FIFO (an arrival mark per block, the
//                         runs of each pop read back as the decoder thread
//                         does), 0 into a FIFO of the same size outside the
//                         module (no marks)
//   QueueRecord           a record appended to the record queue with its
//                         stamp and taken with it (RetrieveRTDataStamped's
//                         step): the whole step, of which the stamp is a
//                         16-byte store and load beside the 444-byte record
//                         (the queue has no unstamped form to compare with)
//
// Counters are per record (one datagram, one record). The stamp's cost is
// the sum of the differences of the pairs.
//
// Loopback addresses 127.0.5.60 - 127.0.5.61.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quorin/comm.h"
#include "quorin/types.h"
#include "streams/rt_queue.h"

namespace {

constexpr std::size_t kRecordBytes = 76;
constexpr unsigned kBatch = 16;

void BM_ArrivalNow(benchmark::State& state) {
    long long sum = 0;
    for (auto _ : state) {
        const LINKARRIVAL a = _CComModule::ArrivalNow();
        sum += a.monotonicNs;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArrivalNow);

int udpSocket(const char* ip) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const int big = 4 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return s;
}

void BM_UdpReceive(benchmark::State& state) {
    const bool stamps = state.range(0) != 0;
    const int rx = udpSocket("127.0.5.60");
    const int tx = udpSocket("127.0.5.61");
    if (rx < 0 || tx < 0) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    const int one = 1;
    if (stamps) ::setsockopt(rx, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
    std::vector<char> out(kRecordBytes, 'r');
    std::vector<char> slots(kBatch * 4096);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(timespec))];
    long long sum = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < kBatch; ++i) {
            ::sendto(tx, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        unsigned got = 0;
        while (got < kBatch) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iov[i] = {slots.data() + i * 4096, 4096};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                if (stamps) {
                    msgs[i].msg_hdr.msg_control = control[i];
                    msgs[i].msg_hdr.msg_controllen = sizeof control[i];
                }
            }
            const int n = ::recvmmsg(rx, msgs, kBatch - got, MSG_TRUNC, nullptr);
            if (n <= 0) {
                state.SkipWithError("receive failed");
                return;
            }
            if (stamps) {
                // What the reader does with them: the clocks once per call,
                // each datagram's stamp read and set on the monotonic clock.
                const LINKARRIVAL now = _CComModule::ArrivalNow();
                for (int i = 0; i < n; ++i) {
                    for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c != nullptr;
                         c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                            continue;
                        timespec k;
                        std::memcpy(&k, CMSG_DATA(c), sizeof k);
                        const long long wall = k.tv_sec * 1000000000LL + k.tv_nsec;
                        sum += now.monotonicNs - (now.wallNs - wall);
                        break;
                    }
                }
            }
            got += static_cast<unsigned>(n);
        }
    }
    benchmark::DoNotOptimize(sum);
    if (stamps && sum == 0) state.SkipWithError("no kernel time stamps came");
    ::close(rx);
    ::close(tx);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UdpReceive)->Arg(0)->Arg(1);

// A comm module with the reader side opened and no threads: the benchmark
// thread plays the reader (pushes) and the decoder thread (pops).
class BenchComm : public _CComModule {
  public:
    BenchComm() {
        record_.event = qp::invalidHandle();
        record_.status.store(COMM_NONE);
    }
    ~BenchComm() override {
        CloseReader();
        if (own_.buffer != nullptr) ExitFIFO(&own_, nullptr);
    }
    int InitReader(SCOMMEVENT* record) override {
        return OpenReaderSide(record, 2, 40, 65536);  // the UDP driver's FIFO size
    }
    int InitWriter(SCOMMEVENT*) override { return 0; }
    // marks: the module's FIFO; else one of the same size outside it.
    bool open(bool marks) {
        fifo_ = marks ? Fifo() : &own_;
        return InitReader(&record_) == 1 && (marks || InitFIFO(&own_, nullptr, 65536) == 1);
    }
    int push(const char* p, std::size_t n, const LINKARRIVAL& at) {
        return PushFIFOBlock(fifo_, p, n, at);
    }
    unsigned long pop(char* out, unsigned long n) { return PopFIFOBlock(fifo_, out, n); }

  private:
    SCOMMEVENT record_;
    SFIFO own_;
    SFIFO* fifo_ = nullptr;
};

void BM_FifoBlocks(benchmark::State& state) {
    const bool marks = state.range(0) != 0;
    BenchComm comm;
    if (!comm.open(marks)) {
        state.SkipWithError("FIFO not opened");
        return;
    }
    std::vector<char> block(kRecordBytes, 'r');
    char chunk[4096];
    long long ts = 1;
    std::uint64_t bytes = 0, runs = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < kBatch; ++i) comm.push(block.data(), block.size(), {ts++, ts});
        for (unsigned long n; (n = comm.pop(chunk, sizeof chunk)) > 0;) {
            bytes += n;
            if (marks) {
                const SFIFOARRIVAL* r = nullptr;
                const int k = comm.LastPopArrivals(&r);
                for (int j = 0; j < k; ++j) runs += r[j].bytes != 0 ? 1 : 0;
            }
        }
    }
    benchmark::DoNotOptimize(bytes);
    if (bytes != static_cast<std::uint64_t>(state.iterations()) * kBatch * kRecordBytes)
        state.SkipWithError("bytes lost");
    if (marks && runs != static_cast<std::uint64_t>(state.iterations()) * kBatch)
        state.SkipWithError("a run per block");
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FifoBlocks)->Arg(0)->Arg(1);

void BM_QueueRecord(benchmark::State& state) {
    qstream::RtRecordQueue q;
    QUORIN::TCKESSENTIALDATA rec = QUORIN::ZeroRecord<QUORIN::TCKESSENTIALDATA>();
    QUORIN::TCKESSENTIALDATA out;
    QUORIN::RTDATASTAMP at{1, 2}, got{};
    long long sum = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < kBatch; ++i) {
            rec.HeartBeat = static_cast<std::int32_t>(i);
            at.wallNs = i;
            q.append(rec, at, false);
        }
        while (q.take(out, got)) sum += got.wallNs + out.HeartBeat;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueRecord);

}  // namespace

BENCHMARK_MAIN();
