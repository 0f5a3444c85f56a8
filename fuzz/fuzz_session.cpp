// libFuzzer target for the whole inbound path of a bound session: bytes go
// through the session's own byte decoder into its word queue, and every frame
// through its real route table (the tracker routes, every firmware object's
// route and delivery table, the streams), exactly as the decoder thread does,
// here on the fuzzing thread.
//
// The first byte chooses the session's state before the bytes arrive:
//   bits 0-3  accessory state (value modulo 10)
//   bit 4     dual level
//   bit 5     a session command outstanding (deliveries store and signal)
//   bit 6     a request outstanding on every proxy
//   bit 7     data logging and the monitoring feed on
// The second byte cuts the rest into the chunks the reader hands over: bits
// 0-6 give the chunk size (0: everything at once), bit 7 a reader fault
// before the second chunk. The rest are the received bytes.
//
// Nothing but the sanitizers checks the outcome: the target looks for
// crashes, memory errors, undefined behaviour, leaks and hangs on inputs no
// tracker would send.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "quorin/comm.h"
#include "quorin/proxies.h"
#include "quorin/tracker.h"
#include "tests/support/fake_comm.h"
#include "tests/support/session_harness.h"

// The seam the session declares for reaching its internals.
struct FuzzSeam;
template <>
struct QUORIN::TestAccess<FuzzSeam> {
    static void Attach(S_SIXDTRACKER& s, _CComModule* c) { qtest::Harness::attach(s, c); }
    static QUORIN::SQUEUE<std::uint32_t>& Words(S_SIXDTRACKER& s) { return s.d_->link.m_wordQueue; }
    static void Dispatch(S_SIXDTRACKER& s) { s.MsgHandler_for_NEW(); }
    static void SetState(S_SIXDTRACKER& s, int accessory, bool dual, bool commandOutstanding) {
        s.d_->ident.m_accessoryState.store(accessory);
        s.d_->commands->m_accessoryStateValid.store(true);
        s.d_->ident.m_dualLevel.store(dual);
        s.d_->commands->m_busy.store(commandOutstanding ? 1 : 0);
    }
    static void EndCommand(S_SIXDTRACKER& s) { s.d_->commands->m_busy.store(0); }
    static void SetMonitorName(S_SIXDTRACKER& s, const char* name) {
        std::snprintf(s.d_->diag->m_monitorMemoryName, sizeof s.d_->diag->m_monitorMemoryName, "%s",
                      name);
        s.d_->diag->m_feedInterval = 0;
    }
    // Every proxy of the binding.
    template <class F>
    static void EachProxy(S_SIXDTRACKER& s, F f) {
        const auto one = [&](auto& slot) {
            if (auto* p = slot.load()) f(static_cast<OBJECT_PROXY&>(*p));
        };
        one(s.d_->proxies->m_pSparePid);
        one(s.d_->proxies->m_pSensorId);
        one(s.d_->proxies->m_pTckMode);
        one(s.d_->proxies->m_pTimer);
        one(s.d_->proxies->m_pBeepManager);
        for (int i = 0; i < 16; ++i) one(s.d_->proxies->PidSlot(i));
        for (auto& p : s.d_->proxies->m_pEnvironSensor) one(p);
        for (auto& p : s.d_->proxies->m_pPhotoSensor) one(p);
        for (auto& p : s.d_->proxies->m_pTiltSensor) one(p);
        one(s.d_->proxies->m_pRollDetector);
        for (auto& p : s.d_->proxies->m_pEncoder) one(p);
        one(s.d_->proxies->m_pAbsLaser);
        one(s.d_->proxies->m_pSimMgr);
        one(s.d_->proxies->m_pLedManager);
    }
};

namespace {

using Access = QUORIN::TestAccess<FuzzSeam>;

// A link with nothing behind it: nothing is ever queued, so nothing the
// session would send (the binding's queries, a trigger stop) waits.
class DeadLink : public qtest::PortlessComm {
  public:
    int WriterSend(char*, unsigned long) override { return 0; }
};

struct Sink {
    QUORIN::S_SIXDTRACKER& s;
    void onFrameEnd() { Access::Dispatch(s); }
};

std::string gMonitorName;
int gLogDir = -1;  // a private directory for the log files

// startDataLog makes its files in the working directory: in the private one
// for the call, and back.
void startLogInPrivateDirectory(QUORIN::S_SIXDTRACKER& s) {
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || gLogDir < 0 || fchdir(gLogDir) != 0) {
        if (here >= 0) close(here);
        return;
    }
    s.startDataLog(true, 0);
    if (fchdir(here) != 0) std::abort();
    close(here);
}

void emptyLogDirectory() {
    const int fd = dup(gLogDir);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    // The duplicate shares the position the last listing left at the end.
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "Tck_", 4) == 0) unlinkat(gLogDir, e->d_name, 0);
    }
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char dir[] = "/tmp/quorin-fuzz-session-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
        gLogDir = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::atexit([] { rmdir(dir); });
    }
    gMonitorName = "qfuzz" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t state = data[0];
    const std::size_t chunkSize = (data[1] & 0x7F) == 0 ? size : (data[1] & 0x7F);
    const bool fault = (data[1] & 0x80) != 0;
    data += 2;
    size -= 2;
    const bool proxiesBusy = (state & 0x40) != 0;
    const bool diagnostics = (state & 0x80) != 0;

    QUORIN::S_SIXDTRACKER s;
    Access::Attach(s, new DeadLink());
    if (s.TckObjectBind(0) != 1) return 0;
    Access::SetState(s, (state & 0x0F) % 10, (state & 0x10) != 0, (state & 0x20) != 0);

    std::vector<qp::Handle> events;
    if (proxiesBusy) {
        Access::EachProxy(s, [&](OBJECT_PROXY& p) {
            qp::Handle e = qp::createEvent(true, false);
            if (e == nullptr) return;
            events.push_back(e);
            p.replyEvent = e;
            p.busy.store(1);
        });
    }
    if (diagnostics) {
        Access::SetMonitorName(s, gMonitorName.c_str());
        s.setDataForMonitoring(true);
        startLogInPrivateDirectory(s);
    }

    qwire::ByteDecoder decoder;
    Sink sink{s};
    for (std::size_t at = 0, n = 0; at < size; at += n) {
        n = std::min(chunkSize, size - at);
        if (fault && at == chunkSize) decoder.reset(Access::Words(s));
        decoder.feed(data + at, n, Access::Words(s), sink);
    }

    if (diagnostics) {
        s.startDataLog(false, 0);
        s.setDataForMonitoring(false);
    }
    Access::EndCommand(s);
    if (proxiesBusy) {
        Access::EachProxy(s, [&](OBJECT_PROXY& p) {
            p.busy.store(0);
            p.replyEvent = nullptr;
        });
        for (qp::Handle e : events) qp::closeHandle(e);
    }
    s.Quit();
    if (diagnostics) emptyLogDirectory();
    return 0;
}
