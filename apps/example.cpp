// tracker-example: the smallest complete application, as shown in README.md.
// It opens a UDP session to a controller, binds the firmware objects, reads
// the serial number and position, streams records for one second and closes.
//
//   tracker-example A.B.C.D
#include <chrono>
#include <cstdio>
#include <thread>

#include "quorin/quorin.h"

int main(int argc, char** argv) {
    unsigned a, b, c, d;
    if (argc != 2 || std::sscanf(argv[1], "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        std::fprintf(stderr, "usage: tracker-example A.B.C.D\n");
        return 2;
    }
    // Address record: the controller's IPv4 address in network order, then
    // the self-port-zero flag (non-zero: the system picks the local port).
    unsigned char address[5] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                static_cast<unsigned char>(c), static_cast<unsigned char>(d), 1};

    QUORIN::S_SIXDTRACKER tracker;  // UDP transport
    if (tracker.Init(address) != 1 || tracker.Ping() != 1) {
        std::fprintf(stderr, "no tracker controller answers at %s\n", argv[1]);
        tracker.Quit();
        return 1;
    }
    if (tracker.TckObjectBind(0) == 1) {
        unsigned long serial = 0;
        QUORIN::F_VECTOR4 pos;
        if (tracker.TckGetSerialNumber(&serial) == 1) std::printf("serial number %lu\n", serial);
        if (tracker.TckCurPosition(&pos) == 1) {
            std::printf("elevation %.6f azimuth %.6f\n", static_cast<double>(pos.x),
                        static_cast<double>(pos.y));
        }
    }

    // Records are queued once the tracker has said which accessory is attached:
    // ask, then poll for the identification (it arrives after the acknowledgement).
    int accessory = -1;
    if (tracker.DetectAccessory() == 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (tracker.GetAccessoryState(&accessory) != 1 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::printf("accessory kind %d\n", accessory);
    if (tracker.StartRTDataTransmission() == 1) {
        QUORIN::TCKESSENTIALDATA record;
        unsigned long count = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            if (tracker.RetrieveRTData(&record) == 1) {
                ++count;  // record.HeartBeat, record.CurPos, record.ADMDistance, ...
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        tracker.StopRTDataTransmission();
        std::printf("%lu records in one second\n", count);
    }

    tracker.Close();  // tell the tracker the host closes
    tracker.Quit();   // stop the threads, close the link, release everything
    return 0;
}
