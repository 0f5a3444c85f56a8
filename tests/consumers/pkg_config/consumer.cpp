// A consumer of the installed library built with nothing but
// `pkg-config --cflags --libs quorin`: ping, identity, a short stream, and the
// reason of a call that fails on purpose.
//
//   pkg-config-consumer A.B.C.D
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "quorin/quorin.h"
#include "quorin/version.h"

namespace {

int fail(const char* what) {
    const QUORIN::LASTERROR e = QUORIN::LastError();
    std::fprintf(stderr, "consumer: %s failed: %s (%s)\n", what, QUORIN::ErrorCodeName(e.code),
                 e.message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned a, b, c, d;
    if (argc != 2 || std::sscanf(argv[1], "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        std::fprintf(stderr, "usage: pkg-config-consumer A.B.C.D\n");
        return 2;
    }
    // Built against these headers, running against the installed library.
    const QUORIN::VERSIONINFO v = QUORIN::LibraryVersion();
    if (v.major != QUORIN_VERSION_MAJOR || std::strcmp(v.text, QUORIN_VERSION_STRING) != 0) {
        std::fprintf(stderr, "consumer: headers %s, library %s\n", QUORIN_VERSION_STRING, v.text);
        return 1;
    }
    std::printf("version %s\n", v.text);

    QUORIN::S_SIXDTRACKER tracker;
    unsigned long serial = 0;
    // Before Init nothing can answer, and the reason says so.
    if (tracker.Ping() != 0 || QUORIN::LastError().code != QUORIN::ERR_NOT_OPEN) {
        std::fprintf(stderr, "consumer: a ping before Init did not fail as not open\n");
        return 1;
    }
    unsigned char address[5] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                static_cast<unsigned char>(c), static_cast<unsigned char>(d), 1};
    if (tracker.Init(address) != 1) return fail("Init");
    int rc = 0;
    QUORIN::TCKESSENTIALDATA record{};
    unsigned long records = 0;
    int accessory = -1;
    if (tracker.Ping() != 1) {
        rc = fail("Ping");
    } else if (tracker.TckObjectBind(0) != 1) {
        rc = fail("TckObjectBind");
    } else if (tracker.TckGetSerialNumber(&serial) != 1) {
        rc = fail("TckGetSerialNumber");
    } else if (tracker.DetectAccessory() != 1) {
        rc = fail("DetectAccessory");
    } else {
        std::printf("serial number %lu\n", serial);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (tracker.GetAccessoryState(&accessory) != 1 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (tracker.StartRTDataTransmission() != 1) {
            rc = fail("StartRTDataTransmission");
        } else {
            // A short stream: the first 20 records, or give up after 3 s.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (records < 20 && std::chrono::steady_clock::now() < end) {
                if (tracker.RetrieveRTData(&record) == 1) {
                    ++records;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            tracker.StopRTDataTransmission();
            std::printf("%lu records, last heartbeat %d\n", records,
                        static_cast<int>(record.HeartBeat));
            if (records < 20) rc = 1;
        }
    }
    tracker.Close();
    tracker.Quit();
    return rc;
}
