// What each kind computes and stores: the interface classes' local operations
// and the proxies' completed queries, reply-only and value operations.
#include <bit>
#include <cmath>
#include <functional>
#include <future>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/proxies/proxy_support.h"

namespace proxytest {
namespace {

// Gives the same single message to every request, whatever was asked. It stays in force until the
// tracker is given another answer, so tests switch it before the step that needs a different one.
FakeTracker::Answer Always(Words reply) {
    return [reply](const Bytes&) { return std::vector<Words>{reply}; };
}
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// ---- the value message of every query ---------------------------------------------------

// Each query of the sensor, identity, mode, timer and control-law kinds is
// answered by the tracker with its own value message (class, sub-code and
// payload words written out below); the query returns 1 and hands out the
// delivered words, converted as the kind says (bit patterns of the outputs).
struct ValueRow {
    const char* what;
    // The header word from Hdr, followed by the payload words.
    Words reply;
    // Makes the proxy on `t`, runs the query, appends its outputs' bits.
    std::function<int(FakeTracker& t, std::vector<std::uint32_t>& out)> query;
    // The outputs as 32-bit words, in the order in which the query pushes them.
    std::vector<std::uint32_t> expected;
};

// Turns make and op into a row's query. No proxy is built while the table is initialised: it is
// made when the row runs, on the tracker of that run, then wired and asked. make returns it as a
// temporary, so it is constructed directly in place and Wire sees its final address.
template <class P, class Make>
std::function<int(FakeTracker&, std::vector<std::uint32_t>&)> AskMade(
    Make make, std::function<int(P&, std::vector<std::uint32_t>&)> op) {
    return [make, op](FakeTracker& t, std::vector<std::uint32_t>& out) {
        P proxy = make(t);
        Wire(t, proxy);
        const int r = op(proxy, out);
        // The tracker thread is done with the proxy before it goes.
        EXPECT_TRUE(eventually([&] { return t.Idle(); }));
        return r;
    };
}
// For kinds built from a tracker and an index. The index must match the one in the reply's header,
// as it does in the rows below.
template <class P>
std::function<int(FakeTracker&, std::vector<std::uint32_t>&)> Ask(
    unsigned char index, std::function<int(P&, std::vector<std::uint32_t>&)> op) {
    return AskMade<P>([index](FakeTracker& t) { return P(&t, index); }, op);
}

// Turns one output into words, so rows of different types share one comparison. Vectors go in
// component order by calling Push again.
template <class T>
void Push(std::vector<std::uint32_t>& out, T v) {
    if constexpr (std::is_same_v<T, float>) {
        out.push_back(Bits(v));
    } else if constexpr (std::is_same_v<T, QUORIN::F_VECTOR4>) {
        for (float f : {v.x, v.y, v.z, v.w}) Push(out, f);
    } else if constexpr (std::is_same_v<T, QUORIN::F_VECTOR2>) {
        Push(out, v.x);
        Push(out, v.y);
    } else if constexpr (std::is_enum_v<T>) {
        out.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    } else {
        // Wider integers keep their low 32 bits: a long of -10 becomes 0xFFFFFFF6. Sign or zero
        // extension into the upper half is therefore not seen here; NegativeCountIsSignExtended
        // and the remote id test look at that.
        out.push_back(static_cast<std::uint32_t>(v));
    }
}

// The shape most queries share: one value out through a pointer.
template <class P, class C, class T>
std::function<int(FakeTracker&, std::vector<std::uint32_t>&)> Get(unsigned char index,
                                                                  int (C::*get)(T*)) {
    // C is deduced apart from P because the address of an inherited member has the base class's
    // type. v starts zeroed, so a query that leaves it alone shows up as zero words in the
    // comparison.
    return Ask<P>(index, [get](P& p, std::vector<std::uint32_t>& out) {
        T v{};
        const int r = (p.*get)(&v);
        Push(out, v);
        return r;
    });
}

// Each row gets a fresh proxy, so no earlier delivery affects it and conversion starts from the
// constructor's values. In the first row, count 1000 times the starting factor 1.0 gives 1000.0f,
// whose bits are 0x447A0000.
const ValueRow kValueRows[] = {
    // 0x94 distance laser (factor 1.0 unless delivered)
    {"ADM Reading from 0x94/0x02",
     {Hdr(0x94, 0, 0x02), 1000u},
     Get<S_ABSLASER>(0, &S_ABSLASER::Reading),
     {0x447A0000u}},  // 1000.0
    {"ADM GetError from 0x94/0x04",
     {Hdr(0x94, 0, 0x04), 0xFFFFFFF9u},
     Get<S_ABSLASER>(0, &S_ABSLASER::GetError),
     {0xFFFFFFF9u}},  // -7
    {"ADM Factor from 0x94/0x05",
     {Hdr(0x94, 0, 0x05), 0x3F000000u},
     Get<S_ABSLASER>(0, &S_ABSLASER::Factor),
     {0x3F000000u}},

    // 0x91 photo-sensor (factors 1.0 unless delivered)
    {"photo Photoreading from 0x91/0x02",
     {Hdr(0x91, 1, 0x02), 100u, 200u, 0xFFFFFED4u, 0u},
     Get<S_PHOTOSENSOR>(1, &S_PHOTOSENSOR::Photoreading),
     {0x42C80000u, 0x43480000u, 0xC3960000u, 0x00000000u}},  // 100, 200, -300, 0
    {"photo PhotoFactor from 0x91/0x04",
     {Hdr(0x91, 0, 0x04), 0x3F800000u, 0x3F000000u, 0x40000000u, 0x40400000u},
     Get<S_PHOTOSENSOR>(0, &S_PHOTOSENSOR::PhotoFactor),
     {0x3F800000u, 0x3F000000u, 0x40000000u, 0x40400000u}},
    {"photo PhotoSetpt from 0x91/0x06",
     {Hdr(0x91, 0, 0x06), 0x3E800000u, 0xBF400000u},
     Get<S_PHOTOSENSOR>(0, &S_PHOTOSENSOR::PhotoSetpt),
     {0x3E800000u, 0xBF400000u}},
    {"photo PhotoThreshold from 0x91/0x08",
     {Hdr(0x91, 0, 0x08), 0x3E000000u},
     Get<S_PHOTOSENSOR>(0, &S_PHOTOSENSOR::PhotoThreshold),
     {0x3E000000u}},

    // 0x93 tilt sensor, 0x9B roll detector
    {"tilt Reading from 0x93/0x02",
     {Hdr(0x93, 1, 0x02), 10u, 0xFFFFFFFDu},
     Get<S_TILTSENSOR>(1, &S_TILTSENSOR::Reading),
     {0x41200000u, 0xC0400000u}},  // 10, -3
    {"tilt Factor from 0x93/0x03",
     {Hdr(0x93, 0, 0x03), 0x3F000000u, 0x40800000u},
     Get<S_TILTSENSOR>(0, &S_TILTSENSOR::Factor),
     {0x3F000000u, 0x40800000u}},
    {"roll Reading from 0x9B/0x02 (asin(1 / 2))",
     {Hdr(0x9B, 0, 0x02), 1u, 2u},
     Get<S_ROLLDETECTOR>(0, &S_ROLLDETECTOR::Reading),
     {0x3F060A92u}},  // 0.5235988
    {"roll Factor from 0x9B/0x05",
     {Hdr(0x9B, 0, 0x05), 0x40000000u, 0x3E800000u},
     Ask<S_ROLLDETECTOR>(0,
                         [](S_ROLLDETECTOR& p, auto& out) {
                             // Two outputs do not fit Get, so the query is written out; the order
                             // of the pushes is the order in expected.
                             float f1 = 0, f2 = 0;
                             const int r = p.Factor(&f1, &f2);
                             Push(out, f1);
                             Push(out, f2);
                             return r;
                         }),
     {0x40000000u, 0x3E800000u}},

    // 0x95 encoder (scale 0.5 for the reading)
    {"encoder Reading from 0x95/0x01",
     {Hdr(0x95, 2, 0x01), 0xFFFFFF9Cu},
     AskMade<S_ENCODER>([](FakeTracker& t) { return S_ENCODER(&t, 2, 0.5f); },
                        [](S_ENCODER& p, auto& out) {
                            // The scale 0.5 needs another constructor than Ask uses, hence
                            // AskMade. The payload 0xFFFFFF9C is the signed count -100; read as
                            // unsigned it would give a huge positive reading.
                            float v = 0;
                            const int r = p.Reading(&v);
                            Push(out, v);
                            return r;
                        }),
     {0xC2480000u}},  // -100 x 0.5 = -50
    {"encoder EngScale from 0x95/0x05",
     {Hdr(0x95, 1, 0x05), 0x3A000000u},
     Get<S_ENCODER>(1, &S_ENCODER::EngScale),
     {0x3A000000u}},
    {"encoder EncoderLines from 0x95/0x07",
     {Hdr(0x95, 1, 0x07), 5000u},
     Get<S_ENCODER>(1, &S_ENCODER::EncoderLines),
     {5000u}},
    {"encoder EncoderSubdivision from 0x95/0x09",
     {Hdr(0x95, 1, 0x09), 256u},
     Get<S_ENCODER>(1, &S_ENCODER::EncoderSubdivision),
     {256u}},
    {"encoder GetError from 0x95/0x0B",
     {Hdr(0x95, 3, 0x0B), 17u},
     Get<S_ENCODER>(3, &S_ENCODER::GetError),
     {17u}},
    {"encoder GetIndex from 0x95/0x0D",
     {Hdr(0x95, 3, 0x0D), 4u},
     Get<S_ENCODER>(3, &S_ENCODER::GetIndex),
     {4u}},

    // 0x9D environment sensor
    {"environment Get_Coeffs from 0x9D/0x01",
     {Hdr(0x9D, 1, 0x01), 0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u},
     Ask<S_ENVIRON_SENSOR>(1,
                           [](S_ENVIRON_SENSOR& p, auto& out) {
                               float c[3] = {0, 0, 0}, f = 0;
                               const int r = p.Get_Coeffs(c, &f);
                               for (float v : {c[0], c[1], c[2], f}) Push(out, v);
                               return r;
                           }),
     {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u}},

    // 0x99 sensor identity
    {"identity GetManufacturersId from 0x99/0x06",
     {Hdr(0x99, 0, 0x06), 0x11223344u},
     Get<S_SENSORID>(0, &S_SENSORID::GetManufacturersId),
     {0x11223344u}},
    {"identity GetModelNumber from 0x99/0x07",
     {Hdr(0x99, 0, 0x07), 390u},
     Get<S_SENSORID>(0, &S_SENSORID::GetModelNumber),
     {390u}},
    {"identity GetMajorRevision from 0x99/0x08",
     {Hdr(0x99, 0, 0x08), 3u},
     Get<S_SENSORID>(0, &S_SENSORID::GetMajorRevision),
     {3u}},
    {"identity GetMinorRevision from 0x99/0x09",
     {Hdr(0x99, 0, 0x09), 14u},
     Get<S_SENSORID>(0, &S_SENSORID::GetMinorRevision),
     {14u}},
    {"identity GetSerialNumber from 0x99/0x0A",
     {Hdr(0x99, 0, 0x0A), 12345u},
     Get<S_SENSORID>(0, &S_SENSORID::GetSerialNumber),
     {12345u}},
    {"identity GetRemoteID from 0x99/0x0D (low byte)",
     {Hdr(0x99, 0, 0x0D), 0x1234u},
     Get<S_SENSORID>(0, &S_SENSORID::GetRemoteID),
     {0x34u}},
    {"identity GetTgSerialNumber from 0x99/0x10",
     {Hdr(0x99, 0, 0x10), 0xABCDu},
     Get<S_SENSORID>(0, &S_SENSORID::GetTgSerialNumber),
     {0xABCDu}},

    // 0x96 mode, 0x97 timer
    {"mode GetMode from 0x96/0x02",
     {Hdr(0x96, 0, 0x02), 7u},
     Get<S_TCKMODE>(0, &S_TCKMODE::GetMode),
     {7u}},
    {"timer GetTime from 0x97/0x02",
     {Hdr(0x97, 0, 0x02), 0xFFFFFFF6u},
     Get<S_TIMER>(0, &S_TIMER::GetTime),
     {0xFFFFFFF6u}},  // -10

    // 0x92 control laws
    {"PID Setpt from 0x92/0x03",
     {Hdr(0x92, 3, 0x03), 0x41480000u},
     Get<S_PID>(3, &S_PID::Setpt),
     {0x41480000u}},  // 12.5
    {"PID ControlParam from 0x92/0x06",
     {Hdr(0x92, 5, 0x06), 0x3F800000u, 0x3F000000u, 0x3E800000u, 0x00000000u},
     Ask<S_PID>(5,
                [](S_PID& p, auto& out) {
                    // ControlParam has two overloads that take one pointer, for a PIDBLK and for
                    // raw words. Get could not tell which is meant, so both rows call it from a
                    // lambda, where the argument type decides.
                    QUORIN::PIDBLK b;
                    const int r = p.ControlParam(&b);
                    for (float f : b.param) Push(out, f);
                    return r;
                }),
     {0x3F800000u, 0x3F000000u, 0x3E800000u, 0x00000000u}},
    {"PID ControlParam from 0x92/0x0A",
     {Hdr(0x92, 5, 0x0A), 1u, 2u, 3u, 4u},
     Ask<S_PID>(5,
                [](S_PID& p, auto& out) {
                    std::uint32_t w[4] = {0, 0, 0, 0};
                    const int r = p.ControlParam(w);
                    for (std::uint32_t x : w) Push(out, x);
                    return r;
                }),
     {1u, 2u, 3u, 4u}},
};

TEST(ValueMessages, EveryQueryTakesItsValuesFromItsOwnMessage) {
    for (const ValueRow& row : kValueRows) {
        SCOPED_TRACE(row.what);
        // A new tracker per row limits Count to the requests of that row: a query must send
        // exactly one and take its outputs from the one message that answers it.
        FakeTracker t;
        t.SetAnswer(Always(row.reply));
        std::vector<std::uint32_t> out;
        EXPECT_EQ(row.query(t, out), 1);
        EXPECT_EQ(out, row.expected);
        EXPECT_EQ(t.Count(), 1u);
    }
}

// ---- encoder ------------------------------------------------------------------------

TEST(EncoderKind, ScaleOfTheSessionsEncodersIsRoundedToFloat) {
    // 360 / (5000 x 256) is 0.00028125, which a float cannot hold exactly; the nearest one is
    // slightly smaller. Times 1280000 counts it gives 359.99997, not 360. The scale is read from a
    // copy, so copying has to carry it over.
    const ENCODER e(5000L, 256L);
    float scale = 0;
    ENCODER copy = e;
    copy.EngScale(&scale);
    EXPECT_EQ(Bits(scale), Bits(0.000281249988f));
    copy.SetRawReading(1280000);
    float reading = 0;
    copy.Reading(&reading);
    EXPECT_EQ(reading, 359.99997f);
    EXPECT_NE(reading, 360.0f);
}

TEST(EncoderKind, ScaleOfExtremeLineCountsWrapsWithoutUndefinedBehaviour) {
    // 65536 x 65536 wraps to 0 in 32 bits: an infinite scale.
    EXPECT_TRUE(std::isinf(ENCODER::ScaleFor(65536L, 65536L)));
    // 100000 x 100000 = 10^10 wraps to 1410065408.
    EXPECT_EQ(ENCODER::ScaleFor(100000L, 100000L), static_cast<float>(360.0 / 1410065408.0));
    // 65536 x 32768 wraps to the most negative 32-bit value.
    EXPECT_EQ(ENCODER::ScaleFor(65536L, 32768L), static_cast<float>(360.0 / -2147483648.0));
    // Zero lines make the product 0 and the scale infinite, with no trap, since the division is in
    // floating point.
    EXPECT_TRUE(std::isinf(ENCODER::ScaleFor(0L, 256L)));
    const ENCODER scaled(0.5f);
    float s = 0;
    ENCODER(scaled).EngScale(&s);
    EXPECT_EQ(s, 0.5f);
}

TEST(EncoderKind, SettingLinesNeverRecomputesTheScale) {
    FakeTracker t;
    S_ENCODER enc(&t, 0, 5000L, 256L);
    Wire(t, enc);
    // A bare acknowledgement completes a request without delivering a value: a set succeeds, and a
    // query returns what the proxy already holds.
    t.AcknowledgeAll();
    ASSERT_EQ(enc.SetEncoderLines(10000L), 1);
    // A delivered line count does not recompute it either.
    t.SetAnswer(Always({Hdr(0x95, 0, 0x07), 20000u}));
    long lines = 0;
    ASSERT_EQ(enc.EncoderLines(&lines), 1);
    EXPECT_EQ(lines, 20000);
    t.AcknowledgeAll();
    float scale = 0;
    // A recomputed scale would be 0.000140625 after the 10000 lines set, or 0.0000703125 after the
    // 20000 delivered. The one from the constructor must still be there.
    ASSERT_EQ(enc.EngScale(&scale), 1);
    EXPECT_EQ(Bits(scale), Bits(0.000281249988f));
}

TEST(EncoderKind, ClearZeroesCountsEvenWhenTheTrackerNeverAnswers) {
    FakeTracker t;
    S_ENCODER enc(&t, 0, 5000L, 256L);
    Wire(t, enc);
    // Error 7, index 9 and count 1234 are delivered first, so that the zeros checked at the end
    // can come from Clear alone.
    t.SetAnswer(Always({Hdr(0x95, 0, 0x0B), 7u}));
    int err = 0;
    ASSERT_EQ(enc.GetError(&err), 1);
    t.SetAnswer(Always({Hdr(0x95, 0, 0x0D), 9u}));
    int index = 0;
    ASSERT_EQ(enc.GetIndex(&index), 1);
    ASSERT_EQ(index, 9);
    t.SetAnswer(Always({Hdr(0x95, 0, 0x01), 1234u}));
    float v = 0;
    ASSERT_EQ(enc.Reading(&v), 1);

    t.SetAnswer(nullptr);  // silent
    // Clear reports 0 because no acknowledgement arrives, yet the local counts are zeroed all the
    // same. A caller cannot take 0 to mean that the old counts are still held.
    EXPECT_EQ(enc.Clear(), 0);
    long lines = -1;
    int e = -1, i = -1;
    // The qualified names reach the interface class's own operations, which read the stored
    // members and send nothing; the proxy's versions would wait for the silent tracker.
    enc.ENCODER::EncoderLines(&lines);
    EXPECT_EQ(lines, 5000);  // only the counts are cleared
    enc.ENCODER::GetError(&e);
    enc.ENCODER::GetIndex(&i);
    enc.ENCODER::Reading(&v);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(v, 0.0f);
}

TEST(EncoderKind, NegativeCountIsSignExtended) {
    FakeTracker t;
    S_ENCODER enc(&t, 0, 5000L, 256L);
    Wire(t, enc);
    // The 32-bit word 0xFFFFFFFE must become -2 also where long has 64 bits. Zero-extension would
    // give 4294967294.
    t.SetAnswer(Always({Hdr(0x95, 0, 0x07), 0xFFFFFFFEu}));
    long lines = 0;
    ASSERT_EQ(enc.EncoderLines(&lines), 1);
    EXPECT_EQ(lines, -2L);
}

// ---- photo-sensor ----------------------------------------------------------------------

TEST(PhotoKind, ReadingIsEachRawCountTimesItsFactor) {
    FakeTracker t;
    S_PHOTOSENSOR photo(&t, 0);
    Wire(t, photo);
    // The factors are kept from this message and applied to the next one, so the order of the two
    // queries matters. The z count gives -300 x 2.0 = -600, and y gives 200 x 0.5 = 100.
    t.SetAnswer(Always({Hdr(0x91, 0, 0x04), Bits(1.0f), Bits(0.5f), Bits(2.0f), Bits(3.0f)}));
    QUORIN::F_VECTOR4 f;
    ASSERT_EQ(photo.PhotoFactor(&f), 1);
    EXPECT_EQ(f.w, 3.0f);
    t.SetAnswer(Always({Hdr(0x91, 0, 0x02), 100u, 200u, static_cast<std::uint32_t>(-300), 0u}));
    QUORIN::F_VECTOR4 r;
    ASSERT_EQ(photo.Photoreading(&r), 1);
    EXPECT_EQ(r.x, 100.0f);
    EXPECT_EQ(r.y, 100.0f);
    EXPECT_EQ(r.z, -600.0f);
    EXPECT_EQ(r.w, 0.0f);

    // The same computation as a local operation of the interface class.
    QUORIN::LVECTOR4 raw{100, 200, -300, 0};
    // Built without a tracker, this object can still be used through the qualified interface
    // operations, which work on its own members.
    S_PHOTOSENSOR local;
    local.PHOTOSENSOR::SetPhotoreading(&raw);
    QUORIN::F_VECTOR4 lf{1.0f, 0.5f, 2.0f, 3.0f};
    local.PHOTOSENSOR::SetPhotoFactor(&lf);
    QUORIN::F_VECTOR4 lr;
    local.PHOTOSENSOR::Photoreading(&lr);
    EXPECT_EQ(lr.z, -600.0f);
}

TEST(PhotoKind, SetpointAndThresholdDeliveriesAreKept) {
    FakeTracker t;
    S_PHOTOSENSOR photo(&t, 1);
    Wire(t, photo);
    t.SetAnswer(Always({Hdr(0x91, 1, 0x06), Bits(0.25f), Bits(-0.75f)}));
    QUORIN::F_VECTOR2 sp;
    ASSERT_EQ(photo.PhotoSetpt(&sp), 1);
    EXPECT_EQ(sp.x, 0.25f);
    EXPECT_EQ(sp.y, -0.75f);
    t.SetAnswer(Always({Hdr(0x91, 1, 0x08), Bits(0.125f)}));
    float th = 0;
    ASSERT_EQ(photo.PhotoThreshold(&th), 1);
    EXPECT_EQ(th, 0.125f);
    // The set point is still held: an acknowledgement completes the next query with it.
    t.AcknowledgeAll();
    QUORIN::F_VECTOR2 again;
    ASSERT_EQ(photo.PhotoSetpt(&again), 1);
    EXPECT_EQ(again.y, -0.75f);
    QUORIN::LVECTOR4 raw;
    EXPECT_EQ(photo.RawReading(&raw), 0);
}

// ---- tilt sensor, roll detector ----------------------------------------------------------

TEST(TiltKind, FactorQueryReturnsAndKeepsTheDeliveredFloats) {
    FakeTracker t;
    S_TILTSENSOR tilt(&t, 1);
    Wire(t, tilt);
    // Factor hands out the pair and also stores it for later readings: 10 x 0.5 = 5 and -3 x 4 =
    // -12.
    t.SetAnswer(Always({Hdr(0x93, 1, 0x03), Bits(0.5f), Bits(4.0f)}));
    QUORIN::F_VECTOR2 f;
    ASSERT_EQ(tilt.Factor(&f), 1);
    EXPECT_EQ(f.x, 0.5f);
    EXPECT_EQ(f.y, 4.0f);
    t.SetAnswer(Always({Hdr(0x93, 1, 0x02), 10u, static_cast<std::uint32_t>(-3)}));
    QUORIN::F_VECTOR2 r;
    ASSERT_EQ(tilt.Reading(&r), 1);
    EXPECT_EQ(r.x, 5.0f);
    EXPECT_EQ(r.y, -12.0f);
}

TEST(RollKind, ReadingFollowsTheRollFormula) {
    FakeTracker t;
    S_ROLLDETECTOR roll(&t, 0);
    Wire(t, roll);
    // The formula is asin(angle x factor2 / intensity) x factor1. With both factors at 1.0, angle
    // 1 and intensity 2 give asin(0.5), about 0.5236.
    t.SetAnswer(Always({Hdr(0x9B, 0, 0x02), 1u, 2u}));
    float v = 0;
    ASSERT_EQ(roll.Reading(&v), 1);
    EXPECT_FLOAT_EQ(v, 0.5235988f);
    long angle = 0, intensity = 0;
    roll.RawAngle(&angle);
    roll.Intensity(&intensity);
    EXPECT_EQ(angle, 1);
    EXPECT_EQ(intensity, 2);

    // The factors scale inside and outside the arcsine.
    t.SetAnswer(Always({Hdr(0x9B, 0, 0x05), Bits(2.0f), Bits(0.25f)}));
    float f1 = 0, f2 = 0;
    ASSERT_EQ(roll.Factor(&f1, &f2), 1);
    EXPECT_EQ(f1, 2.0f);
    EXPECT_EQ(f2, 0.25f);
    // 4 x 0.25 / 2 is 0.5 again, so the result is twice asin(0.5), about 1.0472.
    t.SetAnswer(Always({Hdr(0x9B, 0, 0x02), 4u, 2u}));
    ASSERT_EQ(roll.Reading(&v), 1);
    EXPECT_FLOAT_EQ(v, static_cast<float>(std::asin(0.5) * 2.0));

    // No positive intensity: no reading, the output untouched.
    t.SetAnswer(Always({Hdr(0x9B, 0, 0x02), 1u, 0u}));
    v = 9.0f;
    EXPECT_EQ(roll.Reading(&v), 0);
    EXPECT_EQ(v, 9.0f);
    // The intensity message alone also completes the query.
    t.SetAnswer(Always({Hdr(0x9B, 0, 0x03), 8u}));
    ASSERT_EQ(roll.Reading(&v), 1);
    // The angle is 1, not 4: the message with intensity 0 was stored although its query returned
    // 0. The result is asin(1 x 0.25 / 8) x 2, about 0.0625.
    EXPECT_FLOAT_EQ(v, static_cast<float>(std::asin(1.0f * 0.25f / 8.0f) * 2.0));
}

TEST(RollKind, InterfaceReadingIsThePlainProduct) {
    ROLLDETECTOR r;
    // 3 x 1.5 is 4.5; the intensity 5 and the second factor 9.0 take no part, unlike in the
    // proxy's arcsine.
    r.SetReading(3, 5);
    r.SetFactor(1.5f, 9.0f);
    float v = 0;
    r.Reading(&v);
    EXPECT_EQ(v, 4.5f);
}

// ---- environment sensor ----------------------------------------------------------------

TEST(EnvironKind, CoefficientsRoundTripAndValueIsAlwaysZero) {
    FakeTracker t;
    S_ENVIRON_SENSOR env(&t, 1);
    Wire(t, env);
    t.SetAnswer(Always({Hdr(0x9D, 1, 0x01), Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)}));
    float c[3] = {0, 0, 0}, f = 0;
    ASSERT_EQ(env.Get_Coeffs(c, &f), 1);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 2.0f);
    EXPECT_EQ(c[2], 3.0f);
    EXPECT_EQ(f, 4.0f);
    // Value stays 0 although coefficients are held. In the plain class even setting and getting
    // them returns 0.
    EXPECT_EQ(env.Value(100.0f), 0.0f);
    ENVIRON_SENSOR plain;
    EXPECT_EQ(plain.Set_Coeffs(c, 1.0f), 0);
    EXPECT_EQ(plain.Get_Coeffs(c, &f), 0);
    EXPECT_EQ(plain.Value(1.0f), 0.0f);
}

