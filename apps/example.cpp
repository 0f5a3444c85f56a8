// tracker-example: the smallest complete application, as shown in README.md:
// a first measurement. It opens a UDP session to a controller, binds the
// firmware objects, reads the serial number and position, streams records for
// one second and closes. Exit status 0 when records arrived, 1 otherwise (the
// reason is printed). The tests build it against the installed package and
// run it against the simulator.
//
//   tracker-example A.B.C.D
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "quorin/quorin.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf(
            "The smallest application: a first measurement from a tracker controller.\n"
            "Usage: tracker-example A.B.C.D\n\n"
            "Opens a UDP session to the controller at A.B.C.D, binds its firmware objects,\n"
            "prints the serial number and the encoder angles (degrees), streams records\n"
            "for one second and closes. Exit status 0 when records arrived, 1 otherwise\n"
            "(the reason is printed), 2 for a wrong command line.\n");
        return 0;
    }
    unsigned a, b, c, d;
    if (argc != 2 || std::sscanf(argv[1], "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        std::fprintf(stderr, "usage: tracker-example A.B.C.D\n");
        return 2;
    }
    // Address record: the controller's IPv4 address in network order, then
    // the self-port-zero flag (non-zero: the system picks the local port).
    unsigned char address[5] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                static_cast<unsigned char>(c), static_cast<unsigned char>(d), 1};

    std::printf("library %s\n", QUORIN::LibraryVersion().text);
    QUORIN::S_SIXDTRACKER tracker;  // UDP transport
    if (tracker.Init(address) != 1 || tracker.Ping() != 1) {
        // Why, as the failing call recorded it for this thread.
        std::fprintf(stderr, "no tracker controller answers at %s: %s\n", argv[1],
                     QUORIN::LastError().message);
        tracker.Quit();
        return 1;
    }
    if (tracker.TckObjectBind(0) == 1) {
        unsigned long serial = 0;
        QUORIN::F_VECTOR4 pos;
        if (tracker.TckGetSerialNumber(&serial) == 1) std::printf("serial number %lu\n", serial);
        if (tracker.TckCurPosition(&pos) == 1) {
            // Encoder angles in degrees.
            std::printf("elevation %.6f azimuth %.6f degrees\n", static_cast<double>(pos.x),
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
    unsigned long count = 0;
    if (tracker.StartRTDataTransmission() == 1) {
        QUORIN::TCKESSENTIALDATA record;
        // WaitRTData blocks until a record is queued (or the time given runs
        // out); RTDataDescriptor gives a descriptor for poll instead.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (auto now = std::chrono::steady_clock::now(); now < end;
             now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            if (tracker.WaitRTData(&record, static_cast<unsigned long>(left)) == 1) {
                ++count;  // record.HeartBeat, record.CurPos, record.ADMDistance, ...
            } else if (QUORIN::LastError().code == QUORIN::ERR_NOT_OPEN) {
                break;
            }
        }
        tracker.StopRTDataTransmission();
        std::printf("%lu records in one second\n", count);
    } else {
        std::fprintf(stderr, "the stream did not start: %s\n", QUORIN::LastError().message);
    }

    tracker.Close();  // tell the tracker the host closes
    tracker.Quit();   // stop the threads, close the link, release everything
    return count > 0 ? 0 : 1;
}
