// What each proxy operation puts on the wire, against literal bytes: one row
// per request, sent by a fresh proxy whose tracker acknowledges everything.
#include <algorithm>
#include <bit>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/proxies/proxy_support.h"

namespace proxytest {
namespace {

// Start marker, the given header and payload bytes, end marker.
// (Filled in place: GCC 12 at -O3 takes the vector's own growth path for an
// out-of-bounds copy and warns.)
Bytes Wrap(std::initializer_list<std::uint8_t> inner) {
    // The size is the inner bytes plus four for each marker, so a bare four-byte header gives a
    // 12-byte frame. Filling everything with 0x80 already puts the start marker in place.
    Bytes b(inner.size() + 8, 0x80);
    // The inner bytes go in from offset 4, leaving the four 0x80 bytes before them untouched. The
    // last four bytes still hold 0x80 at this point.
    std::copy(inner.begin(), inner.end(), b.begin() + 4);
    // Turns the last four bytes from the 0x80 fill into the end marker. Without this step every
    // expected frame would finish with a second start marker.
    std::fill(b.end() - 4, b.end(), 0x81);
    return b;
}

// One request and the frame it must produce. The row carries its own way of making the proxy, so
// rows share no proxy or tracker and can run alone or in any order.
struct WireRow {
    // Serves twice: it is printed when a check fails, and it is turned into part of the test's
    // name. The rows give string literals, so copying a row and its pointer is harmless.
    const char* what;
    // Makes a proxy on `t`, calls the operation, returns its result.
    std::function<int(FakeTracker& t)> call;
    // The complete frame, markers included. It is compared as a whole, so a missing or surplus
    // word fails just like a wrong byte.
    Bytes expected;
};

// Turns an operation on a concrete proxy type into the type-free callable a row stores. P has to
// be named at each use because it cannot be deduced from a lambda. The index ends up as the second
// header byte: On<S_PID>(3, ...) belongs to a frame that begins 0x92, 0x03.
template <class P>
std::function<int(FakeTracker&)> On(unsigned char index, std::function<int(P&)> op) {
    // Both captures are copies, because the parameters of On are gone long before the row is run:
    // the table is built at start-up and its callables are used only inside the tests.
    return [index, op](FakeTracker& t) {
        // The proxy lives only as long as this call, so no pending request or task record carries
        // over from one row to the next.
        P proxy(&t, index);
        Wire(t, proxy);
        const int r = op(proxy);
        // The proxy is a local, so the tracker must have gone idle before this function returns
        // and destroys it. EXPECT is used because the ASSERT macros return void and cannot stand
        // in a function that returns int.
        EXPECT_TRUE(eventually([&] { return t.Idle(); }));
        return r;
    };
}

// In every row the inner bytes start with a four-byte header: a code shared by all requests of one
// proxy class, the proxy's index, the request's sub-code and 0xFF. Payload words of four bytes
// follow, lowest byte first, so 1.5f (0x3FC00000) reads 00 00 C0 3F. Rows that spell out their
// markers do not depend on Wrap.
const WireRow kRows[] = {
    // ---- distance laser (the literal examples of the model kind) ----
    {"ADM Reset",
     On<S_ABSLASER>(0, [](S_ABSLASER& p) { return p.Reset(); }),
     {0x80, 0x80, 0x80, 0x80, 0x94, 0x00, 0x08, 0xFF, 0x81, 0x81, 0x81, 0x81}},
    {"ADM Reading",
     On<S_ABSLASER>(0,
                    [](S_ABSLASER& p) {
                        // The acknowledgement carries no reading, so v is only a place to point at
                        // and its content is not looked at. The same holds for the output
                        // variables of the other query rows.
                        float v;
                        return p.Reading(&v);
                    }),
     {0x80, 0x80, 0x80, 0x80, 0x94, 0x00, 0x01, 0xFF, 0x81, 0x81, 0x81, 0x81}},
    {"ADM SetFactor 1.5",
     On<S_ABSLASER>(0, [](S_ABSLASER& p) { return p.SetFactor(1.5f); }),
     {0x80, 0x80, 0x80, 0x80, 0x94, 0x00, 0x05, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x81, 0x81, 0x81,
      0x81}},
    {"ADM SetFactor 2.0", On<S_ABSLASER>(0, [](S_ABSLASER& p) { return p.SetFactor(2.0f); }),
     Wrap({0x94, 0x00, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x40})},
    {"ADM GetError",
     On<S_ABSLASER>(0,
                    [](S_ABSLASER& p) {
                        int v;
                        return p.GetError(&v);
                    }),
     Wrap({0x94, 0x00, 0x03, 0xFF})},
    {"ADM Factor",
     On<S_ABSLASER>(0,
                    [](S_ABSLASER& p) {
                        // The laser's factor query is 0x06 and its setter 0x05, so here the setter
                        // has the lower sub-code. Other proxies order such pairs the other way
                        // round.
                        float v;
                        return p.Factor(&v);
                    }),
     Wrap({0x94, 0x00, 0x06, 0xFF})},

    // ---- photo-sensors ----
    {"photo SetPhotoFactor",
     On<S_PHOTOSENSOR>(1,
                       [](S_PHOTOSENSOR& p) {
                           // Four different values, so a swapped element would show. They go out
                           // in order as 0x3F800000, 0x3F000000, 0x40000000 and 0x3E800000, which
                           // makes 16 payload bytes and a 28-byte frame.
                           QUORIN::F_VECTOR4 f{1.0f, 0.5f, 2.0f, 0.25f};
                           return p.SetPhotoFactor(&f);
                       }),
     Wrap({0x91, 0x01, 0x04, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
           0x00, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x3E})},
    {"photo ChgPhotoSetpt",
     On<S_PHOTOSENSOR>(0,
                       [](S_PHOTOSENSOR& p) {
                           // The negative second value shows where the sign goes: -2.0f is
                           // 0xC0000000, so its sign bit travels in the last byte of the word.
                           return p.ChgPhotoSetpt({1.5f, -2.0f});
                       }),
     Wrap({0x91, 0x00, 0x06, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0})},
    {"photo ChgPhotoThreshold",
     On<S_PHOTOSENSOR>(0, [](S_PHOTOSENSOR& p) { return p.ChgPhotoThreshold(0.25f); }),
     Wrap({0x91, 0x00, 0x08, 0xFF, 0x00, 0x00, 0x80, 0x3E})},
    {"photo Photoreading",
     On<S_PHOTOSENSOR>(1,
                       [](S_PHOTOSENSOR& p) {
                           QUORIN::F_VECTOR4 v;
                           return p.Photoreading(&v);
                       }),
     Wrap({0x91, 0x01, 0x01, 0xFF})},
    {"photo PhotoFactor",
     On<S_PHOTOSENSOR>(0,
                       [](S_PHOTOSENSOR& p) {
                           // For the photo-sensors each query is followed by its setter: factor
                           // 0x03 and 0x04, set point 0x05 and 0x06, threshold 0x07 and 0x08.
                           QUORIN::F_VECTOR4 v;
                           return p.PhotoFactor(&v);
                       }),
     Wrap({0x91, 0x00, 0x03, 0xFF})},
    {"photo PhotoSetpt",
     On<S_PHOTOSENSOR>(0,
                       [](S_PHOTOSENSOR& p) {
                           QUORIN::F_VECTOR2 v;
                           return p.PhotoSetpt(&v);
                       }),
     Wrap({0x91, 0x00, 0x05, 0xFF})},
    {"photo PhotoThreshold",
     On<S_PHOTOSENSOR>(0,
                       [](S_PHOTOSENSOR& p) {
                           float v;
                           return p.PhotoThreshold(&v);
                       }),
     Wrap({0x91, 0x00, 0x07, 0xFF})},

    // ---- tilt sensors, roll detector ----
    {"tilt SetFactor (sub-code of the factor value message)",
     On<S_TILTSENSOR>(1,
                      [](S_TILTSENSOR& p) {
                          // The tilt factor is set with 0x03 and queried with 0x04, whereas the
                          // roll detector sets with 0x05 and queries with 0x04. Sub-codes cannot
                          // be carried over from one proxy class to another.
                          QUORIN::F_VECTOR2 f{2.0f, 0.5f};
                          return p.SetFactor(&f);
                      }),
     Wrap({0x93, 0x01, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x3F})},
    {"tilt Reading",
     On<S_TILTSENSOR>(1,
                      [](S_TILTSENSOR& p) {
                          QUORIN::F_VECTOR2 v;
                          return p.Reading(&v);
                      }),
     Wrap({0x93, 0x01, 0x01, 0xFF})},
    {"tilt Factor",
     On<S_TILTSENSOR>(0,
                      [](S_TILTSENSOR& p) {
                          QUORIN::F_VECTOR2 v;
                          return p.Factor(&v);
                      }),
     Wrap({0x93, 0x00, 0x04, 0xFF})},
    {"roll SetFactor",
     On<S_ROLLDETECTOR>(0, [](S_ROLLDETECTOR& p) { return p.SetFactor(1.5f, 2.0f); }),
     Wrap({0x9B, 0x00, 0x05, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x40})},
    {"roll Factor",
     On<S_ROLLDETECTOR>(0,
                        [](S_ROLLDETECTOR& p) {
                            // Two outputs still make one request with no payload; neither address
                            // is sent.
                            float a, b;
                            return p.Factor(&a, &b);
                        }),
     Wrap({0x9B, 0x00, 0x04, 0xFF})},

    // ---- encoders ----
    {"encoder Clear", On<S_ENCODER>(2, [](S_ENCODER& p) { return p.Clear(); }),
     Wrap({0x95, 0x02, 0x03, 0xFF})},
    {"encoder Reading",
     On<S_ENCODER>(2,
                   [](S_ENCODER& p) {
                       float v;
                       return p.Reading(&v);
                   }),
     Wrap({0x95, 0x02, 0x02, 0xFF})},
    {"encoder SetEngScale", On<S_ENCODER>(2, [](S_ENCODER& p) { return p.SetEngScale(0.5f); }),
     Wrap({0x95, 0x02, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x3F})},
    {"encoder SetEncoderLines 10000",
     On<S_ENCODER>(2, [](S_ENCODER& p) { return p.SetEncoderLines(10000L); }),
     Wrap({0x95, 0x02, 0x07, 0xFF, 0x10, 0x27, 0x00, 0x00})},
    {"encoder SetEncoderLines keeps the low 32 bits of a long",
     On<S_ENCODER>(0, [](S_ENCODER& p) { return p.SetEncoderLines(0x100000005L); }),
     Wrap({0x95, 0x00, 0x07, 0xFF, 0x05, 0x00, 0x00, 0x00})},
    {"encoder SetEncoderLines -2",
     On<S_ENCODER>(0, [](S_ENCODER& p) { return p.SetEncoderLines(-2L); }),
     Wrap({0x95, 0x00, 0x07, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF})},
    {"encoder SetEncoderSubdivision",
     On<S_ENCODER>(3, [](S_ENCODER& p) { return p.SetEncoderSubdivision(256L); }),
     Wrap({0x95, 0x03, 0x09, 0xFF, 0x00, 0x01, 0x00, 0x00})},
    {"encoder EngScale",
     On<S_ENCODER>(1,
                   [](S_ENCODER& p) {
                       float v;
                       return p.EngScale(&v);
                   }),
     Wrap({0x95, 0x01, 0x04, 0xFF})},
    {"encoder EncoderLines",
     On<S_ENCODER>(1,
                   [](S_ENCODER& p) {
                       // The caller's type is long, but the count takes one four-byte word on the
                       // wire. The setter row's 10000 is 0x2710 and goes out as 10 27 00 00;
                       // 0x100000005 loses its upper half and arrives as 5.
                       long v;
                       return p.EncoderLines(&v);
                   }),
     Wrap({0x95, 0x01, 0x06, 0xFF})},
    {"encoder EncoderSubdivision",
     On<S_ENCODER>(1,
                   [](S_ENCODER& p) {
                       // In the matching setter row 256 is 0x100, so the set bit lands in the
                       // second byte: 00 01 00 00.
                       long v;
                       return p.EncoderSubdivision(&v);
                   }),
     Wrap({0x95, 0x01, 0x08, 0xFF})},
    {"encoder GetError",
     On<S_ENCODER>(1,
                   [](S_ENCODER& p) {
                       // The encoder's error query is 0x0A, while the laser's operation of the
                       // same name uses 0x03.
                       int v;
                       return p.GetError(&v);
                   }),
     Wrap({0x95, 0x01, 0x0A, 0xFF})},
    {"encoder GetIndex",
     On<S_ENCODER>(1,
                   [](S_ENCODER& p) {
                       int v;
                       return p.GetIndex(&v);
                   }),
     Wrap({0x95, 0x01, 0x0C, 0xFF})},

    // ---- environment sensors ----
    {"environment Set_Coeffs 1, 2, 3 and 4",
     On<S_ENVIRON_SENSOR>(1,
                          [](S_ENVIRON_SENSOR& p) {
                              // The array comes first and the separate argument last, giving 1, 2,
                              // 3, 4 on the wire. 3.0f is 0x40400000 and 4.0f is 0x40800000, so
                              // the last two words differ in a single byte.
                              float c[3] = {1.0f, 2.0f, 3.0f};
                              return p.Set_Coeffs(c, 4.0f);
                          }),
     Wrap({0x9D, 0x01, 0x01, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
           0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40})},
    {"environment Get_Coeffs",
     On<S_ENVIRON_SENSOR>(0,
                          [](S_ENVIRON_SENSOR& p) {
                              // One request asks for both the three coefficients and the separate
                              // value.
                              float c[3], f;
                              return p.Get_Coeffs(c, &f);
                          }),
     Wrap({0x9D, 0x00, 0x02, 0xFF})},

    // ---- sensor identity ----
    {"identity GetManufacturersId",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        // For the first five identity items the setter's sub-code is the query's
                        // plus 5: 0x01 and 0x06 here, up to 0x05 and 0x0A for the serial number.
                        unsigned long v;
                        return p.GetManufacturersId(&v);
                    }),
     Wrap({0x99, 0x00, 0x01, 0xFF})},
    {"identity GetModelNumber",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        // The setter row uses 390, which is 0x186, to get two different non-zero
                        // bytes: 86 01 00 00 would read differently in any other byte order.
                        unsigned long v;
                        return p.GetModelNumber(&v);
                    }),
     Wrap({0x99, 0x00, 0x02, 0xFF})},
    {"identity GetMajorRevision",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        unsigned long v;
                        return p.GetMajorRevision(&v);
                    }),
     Wrap({0x99, 0x00, 0x03, 0xFF})},
    {"identity GetMinorRevision",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        unsigned long v;
                        return p.GetMinorRevision(&v);
                    }),
     Wrap({0x99, 0x00, 0x04, 0xFF})},
    {"identity GetSerialNumber",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        // The setter row passes 0x1FFFFFFFE, which needs 33 bits. Only 0xFFFFFFFE
                        // is sent, so the caller gets no error for the dropped top bit.
                        unsigned long v;
                        return p.GetSerialNumber(&v);
                    }),
     Wrap({0x99, 0x00, 0x05, 0xFF})},
    {"identity GetRemoteID",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        // From here the plus-5 rule no longer holds: the remote ID is queried with
                        // 0x0C and set with 0x0D.
                        unsigned long v;
                        return p.GetRemoteID(&v);
                    }),
     Wrap({0x99, 0x00, 0x0C, 0xFF})},
    {"identity GetTgSerialNumber",
     On<S_SENSORID>(0,
                    [](S_SENSORID& p) {
                        // Again the setter is the next sub-code, 0x10 and 0x11. The value 0x1267
                        // in its row is sent as 67 12 00 00.
                        unsigned long v;
                        return p.GetTgSerialNumber(&v);
                    }),
     Wrap({0x99, 0x00, 0x10, 0xFF})},
    {"identity SetManufacturersId",
     On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetManufacturersId(0x11223344ul); }),
     Wrap({0x99, 0x00, 0x06, 0xFF, 0x44, 0x33, 0x22, 0x11})},
    {"identity SetModelNumber",
     On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetModelNumber(390); }),
     Wrap({0x99, 0x00, 0x07, 0xFF, 0x86, 0x01, 0x00, 0x00})},
    {"identity SetMajorRevision",
     On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetMajorRevision(3); }),
     Wrap({0x99, 0x00, 0x08, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"identity SetMinorRevision",
     On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetMinorRevision(4); }),
     Wrap({0x99, 0x00, 0x09, 0xFF, 0x04, 0x00, 0x00, 0x00})},
    {"identity SetSerialNumber keeps the low 32 bits",
     On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetSerialNumber(0x1FFFFFFFEul); }),
     Wrap({0x99, 0x00, 0x0A, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF})},
    {"identity SetRemoteID", On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetRemoteID(0x34); }),
     Wrap({0x99, 0x00, 0x0D, 0xFF, 0x34, 0x00, 0x00, 0x00})},
    {"identity SetTgSerialNumber",
     On<S_SENSORID>(0, [](S_SENSORID& p) { return p.SetTgSerialNumber(0x1267); }),
     Wrap({0x99, 0x00, 0x11, 0xFF, 0x67, 0x12, 0x00, 0x00})},

    // ---- mode, timer ----
    {"mode GetMode",
     On<S_TCKMODE>(0,
                   [](S_TCKMODE& p) {
                       // The mode is an enumeration, but SetMode sends it as a full four-byte
                       // word: target search is 7 and goes out as 07 00 00 00.
                       QUORIN::TRACKEROPMODE m;
                       return p.GetMode(&m);
                   }),
     Wrap({0x96, 0x00, 0x01, 0xFF})},
    {"mode SetMode target search",
     On<S_TCKMODE>(0, [](S_TCKMODE& p) { return p.SetMode(QUORIN::TRACKER_TGTSEARCH); }),
     Wrap({0x96, 0x00, 0x02, 0xFF, 0x07, 0x00, 0x00, 0x00})},
    {"timer GetTime",
     On<S_TIMER>(0,
                 [](S_TIMER& p) {
                     long t;
                     return p.GetTime(&t);
                 }),
     Wrap({0x97, 0x00, 0x01, 0xFF})},

    // ---- beep and LED managers ----
    {"beep Beep 1, 2, 3, 4, 5 sends 1, 2, 3, 5",
     On<S_BEEP_MANAGER>(0, [](S_BEEP_MANAGER& p) { return p.Beep(1, 2, 3, 4, 5); }),
     Wrap({0x9C, 0x00, 0x01, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
           0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00})},
    {"beep Disable_Beep", On<S_BEEP_MANAGER>(0, [](S_BEEP_MANAGER& p) { return p.Disable_Beep(); }),
     Wrap({0x9C, 0x00, 0x02, 0xFF})},
    {"beep Enable_Beep", On<S_BEEP_MANAGER>(0, [](S_BEEP_MANAGER& p) { return p.Enable_Beep(); }),
     Wrap({0x9C, 0x00, 0x03, 0xFF})},
    {"LED setStatus 7 sends 2",
     On<S_LED_MANAGER>(0, [](S_LED_MANAGER& p) { return p.setStatus(7); }),
     {0x80, 0x80, 0x80, 0x80, 0x9E, 0x00, 0x01, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x81, 0x81, 0x81,
      0x81}},
    {"LED setStatus 3", On<S_LED_MANAGER>(0, [](S_LED_MANAGER& p) { return p.setStatus(3); }),
     Wrap({0x9E, 0x00, 0x01, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"LED setStatus -1 sends 2",
     On<S_LED_MANAGER>(0, [](S_LED_MANAGER& p) { return p.setStatus(-1); }),
     Wrap({0x9E, 0x00, 0x01, 0xFF, 0x02, 0x00, 0x00, 0x00})},
    {"LED setAccLEDStatusGeneric 0xA5",
     On<S_LED_MANAGER>(0, [](S_LED_MANAGER& p) { return p.setAccLEDStatusGeneric(0xA5); }),
     Wrap({0x9E, 0x00, 0x03, 0xFF, 0xA5, 0x00, 0x00, 0x00})},

    // ---- control laws ----
    {"PID ChgSetpt 12.5 on loop 3",
     On<S_PID>(3, [](S_PID& p) { return p.ChgSetpt(12.5f); }),
     {0x80, 0x80, 0x80, 0x80, 0x92, 0x03, 0x03, 0xFF, 0x00, 0x00, 0x48, 0x41, 0x81, 0x81, 0x81,
      0x81}},
    {"PID UpdateControlParam 1.0, 0.5, 0.25, 0.0",
     On<S_PID>(3,
               [](S_PID& p) {
                   // The four parameters are sent in the order they are stored. The last one is
                   // zero and still takes its four bytes, so the payload stays at 16 bytes.
                   QUORIN::PIDBLK b{{1.0f, 0.5f, 0.25f, 0.0f}};
                   return p.UpdateControlParam(&b);
               }),
     Wrap({0x92, 0x03, 0x06, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
           0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00})},
    {"PID UpdateArvelCtrlParam",
     On<S_PID>(15,
               [](S_PID& p) {
                   // Same values as in the row before, so the two frames differ only in the loop
                   // index (15, sent as 0x0F) and the sub-code, 0x0A in place of 0x06.
                   QUORIN::PIDBLK b{{1.0f, 0.5f, 0.25f, 0.0f}};
                   return p.UpdateArvelCtrlParam(&b);
               }),
     Wrap({0x92, 0x0F, 0x0A, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
           0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00})},
    {"PID Init", On<S_PID>(0, [](S_PID& p) { return p.Init(); }), Wrap({0x92, 0x00, 0x01, 0xFF})},
    {"PID Setpt",
     On<S_PID>(0,
               [](S_PID& p) {
                   // The set point is queried with 0x02 and changed with 0x03. The change row's
                   // 12.5f is 0x41480000, hence 00 00 48 41.
                   float v;
                   return p.Setpt(&v);
               }),
     Wrap({0x92, 0x00, 0x02, 0xFF})},
    {"PID ControlParam",
     On<S_PID>(5,
               [](S_PID& p) {
                   // For the parameter block the order is reversed: the update is 0x06 and this
                   // query 0x07.
                   QUORIN::PIDBLK b;
                   return p.ControlParam(&b);
               }),
     Wrap({0x92, 0x05, 0x07, 0xFF})},

    // ---- recording task manager (task handle 3) ----
    {"manager Init", On<S_SIMMGRLEVEL0>(0, [](S_SIMMGRLEVEL0& p) { return p.Init(); }),
     Wrap({0x98, 0x00, 0x01, 0xFF})},
    {"manager StartSimTask",
     On<S_SIMMGRLEVEL0>(
         0, [](S_SIMMGRLEVEL0& p) { return p.StartSimTask(reinterpret_cast<void*>(3)); }),
     Wrap({0x98, 0x00, 0x03, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager StartSimTask sends the handle's low 32 bits",
     On<S_SIMMGRLEVEL0>(
         0,
         [](S_SIMMGRLEVEL0& p) { return p.StartSimTask(reinterpret_cast<void*>(0x100000003ull)); }),
     Wrap({0x98, 0x00, 0x03, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager PauseSimTask",
     On<S_SIMMGRLEVEL0>(
         0, [](S_SIMMGRLEVEL0& p) { return p.PauseSimTask(reinterpret_cast<void*>(3)); }),
     Wrap({0x98, 0x00, 0x04, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager ResumeSimTask",
     On<S_SIMMGRLEVEL0>(
         0, [](S_SIMMGRLEVEL0& p) { return p.ResumeSimTask(reinterpret_cast<void*>(3)); }),
     Wrap({0x98, 0x00, 0x05, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager AbortSimTask",
     On<S_SIMMGRLEVEL0>(
         0, [](S_SIMMGRLEVEL0& p) { return p.AbortSimTask(reinterpret_cast<void*>(3)); }),
     Wrap({0x98, 0x00, 0x06, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager DeleteSimTask",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            // The result is dropped and replaced by 1, because the test expects 1
                            // from every row. What counts here is that the request goes out
                            // although this fresh manager has never created task 3.
                            p.DeleteSimTask(reinterpret_cast<void*>(3));
                            return 1;  // no record: 0 after the acknowledgement
                        }),
     Wrap({0x98, 0x00, 0x07, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager GetSimTaskStatus",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            SIMTASK t;
                            // The result is ignored because this manager holds no record for task
                            // 3; the row checks the frame alone, and t is not read afterwards.
                            p.GetSimTaskStatus(reinterpret_cast<void*>(3), &t);
                            return 1;
                        }),
     Wrap({0x98, 0x00, 0x08, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager ReportStoredRecordSize",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            unsigned long n;
                            // Without a record this query fails after its request was sent and
                            // writes nothing, so n must not be read and the result is not passed
                            // on.
                            p.ReportStoredRecordSize(reinterpret_cast<void*>(3), &n);
                            return 1;
                        }),
     Wrap({0x98, 0x00, 0x09, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager RetrieveStoredRecord",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            float buf[4];
                            // Neither the buffer's address nor its length 4 is sent; the tracker
                            // is told the handle only, and the limit has to be kept on this side.
                            // The buffer dies before the proxy does, which does no harm here
                            // because the tracker only acknowledges and delivers no values.
                            return p.RetrieveStoredRecord(reinterpret_cast<void*>(3), buf, 4);
                        }),
     Wrap({0x98, 0x00, 0x0A, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager SetNumDataRecordTobeLatched",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            // The handle comes first and the count second: 25 is 0x19.
                            return p.SetNumDataRecordTobeLatched(reinterpret_cast<void*>(3), 25);
                        }),
     Wrap({0x98, 0x00, 0x0B, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00})},
    {"manager SelectTrigEvent",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            // Three payload words: handle, event, and the signed argument. -1 goes
                            // out in two's complement as FF FF FF FF, so the sign survives the
                            // trip.
                            return p.SelectTrigEvent(reinterpret_cast<void*>(3), SIMEVENT(2), -1);
                        }),
     Wrap({0x98, 0x00, 0x0C, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
           0xFF})},
    {"manager Trig_SoftTrigger sends the handle only",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            int ignored = 0;
                            // The second argument leaves no trace in the frame, neither its
                            // address nor the value it points to.
                            return p.Trig_SoftTrigger(reinterpret_cast<void*>(3), &ignored);
                        }),
     Wrap({0x98, 0x00, 0x0D, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager SelectStoreChannel",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            // The mask is sent as given, including bit 27, which ChannelCount
                            // leaves out. For 0x0F000001 five bits go to the tracker, while the
                            // local count is 4: bits 0, 24, 25 and 26.
                            return p.SelectStoreChannel(reinterpret_cast<void*>(3), 0x0F000001u);
                        }),
     Wrap({0x98, 0x00, 0x0E, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F})},
    {"manager UnselectStoreChannel",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            // The mask 0x3 names the channels to remove, not those that remain. It
                            // follows the handle just as in the selecting request.
                            return p.UnselectStoreChannel(reinterpret_cast<void*>(3), 0x3u);
                        }),
     Wrap({0x98, 0x00, 0x0F, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00})},
    {"manager RestartSimTask",
     On<S_SIMMGRLEVEL0>(
         0, [](S_SIMMGRLEVEL0& p) { return p.RestartSimTask(reinterpret_cast<void*>(3)); }),
     Wrap({0x98, 0x00, 0x15, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager EndSimTask",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) { return p.EndSimTask(reinterpret_cast<void*>(3)); }),
     Wrap({0x98, 0x00, 0x16, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager ReportTransmittedSize",
     On<S_SIMMGRLEVEL0>(0,
                        [](S_SIMMGRLEVEL0& p) {
                            unsigned long n;
                            // Like the stored-size query, this one fails for a task without a
                            // record, so only its frame is checked and n is left alone.
                            p.ReportTransmittedSize(reinterpret_cast<void*>(3), &n);
                            return 1;
                        }),
     Wrap({0x98, 0x00, 0x17, 0xFF, 0x03, 0x00, 0x00, 0x00})},
    {"manager ResendFIFOPackage",
     On<S_SIMMGRLEVEL0>(
         0, [](S_SIMMGRLEVEL0& p) { return p.ResendFIFOPackage(reinterpret_cast<void*>(3), 7); }),
     Wrap({0x98, 0x00, 0x18, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00})},
};

// Empty on purpose of the parameter alone: the tracker is made in the test body and the proxy
// inside the row's callable, so there is nothing to set up or tear down here.
class ProxyWire : public ::testing::TestWithParam<WireRow> {};

// Runs one row against a tracker of its own and checks three things in turn: the operation
// reported success, exactly one frame was sent, and that frame matches byte for byte.
TEST_P(ProxyWire, SendsExactlyTheseBytesAndCompletesOnTheAcknowledgement) {
    const WireRow& row = GetParam();
    FakeTracker t;
    // Has to come before the call: the operation waits on this same thread for its reply, so
    // nobody could arrange an answer once it has started.
    t.AcknowledgeAll();
    EXPECT_EQ(row.call(t), 1) << row.what;
    const std::vector<Bytes> frames = t.Frames();
    // ASSERT, because frames[0] below would read past the end of an empty vector. It also catches
    // an operation that sends a second request.
    ASSERT_EQ(frames.size(), 1u) << row.what;
    EXPECT_EQ(frames[0], row.expected) << row.what;
}

// Makes one separately named test per row, so a failure points at a single request and the other
// rows still run.
INSTANTIATE_TEST_SUITE_P(EveryRequest, ProxyWire, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<WireRow>& i) {
                             // Builds the name from the row's label, since test names may hold
                             // only letters, digits and underscores.
                             std::string n;
                             for (const char* c = i.param.what; *c != '\0'; ++c) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char may have. Spaces, dots, commas and
                                 // signs all become underscores.
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             // The index keeps names unique even if two labels become equal once
                             // their punctuation is replaced. "ADM SetFactor 1.5" is the third row
                             // and becomes ADM_SetFactor_1_5_2. Inserting a row shifts the number
                             // at the end of all later names, which matters to anyone filtering by
                             // full name.
                             return n + "_" + std::to_string(i.index);
                         });

// CreateSimTask's one payload word is the low 32 bits of the address of the
// caller's output variable.
TEST(ProxyWireSpecial, CreateSimTaskTagIsTheOutputAddress) {
    // This request cannot be a table row: its payload depends on a stack address known only while
    // the test runs, and a plain acknowledgement would not complete it successfully.
    FakeTracker t;
    S_SIMMGRLEVEL0 mgr(&t, 0);
    Wire(t, mgr);
    // Answers with the new-handle message, sub-code 0x12, carrying handle 4. CreateSimTask returns
    // 0 when it is completed by an acknowledgement instead.
    t.SetAnswer([](const Bytes&) { return std::vector<Words>{{Hdr(0x98, 0, 0x12), 4}}; });
    // Both the call and the expected tag must use the address of this one variable.
    void* handle = nullptr;
    EXPECT_EQ(mgr.CreateSimTask(&handle), 1);
    const auto frames = t.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // 16 bytes are two markers of four, the header of four and one payload word. Checking this
    // first shows a wrong length separately from a wrong tag.
    ASSERT_EQ(frames[0].size(), 16u);
    // Goes through uintptr_t because a 64-bit pointer cannot be cast directly to a 32-bit integer.
    // The second cast then drops the upper half.
    const std::uint32_t tag = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&handle));
    // The tag is split by hand with its lowest byte first; a tag of 0x12345678 would be expected
    // as 78 56 34 12.
    const Bytes expected =
        Wrap({0x98, 0x00, 0x02, 0xFF, static_cast<std::uint8_t>(tag),
              static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag >> 16),
              static_cast<std::uint8_t>(tag >> 24)});
    EXPECT_EQ(frames[0], expected);
    // The reply's handle word arrives in the very variable whose address was sent, widened to a
    // pointer.
    EXPECT_EQ(handle, reinterpret_cast<void*>(4));
}

// A value whose bytes would read as a marker at the tracker is never sent: the
// request fails at once and the proxy stays idle.
TEST(ProxyWireSpecial, PayloadThatWouldFormAMarkerIsRefused) {
    FakeTracker t;
    // The tracker would acknowledge any request that reached it, so a result of 0 below comes from
    // the refusal and not from a missing reply.
    t.AcknowledgeAll();
    S_ABSLASER adm(&t, 0);
    Wire(t, adm);
    // bit_cast gives a float with exactly these bytes. It is an ordinary tiny negative number, not
    // a NaN, so it is the byte pattern that gets it refused. All four bytes are equal, so byte
    // order plays no part.
    EXPECT_EQ(adm.SetFactor(std::bit_cast<float>(0x80808080u)), 0);
    // The same for the end marker; both patterns must be refused.
    EXPECT_EQ(adm.SetFactor(std::bit_cast<float>(0x81818181u)), 0);
    // Counts over both attempts: neither of them put a frame on the wire.
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_FALSE(adm.IsBusy());
    // A refused request has no reply to wait for, so it must not keep hold of the reply event any
    // more than it may leave the proxy busy.
    EXPECT_FALSE(adm.HoldsReplyEvent());
    EXPECT_EQ(adm.SetFactor(1.0f), 1);  // and the proxy is usable afterwards
}

}  // namespace
}  // namespace proxytest