// ---- sensor identity -------------------------------------------------------------------

TEST(IdentityKind, RemoteIdIsReportedAsItsLowByteAndTargetSerialIsItsOwn) {
    FakeTracker t;
    // The arguments after the index are the six values: the fourth is the minor revision and the
    // sixth the serial number.
    S_SENSORID id(&t, 0, 1, 2, 3, 4, 5, 6);
    Wire(t, id);
    // The six-value constructor: serial number from the sixth value.
    t.AcknowledgeAll();
    unsigned long v = 0;
    ASSERT_EQ(id.GetSerialNumber(&v), 1);
    EXPECT_EQ(v, 6u);
    ASSERT_EQ(id.GetMinorRevision(&v), 1);
    EXPECT_EQ(v, 4u);

    t.SetAnswer(Always({Hdr(0x99, 0, 0x0D), 0x1234u}));
    ASSERT_EQ(id.GetRemoteID(&v), 1);
    EXPECT_EQ(v, 0x34u);
    t.SetAnswer(Always({Hdr(0x99, 0, 0x10), 0xABCDu}));
    ASSERT_EQ(id.GetTgSerialNumber(&v), 1);
    EXPECT_EQ(v, 0xABCDu);
    // With bare acknowledgements the serial number must still be 6, so the target serial number
    // delivered before did not land in its member.
    t.AcknowledgeAll();
    ASSERT_EQ(id.GetSerialNumber(&v), 1);
    EXPECT_EQ(v, 6u);
    // A large unsigned word is zero-extended.
    t.SetAnswer(Always({Hdr(0x99, 0, 0x0A), 0xFFFFFFFFu}));
    ASSERT_EQ(id.GetSerialNumber(&v), 1);
    EXPECT_EQ(v, 0xFFFFFFFFul);
    // A set request leaves the member as it was.
    t.AcknowledgeAll();
    // An acknowledged set does not touch the proxy's own member; value messages update it. The
    // query after it, answered by a bare acknowledgement, therefore still gives 0xFFFFFFFF and not
    // 77.
    ASSERT_EQ(id.SetSerialNumber(77), 1);
    ASSERT_EQ(id.GetSerialNumber(&v), 1);
    EXPECT_EQ(v, 0xFFFFFFFFul);
}

// The plain identity record: each setter stores its member, each getter
// reports it (the remote id in full), except the target serial number, which
// is stored but reported as 0.
TEST(IdentityKind, InterfaceClassKeepsEveryValueButReportsNoTargetSerial) {
    SENSORID id;
    // One setter and its getter, with the value stored and the value that must come back. They
    // differ in the last row: 99 goes in, 0 comes out.
    struct Row {
        int (SENSORID::*set)(unsigned long);
        int (SENSORID::*get)(unsigned long*);
        unsigned long value;
        unsigned long reported;
    };
    const Row rows[] = {
        {&SENSORID::SetManufacturersId, &SENSORID::GetManufacturersId, 0x51, 0x51},
        {&SENSORID::SetModelNumber, &SENSORID::GetModelNumber, 390, 390},
        {&SENSORID::SetMajorRevision, &SENSORID::GetMajorRevision, 3, 3},
        {&SENSORID::SetMinorRevision, &SENSORID::GetMinorRevision, 14, 14},
        {&SENSORID::SetSerialNumber, &SENSORID::GetSerialNumber, 12345, 12345},
        {&SENSORID::SetRemoteID, &SENSORID::GetRemoteID, 0x1234, 0x1234},
        {&SENSORID::SetTgSerialNumber, &SENSORID::GetTgSerialNumber, 99, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ((id.*r.set)(r.value), 1);
        // Starting from 7, a reported 0 must really have been written by the getter.
        unsigned long v = 7;
        EXPECT_EQ((id.*r.get)(&v), 1);
        EXPECT_EQ(v, r.reported) << "stored " << r.value;
    }
    EXPECT_EQ(id.tgSerialNumber, 99u);
    EXPECT_EQ(id.manufacturersId, 0x51u);
    EXPECT_EQ(id.ParamReceiptAckldg(), 1);
}

// ---- mode, timer, LED, beep ------------------------------------------------------------

TEST(ServiceKinds, ModeAndTime) {
    FakeTracker t;
    S_TCKMODE mode(&t, 0);
    Wire(t, mode);
    t.SetAnswer(Always({Hdr(0x96, 0, 0x02), 8u}));
    QUORIN::TRACKEROPMODE m = QUORIN::TRACKER_IDLE;
    ASSERT_EQ(mode.GetMode(&m), 1);
    EXPECT_EQ(m, QUORIN::TRACKER_ADMSEARCH);

    S_TIMER timer(&t, 0);
    Wire(t, timer);
    t.SetAnswer(Always({Hdr(0x97, 0, 0x02), 0xFFFFFFF6u}));
    long time = 0;
    ASSERT_EQ(timer.GetTime(&time), 1);
    EXPECT_EQ(time, -10L);

    TIMER plain;
    plain.SetTime(41);
    plain.IncrementTime();
    plain.GetTime(&time);
    EXPECT_EQ(time, 42L);
}

TEST(ServiceKinds, LedStatusFollowsOnlyAnAcknowledgedRequest) {
    FakeTracker t;
    S_LED_MANAGER led(&t, 0);
    Wire(t, led);
    // Starting from LED_STATUS_0 shows that getStatus writes LED_STATUS_DEFAULT before any request
    // was made.
    LEDSTATUS s = LED_STATUS_0;
    led.getStatus(&s);
    EXPECT_EQ(s, LED_STATUS_DEFAULT);
    t.AcknowledgeAll();
    ASSERT_EQ(led.setStatus(4), 1);
    led.getStatus(&s);
    EXPECT_EQ(s, LED_STATUS_4);
    // 7 has no status of its own and is kept as LED_STATUS_DEFAULT, even though status 4 was held
    // before.
    ASSERT_EQ(led.setStatus(7), 1);
    led.getStatus(&s);
    EXPECT_EQ(s, LED_STATUS_DEFAULT);
    ASSERT_EQ(led.setStatus(1), 1);
    // From here sends fail. setStatus(3) returns 0 and leaves status 1 in place, because the
    // member changes after the acknowledgement.
    t.failSends = true;
    EXPECT_EQ(led.setStatus(3), 0);
    led.getStatus(&s);
    EXPECT_EQ(s, LED_STATUS_1);
    // updateStatus returns 1 although sends fail, so its result does not depend on the tracker.
    // The count of 3 stands for the settings 4, 7 and 1; the failed send is not counted.
    EXPECT_EQ(led.updateStatus(LED_STATUS_3), 1);
    EXPECT_EQ(t.Count(), 3u);
}

TEST(ServiceKinds, BeepUpdateIsAStub) {
    FakeTracker t;
    S_BEEP_MANAGER beep(&t, 0);
    // No Wire and no answer are set up: Update returns 0 by itself, without a request.
    EXPECT_EQ(beep.Update(5), 0);
    EXPECT_EQ(t.Count(), 0u);
}

// ---- control laws ------------------------------------------------------------------------

TEST(PidKind, ParameterBlockWordsAreCopiedAsTheyAre) {
    FakeTracker t;
    S_PID pid(&t, 2);
    Wire(t, pid);
    // A NaN with a payload and a negative zero keep their exact bits.
    t.SetAnswer(Always({Hdr(0x92, 2, 0x06), 0x7FC01234u, 0x80000000u, Bits(1.5f), 0xFFFFFFFFu}));
    // The words overload lets the values be compared as integers: as floats a NaN never equals
    // itself, and -0.0 equals 0.0.
    std::uint32_t out[4] = {0, 0, 0, 0};
    ASSERT_EQ(pid.ControlParam(out), 1);
    EXPECT_EQ(out[0], 0x7FC01234u);
    EXPECT_EQ(out[1], 0x80000000u);
    EXPECT_EQ(out[2], Bits(1.5f));
    EXPECT_EQ(out[3], 0xFFFFFFFFu);

    // The second parameter message completes the query with its own block.
    t.SetAnswer(Always({Hdr(0x92, 2, 0x0A), 1u, 2u, 3u, 4u}));
    ASSERT_EQ(pid.ControlParam(out), 1);
    EXPECT_EQ(out[3], 4u);

    // The request role leaves the block alone.
    t.AcknowledgeAll();
    QUORIN::PIDBLK b{{9.0f, 9.0f, 9.0f, 9.0f}};
    // The update is acknowledged, but the block held is still 1, 2, 3, 4 from the last value
    // message, not the 9.0s. As a float, word 1 is a tiny denormal, so its bits are compared.
    ASSERT_EQ(pid.UpdateControlParam(&b), 1);
    QUORIN::PIDBLK back;
    ASSERT_EQ(pid.ControlParam(&back), 1);
    EXPECT_EQ(Bits(back.param[0]), 1u);
}

TEST(PidKind, SetpointOutputAndTheVariants) {
    FakeTracker t;
    S_PID pid(&t, 0);
    Wire(t, pid);
    t.SetAnswer(Always({Hdr(0x92, 0, 0x03), Bits(12.5f)}));
    float sp = 0;
    ASSERT_EQ(pid.Setpt(&sp), 1);
    EXPECT_EQ(sp, 12.5f);
    float out = 5.0f;
    EXPECT_EQ(pid.Output(&out), 1);
    EXPECT_EQ(out, 0.0f);
    EXPECT_EQ(pid.CloseLoop(1.0f), 0.0f);

    // The variants below must not send anything; the count is compared with this one at the end.
    const std::size_t before = t.Count();
    S_MODPID mod;
    EXPECT_EQ(mod.Init(), 0);
    EXPECT_EQ(mod.CloseLoop(1.0f, 2.0f), 0.0f);
    EXPECT_EQ(mod.CloseLoop(1.0f), 0.0f);
    EXPECT_EQ(mod.SetDeadband(1.0f), 0);
    EXPECT_EQ(mod.GetDeadband(&out), 0);

    // The fifth float is the limit returned by GetlimitKp; the different numbers show that no
    // neighbour is taken instead.
    const float a = 1, b = 2, c = 3, d = 4, kp = 7, unused = 8;
    S_LIMPID lim(&t, 1, a, b, c, d, kp, unused);
    EXPECT_EQ(lim.GetlimitKp(), 7.0f);
    lim.SetlimitKp(3.0f);
    EXPECT_EQ(lim.GetlimitKp(), 3.0f);
    EXPECT_EQ(t.Count(), before);
}

// ---- ABSLASER local, stubs of the proxy ----------------------------------------------------

TEST(AdmKind, LocalOperationsAndProxyStubs) {
    ABSLASER plain;
    // 1000 x 0.5 = 500. The four-argument Reading that follows leaves the same 500 in v, with 1, 2
    // and 3 as its extra values.
    plain.SetReading(1000);
    plain.SetFactor(0.5f);
    float v = 0;
    plain.Reading(&v);
    EXPECT_EQ(v, 500.0f);
    plain.Reading(&v, 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(v, 500.0f);
    long raw = 0;
    plain.RawReading(&raw);
    EXPECT_EQ(raw, 1000);
    EXPECT_EQ(plain.Reset(), 1);

    // On the proxy these two operations return 0 and send nothing, so neither Wire nor an answer
    // is needed.
    FakeTracker t;
    S_ABSLASER adm(&t, 0);
    EXPECT_EQ(adm.RawReading(&raw), 0);
    EXPECT_EQ(adm.Reading(&v, 1.0f, 2.0f, 3.0f), 0);
    EXPECT_EQ(t.Count(), 0u);
}

}  // namespace
}  // namespace proxytest
