// The accessory layouts as tables, the one loop that writes them, and the
// values of message n.
#include "sim/accessory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <span>

#include "codec/wire.h"
#include "sim/state.h"
#include "sim/stream.h"

namespace sim {

namespace {

using S = AccessorySample;
using M = AccessoryMessage;
using qwire::storeU16;
using qwire::storeU32;
using qwire::storeU8;

// ---- rows -------------------------------------------------------------------------

constexpr std::uint32_t bits(float v) {
    // A float travels as its bit pattern, not as a converted number: 1.0f becomes 0x3F800000. A
    // static_cast here would send 1.
    return std::bit_cast<std::uint32_t>(v);
}
constexpr std::uint32_t bits(std::uint32_t v) {
    return v;
}
constexpr std::uint32_t bits(std::int32_t v) {
    // Negative values wrap modulo 2^32, which keeps the two's complement pattern: -2 becomes
    // 0xFFFFFFFE.
    return static_cast<std::uint32_t>(v);
}
constexpr std::uint32_t bits(std::uint16_t v) {
    return v;
}
constexpr std::uint32_t bits(std::int16_t v) {
    // Going through uint16_t stops sign extension: -1 yields 0x0000FFFF. A direct cast to uint32_t
    // would fill the upper half with ones.
    return static_cast<std::uint16_t>(v);
}
constexpr std::uint32_t bits(std::uint8_t v) {
    return v;
}

// The source of a row: a member of the sample, an element of an array
// member, or a member of one inertial block.
using Get = std::uint32_t (*)(const S&);
// Each instantiation is an ordinary function with the Get signature, so its address can sit in a
// constexpr table. The member's type picks the bits() overload at compile time.
template <auto Member>
std::uint32_t get(const S& s) {
    return bits(s.*Member);
}
// Like get(), with the array index fixed at compile time. Two elements of one array are therefore
// two different functions, and a row needs no index field.
template <auto Member, std::size_t I>
std::uint32_t at(const S& s) {
    return bits((s.*Member)[I]);
}
// Picks a single field out of one inertial block, for layouts that scatter a block's fields
// instead of sending all seven in a row as inertial() does.
template <std::size_t K, auto Member>
std::uint32_t gyro(const S& s) {
    return bits(s.gyro[K].*Member);
}

// The names record how a receiver reads the field. For writing, only the width matters: put()
// treats U16 and I16 alike, and likewise U32, I32 and F32.
enum class Wire : std::uint8_t { U8, U16, I16, U32, I32, F32, Inertial };

// One field of a payload. The offset counts from the start of the payload, not of the frame, and
// may be odd, so fields go through the byte-wise store helpers and not through a struct overlay.
struct Row {
    std::uint16_t offset;
    Wire type;
    Get get;                 // unused for an inertial block
    std::uint8_t block = 0;  // Inertial: which of the four
};

constexpr Wire U8 = Wire::U8, U16 = Wire::U16, I16 = Wire::I16, U32 = Wire::U32, I32 = Wire::I32,
               F32 = Wire::F32;

// An inertial block: seven i16 in the order x, y, z, accX, accY, accZ, temp.
constexpr Row inertial(std::uint16_t offset, std::uint8_t k) {
    // A block takes 14 bytes, so adjacent blocks start 14 apart, as in 100, 114, 128 and 142 for
    // the scanner. The null getter is acceptable because put() reads the sample directly for this
    // type.
    return Row{offset, Wire::Inertial, nullptr, k};
}

// The one loop: every row of every part into the payload.
void put(std::uint8_t* p, const Row& r, const S& v) {
    switch (r.type) {
        case Wire::U8:
            // The narrowing keeps the low eight bits, so a wider member can feed a U8 row as long
            // as its value stays below 256. The 6-DoF data row at byte 92 does this with
            // mrvWord[3].
            storeU8(p, r.offset, static_cast<std::uint8_t>(r.get(v)));
            break;
        case Wire::U16:
        case Wire::I16:
            storeU16(p, r.offset, static_cast<std::uint16_t>(r.get(v)));
            break;
        case Wire::U32:
        case Wire::I32:
        case Wire::F32:
            storeU32(p, r.offset, r.get(v));
            break;
        case Wire::Inertial: {
            // The block number must be 0 to 3, the range that rawAccessorySample fills.
            const Inertial& g = v.gyro[r.block];
            const std::int16_t f[7] = {g.x, g.y, g.z, g.accX, g.accY, g.accZ, g.temp};
            for (int i = 0; i < 7; ++i) {
                // For a block at 100 this writes at 100, 102 and so on up to 112, so the next free
                // byte is 114.
                storeU16(p, r.offset + 2 * i, static_cast<std::uint16_t>(f[i]));
            }
            break;
        }
    }
}

// ---- the probe block (bytes 0-75) --------------------------------------------------

constexpr Row kBlock0to42[] = {
    {0, U32, get<&S::heartBeat>},
    {4, U8, get<&S::opMode>},
    {5, F32, get<&S::elevation>},
    {9, F32, get<&S::azimuth>},
    {13, I16, at<&S::photo, 0>},
    {15, I16, at<&S::photo, 1>},
    {17, I16, at<&S::photo, 2>},
    {19, I16, at<&S::photo, 3>},
    {21, F32, get<&S::laser>},
    {25, I16, at<&S::tilt, 0>},
    {27, I16, at<&S::tilt, 1>},
    {29, U16, get<&S::laserTubeIntensity>},
    {31, U16, get<&S::admTemp1>},
    {33, U16, get<&S::admTemp2>},
    {35, U16, get<&S::admLaserIntensity>},
    {37, U16, get<&S::laserTubeTemp>},
    {39, F32, get<&S::distance>},
};
// Ends at byte 60, where the layouts that use it diverge: the probe family goes on with
// kBlock60to75, while the 6-DoF, tracker and external-sync layouts put their own rows or the
// checksum there.
constexpr Row kBlock43to59[] = {
    {43, U8, get<&S::statusByte>},    {44, F32, get<&S::opticTemp1>},
    {48, F32, get<&S::opticTemp2>},   {52, U32, get<&S::opticalRefSwitch>},
    {56, I32, get<&S::admFrequency>},
};
// Shared by the probe, hand probe and scanner layouts, and ends at 76, where their own rows begin.
// The 6-DoF layouts use bytes 60 to 75 for other fields and must not include it.
constexpr Row kBlock60to75[] = {
    {60, U16, get<&S::probeTimeStamp>}, {62, U16, get<&S::camFrameCounter>},
    {64, U8, get<&S::powerStatus>},     {65, U8, get<&S::auxStatus>},
    {66, U8, get<&S::status2>},         {67, U8, get<&S::encoderStatus>},
    {68, F32, get<&S::centroidX>},      {72, F32, get<&S::centroidY>},
};

// ---- probe -----------------------------------------------------------------------------

constexpr Row kProbe76[] = {
    {76, I32, get<&S::roll>},      {80, I32, get<&S::yaw>},   {84, U16, get<&S::probeTrigger>},
    {86, I16, get<&S::level>},     {88, U8, get<&S::button>}, {89, U8, get<&S::picStatus>},
    {90, I16, get<&S::intensity>},
};
// Starts at 92, the place of the checksum in the plain data message, and ends at 118, where the
// checksum of the argument-0 sync message goes.
constexpr Row kProbeSyncTail[] = {
    {92, U32, get<&S::tailHeartBeat>}, {96, U32, get<&S::trackerTrigger>},
    {100, I16, get<&S::tailPhotoY>},   {102, I16, get<&S::tailPhotoW>},
    {104, I16, get<&S::tailPhotoXZ>},  {106, F32, get<&S::tailElevation>},
    {110, F32, get<&S::tailAzimuth>},  {114, F32, get<&S::tailDistance>},
};
// These eight bytes take over the checksum's place at 118, so the argument-1 layout has its
// checksum at 126 instead.
constexpr Row kProbeSyncArg1[] = {
    {118, U32, get<&S::extOpticalRefSwitch>},
    {122, I16, get<&S::extTilt>},
    {124, U16, get<&S::extLaserIntensity>},
};
// This layout has its own field order and shares no block with the others. photo[1] and
// diagWord[1] have no row, and bytes 70 and 71 stay zero. Bytes 72 to 75, holding diagWord[2] and
// diagWord[3], are left out of the checksum by the two spans in the layout entry.
constexpr Row kDiagnosis[] = {
    {0, U32, get<&S::heartBeat>},
    {4, F32, get<&S::elevation>},
    {8, F32, get<&S::azimuth>},
    {12, F32, get<&S::laser>},
    {16, I16, at<&S::tilt, 0>},
    {18, I16, at<&S::tilt, 1>},
    {20, I16, at<&S::photo, 0>},
    {22, I16, at<&S::photo, 2>},
    {24, I16, at<&S::photo, 3>},
    {26, U16, get<&S::laserTubeIntensity>},
    {28, U16, get<&S::admTemp1>},
    {30, U16, get<&S::admTemp2>},
    {32, U16, get<&S::admLaserIntensity>},
    {34, U16, get<&S::laserTubeTemp>},
    {36, F32, get<&S::distance>},
    {40, U32, get<&S::diagTimeStamp>},
    {44, U8, get<&S::encoderStatus>},
    {45, U8, get<&S::status2>},
    {46, U8, get<&S::auxStatus>},
    {47, U8, get<&S::powerStatus>},
    {48, F32, get<&S::centroidX>},
    {52, F32, get<&S::centroidY>},
    {56, I32, get<&S::roll>},
    {60, U8, at<&S::diagByte, 0>},
    {61, U8, at<&S::diagByte, 1>},
    {62, U8, at<&S::diagByte, 2>},
    {63, U8, at<&S::diagByte, 3>},
    {64, U16, at<&S::diagWord, 0>},
    {66, I16, get<&S::level>},
    {68, U8, get<&S::picStatus>},
    {69, U8, at<&S::diagByte, 4>},
    {72, U16, at<&S::diagWord, 2>},
    {74, U16, at<&S::diagWord, 3>},
    {76, U16, at<&S::diagWord, 4>},
    {78, U16, at<&S::diagWord, 5>},
    {80, U8, get<&S::opMode>},
    {81, U8, get<&S::diagStatus>},
};

// ---- hand probe -----------------------------------------------------------------------

constexpr Row kHand76[] = {
    {76, U16, get<&S::probeTrigger>},
    {78, I16, at<&S::levelXYZ, 0>},
    {80, I16, at<&S::levelXYZ, 1>},
    {82, I16, at<&S::levelXYZ, 2>},
    {84, U8, get<&S::button>},
    {85, U8, get<&S::picStatus>},
    {86, I16, get<&S::intensity>},
    {88, I16, gyro<0, &Inertial::x>},
    {90, I16, gyro<0, &Inertial::y>},
    {92, I16, gyro<0, &Inertial::z>},
    {94, I16, gyro<0, &Inertial::temp>},
    {96, I16, gyro<1, &Inertial::x>},
    {98, I16, gyro<1, &Inertial::y>},
    {100, I16, gyro<1, &Inertial::z>},
    {102, I16, gyro<1, &Inertial::temp>},
    {104, I16, gyro<0, &Inertial::accX>},
    {106, I16, gyro<0, &Inertial::accY>},
    {108, I16, gyro<0, &Inertial::accZ>},
};
// The pair goes where the non-dual data message has its checksum, which moves from 110 to 118.
constexpr Row kDualTilt110[] = {{110, I32, at<&S::dualTilt, 0>}, {114, I32, at<&S::dualTilt, 1>}};
// Has the same fields in the same order as kProbeSyncTail, shifted by 18 bytes because the hand
// probe's own rows run to 110 and not to 92.
constexpr Row kHandSyncTail[] = {
    {110, U32, get<&S::tailHeartBeat>}, {114, U32, get<&S::trackerTrigger>},
    {118, I16, get<&S::tailPhotoY>},    {120, I16, get<&S::tailPhotoW>},
    {122, I16, get<&S::tailPhotoXZ>},   {124, F32, get<&S::tailElevation>},
    {128, F32, get<&S::tailAzimuth>},   {132, F32, get<&S::tailDistance>},
};
// In the sync message the pair follows the tail, not the hand probe's rows, so the tail keeps its
// offsets whether or not dual level is on. The checksum moves from 136 to 144.
constexpr Row kDualTilt136[] = {{136, I32, at<&S::dualTilt, 0>}, {140, I32, at<&S::dualTilt, 1>}};

// ---- scanner ----------------------------------------------------------------------------

constexpr Row kScanner76[] = {
    {76, U16, get<&S::probeTrigger>},
    {78, I32, get<&S::yaw>},
    {82, I32, get<&S::roll>},
    {90, I16, at<&S::levelXYZ, 0>},
    {92, I16, at<&S::levelXYZ, 1>},
    {94, I16, at<&S::levelXYZ, 2>},
    {96, U8, get<&S::button>},
    {97, U8, get<&S::picStatus>},
    {98, I16, get<&S::intensity>},
    inertial(100, 0),
    inertial(114, 1),
    inertial(128, 2),
    inertial(142, 3),
};
// tailPhotoW comes before tailPhotoY here, the reverse of the probe and hand probe tails. The rows
// cannot be made from those tables by adding a constant to the offsets.
constexpr Row kScannerSyncTail[] = {
    {156, U32, get<&S::tailHeartBeat>}, {160, U32, get<&S::trackerTrigger>},
    {164, I16, get<&S::tailPhotoW>},    {166, I16, get<&S::tailPhotoY>},
    {168, I16, get<&S::tailPhotoXZ>},   {170, F32, get<&S::tailElevation>},
    {174, F32, get<&S::tailAzimuth>},   {178, F32, get<&S::tailDistance>},
};
// The rows end at 156, which is also the payload length, since this message carries no checksum.
// Bytes 4 to 15 have no row and go out as zero. The distance comes from tailDistance, and photo[2]
// is not sent.
constexpr Row kPackedSync[] = {
    {0, U32, get<&S::heartBeat>},  // bytes 0-15 are not decoded
    {16, U16, at<&S::photo, 0>},
    {18, I16, at<&S::photo, 1>},
    {20, I16, at<&S::photo, 3>},
    {22, U16, get<&S::laserTubeIntensity>},
    {24, U16, get<&S::admTemp1>},
    {26, U16, get<&S::admTemp2>},
    {28, U16, get<&S::admLaserIntensity>},
    {30, U16, get<&S::laserTubeTemp>},
    {32, F32, get<&S::tailDistance>},
    {36, U16, get<&S::probeTimeStamp>},
    {38, U16, get<&S::camFrameCounter>},
    {40, U8, get<&S::powerStatus>},
    {41, U8, get<&S::auxStatus>},
    {42, U8, get<&S::status2>},
    {43, U8, get<&S::encoderStatus>},
    {44, F32, get<&S::centroidX>},
    {48, F32, get<&S::centroidY>},
    {52, I32, get<&S::yaw>},
    {56, I32, get<&S::roll>},
    {60, U16, get<&S::probeTrigger>},
    {62, I16, get<&S::level>},
    {64, U8, get<&S::button>},
    {65, U8, get<&S::picStatus>},
    {66, U8, get<&S::opMode>},
    {67, U8, get<&S::statusByte>},
    {68, I16, get<&S::intensity>},
    inertial(70, 0),
    inertial(84, 1),
    inertial(98, 2),
    inertial(112, 3),
    {126, I16, at<&S::levelXYZ, 0>},
    {128, I16, at<&S::levelXYZ, 1>},
    {130, I16, at<&S::levelXYZ, 2>},
    {132, U32, get<&S::tailHeartBeat>},
    {136, U32, get<&S::trackerTrigger>},
    {140, F32, get<&S::laser>},
    {144, F32, get<&S::tailElevation>},
    {148, F32, get<&S::tailAzimuth>},
    {152, I16, at<&S::tilt, 0>},
    {154, I16, at<&S::tilt, 1>},
};
// The value ends at 160 while the argument-1 payload is 164 bytes long, so the last four bytes are
// zero.
constexpr Row kPackedSyncArg1[] = {{156, F32, get<&S::scanSyncValue>}};

// ---- 6-DoF ------------------------------------------------------------------------------

constexpr Row kSixDof60[] = {
    {60, I32, at<&S::mrvAngle, 1>}, {64, I32, at<&S::mrvAngle, 0>}, {68, U16, at<&S::mrvPair, 0>},
    {70, U16, at<&S::mrvPair, 1>},  {72, U32, at<&S::mrvData, 0>},  {76, U32, at<&S::mrvData, 1>},
    {80, U32, at<&S::mrvData, 2>},  {84, U16, get<&S::mrvStatus>},  {86, U16, at<&S::mrvWord, 0>},
    {88, U16, at<&S::mrvWord, 1>},  {90, U16, at<&S::mrvWord, 2>},
};
// The data message gives mrvWord[3] a single byte, and the sync message gives it two. The
// generator keeps the value below 200 for non-negative n, so both messages carry the same number.
constexpr Row kSixDofData92[] = {{92, U8, at<&S::mrvWord, 3>}};
// Byte 94 has no row, which puts the fields from 95 on at odd offsets. mrvExtra sits between the
// heartbeat and the photo values, where the other sync tails have trackerTrigger.
constexpr Row kSixDofSyncTail[] = {
    {92, U16, at<&S::mrvWord, 3>},      {95, U32, get<&S::tailHeartBeat>},
    {99, U32, get<&S::mrvExtra>},       {103, I16, get<&S::tailPhotoW>},
    {105, I16, get<&S::tailPhotoY>},    {107, I16, get<&S::tailPhotoXZ>},
    {109, F32, get<&S::tailElevation>}, {113, F32, get<&S::tailAzimuth>},
    {117, F32, get<&S::tailDistance>},
};
// Contains no laser row. mrvValue at byte 12 is what encodeSendable can vary to change this
// payload. Byte 17 stays zero and is still covered by the checksum.
constexpr Row kSixDofOld[] = {
    {0, F32, get<&S::curPosZ>},  {4, F32, get<&S::curPosW>},   {8, I16, at<&S::tilt2, 0>},
    {10, I16, at<&S::tilt2, 1>}, {12, F32, get<&S::mrvValue>}, {16, U8, get<&S::statusWord1>},
};

// ---- the tracker's own essential and diagnosis data --------------------------------

constexpr Row kEssentialA[] = {
    {0, I32, get<&S::heartBeat>},
    {4, U8, get<&S::opMode>},
    {5, F32, get<&S::elevation>},
    {9, F32, get<&S::azimuth>},
    {13, I16, at<&S::photo, 0>},
    {15, I16, at<&S::photo, 1>},
    {17, I16, at<&S::photo, 2>},
    {19, I16, at<&S::photo, 3>},
    {21, F32, get<&S::laser>},
    {25, U16, get<&S::extraWord>},
    {27, I16, at<&S::tilt, 1>},
    {29, U16, get<&S::laserTubeIntensity>},
    {31, U16, get<&S::admTemp1>},
    {33, U16, get<&S::admTemp2>},
    {35, U16, get<&S::admLaserIntensity>},
    {37, U16, get<&S::laserTubeTemp>},
    {39, F32, get<&S::distance>},
};
// Sits at 60, the checksum's place in the non-dual essential message, and pushes the checksum to
// 68.
constexpr Row kDualTilt60[] = {{60, I32, at<&S::dualTilt, 0>}, {64, I32, at<&S::dualTilt, 1>}};
// From opMode to distance the fields lie four bytes later than in kEssentialA: opMode at 8 instead
// of 4, distance at 43 instead of 39. tilt[0] is sent where the other layout has extraWord. Bytes
// 6 and 7 stay zero, and the rows end at 59, so the checksum has an odd offset.
constexpr Row kEssentialB[] = {
    {0, I32, get<&S::heartBeat>},
    {4, I16, get<&S::kind2Value>},
    {8, U8, get<&S::opMode>},
    {9, F32, get<&S::elevation>},
    {13, F32, get<&S::azimuth>},
    {17, I16, at<&S::photo, 0>},
    {19, I16, at<&S::photo, 1>},
    {21, I16, at<&S::photo, 2>},
    {23, I16, at<&S::photo, 3>},
    {25, F32, get<&S::laser>},
    {29, I16, at<&S::tilt, 0>},
    {31, I16, at<&S::tilt, 1>},
    {33, U16, get<&S::laserTubeIntensity>},
    {35, U16, get<&S::admTemp1>},
    {37, U16, get<&S::admTemp2>},
    {39, U16, get<&S::admLaserIntensity>},
    {41, U16, get<&S::laserTubeTemp>},
    {43, F32, get<&S::distance>},
    {47, U16, at<&S::tgPhoto, 0>},
    {49, U16, at<&S::tgPhoto, 1>},
    {51, U16, get<&S::probeTimeStamp>},
    {53, U16, get<&S::statusWord2>},
    {55, I16, at<&S::tilt2, 0>},
    {57, U8, get<&S::statusByte>},
    {58, U8, get<&S::statusWord1>},
};
// Continues the same first 60 bytes as the essential message and ends at 96, where the checksum
// goes.
constexpr Row kTrackerDiagnosis60[] = {
    {60, U32, at<&S::diagRaw, 0>},    {64, U32, at<&S::diagRaw, 1>},
    {68, F32, at<&S::diagValues, 0>}, {72, F32, at<&S::diagValues, 1>},
    {76, F32, at<&S::diagValues, 2>}, {80, F32, at<&S::diagValues, 3>},
    {84, F32, at<&S::diagValues, 4>}, {88, F32, at<&S::diagValues, 5>},
    {92, U32, get<&S::diagLast>},
};

// ---- external sync ----------------------------------------------------------------------

constexpr Row kExternalTail60[] = {
    {60, U32, get<&S::tailHeartBeat>}, {64, U32, get<&S::trackerTrigger>},
    {68, I16, get<&S::tailPhotoW>},    {70, I16, get<&S::tailPhotoY>},
    {72, I16, get<&S::tailPhotoXZ>},   {74, F32, get<&S::tailElevation>},
    {78, F32, get<&S::tailAzimuth>},   {82, F32, get<&S::tailDistance>},
};
// Replaces both kBlock43to59 and kExternalTail60. Eight bytes are inserted at 43, so the fields of
// those two tables reappear eight later: statusByte moves from 43 to 51, tailHeartBeat from 60 to
// 68, tailDistance from 82 to 90. Byte 43 now holds coveredStatusByte, and bytes 44, 45 and 50
// stay zero.
constexpr Row kExternalArg1From43[] = {
    {43, U8, get<&S::coveredStatusByte>},  {46, I16, get<&S::extTilt>},
    {48, U16, get<&S::extLaserIntensity>}, {51, U8, get<&S::statusByte>},
    {52, F32, get<&S::opticTemp1>},        {56, F32, get<&S::opticTemp2>},
    {60, U32, get<&S::opticalRefSwitch>},  {64, I32, get<&S::admFrequency>},
    {68, U32, get<&S::tailHeartBeat>},     {72, U32, get<&S::trackerTrigger>},
    {76, I16, get<&S::tailPhotoW>},        {78, I16, get<&S::tailPhotoY>},
    {80, I16, get<&S::tailPhotoXZ>},       {82, F32, get<&S::tailElevation>},
    {86, F32, get<&S::tailAzimuth>},       {90, F32, get<&S::tailDistance>},
};

// ---- the layouts ------------------------------------------------------------------------

struct Span {
    // The end is exclusive: {0, 60} covers bytes 0 to 59, and to - from is the length given to the
    // checksum.
    std::uint16_t from, to;  // [from, to)
};

constexpr std::uint8_t kTracker = 0x9A;
// Goes into the extension byte of the layouts whose sub-number is neither 57 nor 59.
constexpr std::uint8_t kNoExtension = 0xFF;
constexpr std::uint8_t kProbeExtension = 1;  // neither hand probe, 6-DoF nor scanner
// Negative so that it cannot equal an offset. Compare crcAt with it before converting crcAt to an
// unsigned type.
constexpr int kNoChecksum = -1;

// One wire format. Message, variant and dual form the lookup key, and the rest tells
// encodeAccessory what to write.
struct Layout {
    M message;
    std::uint8_t variant;  // 1: the argument-1 variant
    // Set for layouts that carry the two dualTilt values.
    bool dual;
    std::uint8_t sub;
    std::uint8_t extension;
    // Payload length including checksum and padding. It must be a multiple of 4, because
    // messageShape reports it in 32-bit words, and at most kMaxPayload.
    std::uint16_t bytes;
    // Slots not listed in an entry are empty spans, which the writing loop passes over without a
    // special case.
    std::array<std::span<const Row>, 6> parts;  // written in order
    std::array<Span, 2> crc;                    // the checksum input, in order (to == 0: unused)
    // Payload offset of the 16-bit checksum. In the table it equals the end of the last checksum
    // span, so the checksum directly follows the bytes it covers.
    int crcAt;
};

// The length of the scanner sync message, the longest entry in the table. encodeAccessory uses it
// as the size of its stack buffer, so a longer layout needs a larger value here.
constexpr std::size_t kMaxPayload = 184;

// The combination of message, variant and dual must stay unique, since layoutOf takes the first
// match. When a layout gains a part, its length, checksum span and checksum offset change
// together: the probe sync message goes from 120, 118 and 118 to 128, 126 and 126 with argument 1.
// A message with a second form also has to be named in hasArgumentVariant or hasDualVariant, or
// that form is not found.
constexpr Layout kLayouts[] = {
    {M::Essential, 0, false, 54, kNoExtension, 64, {kEssentialA, kBlock43to59}, {{{0, 60}}}, 60},
    {M::Essential,
     0,
     true,
     54,
     kNoExtension,
     72,
     {kEssentialA, kBlock43to59, kDualTilt60},
     {{{0, 68}}},
     68},
    {M::EssentialLayoutB, 0, false, 54, kNoExtension, 64, {kEssentialB}, {{{0, 59}}}, 59},
    {M::TrackerDiagnosis,
     0,
     false,
     179,
     kNoExtension,
     100,
     {kEssentialA, kBlock43to59, kTrackerDiagnosis60},
     {{{0, 96}}},
     96},
    {M::ProbeData,
     0,
     false,
     57,
     kProbeExtension,
     96,
     {kBlock0to42, kBlock43to59, kBlock60to75, kProbe76},
     {{{0, 92}}},
     92},
    {M::ProbeDiagnosis, 0, false, 58, kNoExtension, 84, {kDiagnosis}, {{{0, 72}, {76, 82}}}, 82},
    {M::ProbeSync,
     0,
     false,
     59,
     kProbeExtension,
     120,
     {kBlock0to42, kBlock43to59, kBlock60to75, kProbe76, kProbeSyncTail},
     {{{0, 118}}},
     118},
    {M::ProbeSync,
     1,
     false,
     59,
     kProbeExtension,
     128,
     {kBlock0to42, kBlock43to59, kBlock60to75, kProbe76, kProbeSyncTail, kProbeSyncArg1},
     {{{0, 126}}},
     126},
    {M::HandProbeData,
     0,
     false,
     57,
     2,
     112,
     {kBlock0to42, kBlock43to59, kBlock60to75, kHand76},
     {{{0, 110}}},
     110},
    {M::HandProbeData,
     0,
     true,
     57,
     2,
     120,
     {kBlock0to42, kBlock43to59, kBlock60to75, kHand76, kDualTilt110},
     {{{0, 118}}},
     118},
    {M::HandProbeSync,
     0,
     false,
     59,
     2,
     140,
     {kBlock0to42, kBlock43to59, kBlock60to75, kHand76, kHandSyncTail},
     {{{0, 136}}},
     136},
    {M::HandProbeSync,
     0,
     true,
     59,
     2,
     148,
     {kBlock0to42, kBlock43to59, kBlock60to75, kHand76, kHandSyncTail, kDualTilt136},
     {{{0, 144}}},
     144},
    {M::ScannerData,
     0,
     false,
     57,
     4,
     160,
     {kBlock0to42, kBlock43to59, kBlock60to75, kScanner76},
     {{{0, 156}}},
     156},
    {M::ScannerSync,
     0,
     false,
     59,
     4,
     184,
     {kBlock0to42, kBlock43to59, kBlock60to75, kScanner76, kScannerSyncTail},
     {{{0, 182}}},
     182},
    {M::ScannerPackedSync, 0, false, 66, kNoExtension, 156, {kPackedSync}, {}, kNoChecksum},
    {M::ScannerPackedSync,
     1,
     false,
     66,
     kNoExtension,
     164,
     {kPackedSync, kPackedSyncArg1},
     {},
     kNoChecksum},
    {M::SixDofData,
     0,
     false,
     57,
     3,
     100,
     {kBlock0to42, kBlock43to59, kSixDof60, kSixDofData92},
     {{{0, 95}}},
     95},
    {M::SixDofSync,
     0,
     false,
     59,
     3,
     124,
     {kBlock0to42, kBlock43to59, kSixDof60, kSixDofSyncTail},
     {{{0, 121}}},
     121},
    {M::SixDofOld, 0, false, 103, kNoExtension, 20, {kSixDofOld}, {{{0, 18}}}, 18},
    {M::ExternalSync,
     0,
     false,
     111,
     kNoExtension,
     88,
     {kBlock0to42, kBlock43to59, kExternalTail60},
     {{{0, 86}}},
     86},
    {M::ExternalSync,
     1,
     false,
     111,
     kNoExtension,
     96,
     {kBlock0to42, kExternalArg1From43},
     {{{0, 94}}},
     94},
};

// Messages not named here ignore the argument when the layout is chosen, though the argument still
// goes into the frame.
bool hasArgumentVariant(M m) {
    return m == M::ProbeSync || m == M::ScannerPackedSync || m == M::ExternalSync;
}
// Keeps the dual-level flag from affecting messages that have one form: a probe or scanner message
// is still found when the flag is on.
bool hasDualVariant(M m) {
    return m == M::HandProbeData || m == M::HandProbeSync || m == M::Essential;
}

const Layout* layoutOf(M m, std::uint8_t argument, bool dual) {
    // Argument 1 is the single value that selects the second form. A probe sync message with
    // argument 2 gets variant 0.
    const std::uint8_t variant = hasArgumentVariant(m) && argument == 1 ? 1 : 0;
    const bool d = hasDualVariant(m) && dual;
    for (const Layout& l : kLayouts) {
        if (l.message == m && l.variant == variant && l.dual == d) return &l;
    }
    // Reached when the table has no entry for the message. Callers test for it, and a non-null
    // result points into the static table, so nobody owns or frees it.
    return nullptr;
}

// Tells rawAccessorySample whether the block's heartbeat, angles and distance should differ from
// the tail's.
bool isSyncMessage(M m) {
    switch (m) {
        case M::ProbeSync:
        case M::HandProbeSync:
        case M::ScannerSync:
        case M::ScannerPackedSync:
        case M::SixDofSync:
        case M::ExternalSync:
            return true;
        default:
            return false;
    }
}

// ---- values ---------------------------------------------------------------------------

std::uint64_t mix(std::uint64_t x) {
    // A SplitMix64 step: nearby inputs such as consecutive message numbers give unrelated outputs.
    // It holds no state, and it relies on unsigned arithmetic wrapping.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::int16_t i16(double v) {
    // lround rounds halves away from zero, so 12.5 gives 13 and -12.5 gives -13. The rounded value
    // has to fit 16 bits, as it does for the swing of 40 used below.
    return static_cast<std::int16_t>(std::lround(v));
}

// The trigger counter's steps up to message n: 1 each, 0 for a repeated
// counter, 1 + gap size at a gap.
std::int64_t triggerSteps(const AccessoryStreamOptions& o, std::int64_t n) {
    // Repeats and gaps begin after message 0. Before it the counter runs back one step per
    // message.
    if (n <= 0) return n;
    // An option of 0 switches that effect off. Each division below is guarded for it, and std::lcm
    // is reached with both values positive, so its result is not zero.
    const std::int64_t dup = o.duplicateTriggerEvery, gap = o.triggerGapEvery;
    const std::int64_t dups = dup > 0 ? n / dup : 0;
    const std::int64_t gaps = gap > 0 ? n / gap : 0;
    // Messages that are due for a repeat and a gap at once. The repeat wins, so their gap is taken
    // out again in the sum.
    const std::int64_t both = dup > 0 && gap > 0 ? n / std::lcm(dup, gap) : 0;
    // With a repeat every 10, a gap every 15 of size 3 and n = 30: 3 repeats, 2 gaps and 1 message
    // that is both give 30 - 3 + (2 - 1) * 3 = 30. The closed form lets any message be computed
    // without the ones before it.
    return n - dups + (gaps - both) * static_cast<std::int64_t>(o.triggerGapSize);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero, so one is subtracted when there is a remainder and the
    // signs differ: -1 / 4 gives -1 here, not 0. The divisor must not be zero.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

// ---- kinds ------------------------------------------------------------------------------

namespace {
struct KindRow {
    AccessoryKind kind;
    const char* name;
    std::int32_t code;
};
// Names are unique but codes are not: both hand probes share 400, and none and extsync share 320.
// Going back from a code therefore needs the two flags that accessoryKindOf takes.
constexpr KindRow kKinds[] = {
    {AccessoryKind::None, "none", 320},
    {AccessoryKind::Probe, "probe", 360},
    {AccessoryKind::HandProbe, "handprobe", 400},
    {AccessoryKind::HandProbeDual, "handprobe-dual", 400},
    {AccessoryKind::Scanner, "scanner", 390},
    {AccessoryKind::SixDof, "6dof", 380},
    {AccessoryKind::SixDofOld, "6dof-old", 340},
    {AccessoryKind::ExternalSync, "extsync", 320},
};
}  // namespace

const char* accessoryName(AccessoryKind k) {
    for (const KindRow& r : kKinds) {
        if (r.kind == k) return r.name;
    }
    // The result is a string with static lifetime in every case and is not null, so it can be
    // printed directly.
    return "?";
}

// The match is exact and case-sensitive. On failure the caller's value is left as it was.
bool parseAccessory(std::string_view name, AccessoryKind& out) {
    for (const KindRow& r : kKinds) {
        if (name == r.name) {
            out = r.kind;
            return true;
        }
    }
    return false;
}

std::int32_t accessoryCode(AccessoryKind k) {
    for (const KindRow& r : kKinds) {
        if (r.kind == k) return r.code;
    }
    // A kind missing from the table gets the same code as None.
    return 320;
}

AccessoryKind accessoryKindOf(std::int32_t code, bool dualLevel, bool ttlMode) {
    switch (code) {
        case 360:
            return AccessoryKind::Probe;
        case 400:
            // The dual-level flag matters for code 400 alone.
            return dualLevel ? AccessoryKind::HandProbeDual : AccessoryKind::HandProbe;
        case 390:
            return AccessoryKind::Scanner;
        case 380:
            return AccessoryKind::SixDof;
        case 340:
            return AccessoryKind::SixDofOld;
        default:
            // Codes without a case of their own, 320 and 330 among them, mean external sync or no
            // accessory depending on the trigger mode. For the codes above, ttlMode does not
            // change the kind.
            return ttlMode ? AccessoryKind::ExternalSync : AccessoryKind::None;
    }
}

void applyAccessory(TrackerState& st, AccessoryKind k) {
    // None means leave the state alone, not reset it, so an accessory code that was already set
    // stays in force.
    if (k == AccessoryKind::None) return;
    st.commands.accessoryCode = accessoryCode(k);
    // The same code is kept in the command state and in the identity object. Change both together,
    // or the two will report different accessories.
    st.objects.identity.model = static_cast<std::uint32_t>(accessoryCode(k));
    // Assigned for every kind that gets here, so moving from the dual hand probe to another
    // accessory clears the flag.
    st.commands.dualLevel = k == AccessoryKind::HandProbeDual;
    // Anything but external sync resets the trigger mode. To get the sync message of a probe or
    // scanner, ttlMode has to be set after this call.
    st.commands.ttlMode = k == AccessoryKind::ExternalSync ? 1 : 0;
}

AccessorySetup accessorySetup(const TrackerState& st) {
    AccessorySetup a;
    a.sync = st.commands.ttlMode != 0;
    a.dualLevel = st.commands.dualLevel;
    a.layoutB = st.commands.accessoryCode == 330;
    a.kind = accessoryKindOf(st.commands.accessoryCode, a.dualLevel, a.sync);
    a.options = st.stream.accessory;
    a.corruptShare = st.stream.corruptShare;
    a.seed = st.stream.seed;
    a.tracker = st.model.report();
    return a;
}

AccessoryMessage streamMessage(const AccessorySetup& s) {
    switch (s.kind) {
        case AccessoryKind::Probe:
            return s.sync ? M::ProbeSync : M::ProbeData;
        case AccessoryKind::HandProbe:
        case AccessoryKind::HandProbeDual:
            return s.sync ? M::HandProbeSync : M::HandProbeData;
        case AccessoryKind::Scanner:
            if (!s.sync) return M::ScannerData;
            // The packed form is an option of the sync message and has no effect outside sync
            // mode.
            return s.options.scannerPackedSync ? M::ScannerPackedSync : M::ScannerSync;
        case AccessoryKind::SixDof:
            return s.sync ? M::SixDofSync : M::SixDofData;
        case AccessoryKind::SixDofOld:
            // This kind has one message, whatever the sync flag says.
            return M::SixDofOld;
        case AccessoryKind::ExternalSync:
            return M::ExternalSync;
        case AccessoryKind::None:
            break;
    }
    // Reached for None. The answer stays Essential even when layoutB is set, and the switch to the
    // other layout happens later, in layoutMessage.
    return M::Essential;
}

MessageShape messageShape(AccessoryMessage m, std::uint8_t argument, bool dualLevel) {
    const Layout* l = layoutOf(m, argument, dualLevel);
    // An unknown message is recognisable by its zero length.
    if (l == nullptr) return {0, kNoExtension, 0, 0, false};
    // The length is in 32-bit words: 64 bytes give 16. The argument is passed through as given,
    // even for a message whose layout does not depend on it.
    return {l->sub, l->extension, argument, l->bytes / 4u, l->crcAt != kNoChecksum};
}

// Depends on nothing but its arguments, so the decision for a message is the same however often
// and in whatever order it is asked for.
bool messageCorrupted(std::uint64_t seed, double share, AccessoryMessage m, std::int32_t n) {
    // Written as a negation so that NaN counts as no corruption too.
    if (!(share > 0.0)) return false;
    if (m == M::ScannerPackedSync) return false;  // no checksum to break
    // The message number occupies the low 32 bits and the message type starts at bit 40, so the
    // two do not overlap. The cast to uint32_t keeps a negative n from sign-extending into the
    // type's bits.
    const std::uint64_t h =
        mix(mix(seed) ^ (static_cast<std::uint64_t>(m) << 40) ^ static_cast<std::uint32_t>(n));
    // The top 53 bits are exactly what a double holds, and scaling by 2^-53 gives a value from 0
    // up to but not including 1. A share of 0.25 thus picks about a quarter of the messages, and a
    // share of 1 picks all of them.
    return static_cast<double>(h >> 11) * 0x1.0p-53 < share;
}

AccessorySample rawAccessorySample(const AccessorySetup& s, AccessoryMessage m, std::int32_t n) {
    const AccessoryStreamOptions& o = s.options;
    S v;
    v.n = n;
    v.corrupted = messageCorrupted(s.seed, s.corruptShare, m, n);
    const double x = static_cast<double>(n);
    const StreamSample t = sampleFor(n, s.tracker);
    const bool sync = isSyncMessage(m);

    // The tracker's values; in sync messages the block holds the accessory's
    // own, a little apart.
    v.tailHeartBeat = static_cast<std::uint32_t>(n);
    v.tailElevation = t.elevation;
    v.tailAzimuth = t.azimuth;
    v.tailDistance = t.distance;
    v.heartBeat = static_cast<std::uint32_t>(n) + (sync ? kOwnHeartBeatOffset : 0u);
    v.elevation = sync ? t.elevation + 0.00125f : t.elevation;
    v.azimuth = sync ? t.azimuth - 0.0025f : t.azimuth;
    v.distance = sync ? t.distance + 0.375f : t.distance;
    v.laser = t.laser;

    const std::int16_t wobble = i16(40.0 * std::sin(x * 0.01));
    // The tracker's mode, base photo-sensor and status as the model has them.
    v.opMode = s.tracker.opMode;
    for (int i = 0; i < 4; ++i) v.photo[i] = s.tracker.photo[i];
    // The base tilt sensor's reading (16 bits here, 32 with dual level).
    const auto tilt16 = [](std::int32_t c) {
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(c, -32768, 32767));
    };
    v.tilt[0] = tilt16(s.tracker.tilt[0]);
    v.tilt[1] = tilt16(s.tracker.tilt[1]);
    v.laserTubeIntensity = static_cast<std::uint16_t>(3100 + n % 7);
    // The temperatures run a little above the air's (hundredths of a degree
    // in the 16-bit words, degrees in the floats).
    const double air = static_cast<double>(s.tracker.environment[1]);
    const auto centi = [](double c) {
        return static_cast<std::uint16_t>(std::clamp<long>(std::lround(c * 100.0), 0, 65535));
    };
    v.admTemp1 = centi(air + 2.5);
    v.admTemp2 = centi(air + 2.75);
    // The distance meter's returned intensity (above 32767: unsigned), none
    // off the reflector.
    v.admLaserIntensity =
        s.tracker.onTarget ? static_cast<std::uint16_t>(41000 + n % 50) : std::uint16_t{0};
    v.laserTubeTemp = centi(air + 4.0);
    v.statusByte = static_cast<std::uint8_t>((s.tracker.status << 1) | (n & 1));
    v.opticTemp1 = static_cast<float>(air + 1.5);
    v.opticTemp2 = static_cast<float>(air + 2.0);
    v.opticalRefSwitch = o.opticalReference ? 1u : 0u;
    v.admFrequency = 1000000 + n % 7;
    v.probeTimeStamp = static_cast<std::uint16_t>(static_cast<std::uint32_t>(n) * 3u);
    v.powerStatus = 0x31;
    v.auxStatus = 0x02;
    v.status2 = static_cast<std::uint8_t>(0x40 + n % 3);
    v.encoderStatus = 0x0F;
    v.centroidX = static_cast<float>(320.5 + 10.0 * std::sin(x * 0.003));
    v.centroidY = static_cast<float>(240.25 + 10.0 * std::cos(x * 0.003));

    // Trigger and camera frame counters: one step per message unless the
    // options repeat or skip; the camera counter sits just above 0x4000,
    // 0x8000, 0xC000 or 0 while the trigger counter is small.
    const std::int64_t wrap = std::clamp<std::int64_t>(o.triggerWrap, 1, 0x4000);
    const std::int64_t steps = triggerSteps(o, n);
    const std::int64_t epoch = floorDiv(steps, wrap);
    const std::int64_t counter = steps - epoch * wrap;
    static constexpr std::uint16_t kCameraBase[4] = {0x4000, 0x8000, 0xC000, 0x0000};
    v.probeTrigger = static_cast<std::uint16_t>(counter);
    v.trackerTrigger = static_cast<std::uint32_t>(counter);
    v.repeatsTrigger = o.duplicateTriggerEvery > 0 && n > 0 &&
                       n % static_cast<std::int64_t>(o.duplicateTriggerEvery) == 0;
    v.camFrameCounter = static_cast<std::uint16_t>(kCameraBase[((epoch % 4) + 4) % 4] + counter);

    v.roll = static_cast<std::int32_t>(std::lround(std::sin(x * 0.0005) * 16777216.0));
    v.yaw = static_cast<std::int32_t>(std::lround(std::cos(x * 0.0004) * 33554432.0));
    v.level = static_cast<std::int16_t>(-300 + n % 600);
    v.levelXYZ[0] = static_cast<std::int16_t>(100 + n % 50);
    v.levelXYZ[1] = static_cast<std::int16_t>(-200 + n % 40);
    v.levelXYZ[2] = static_cast<std::int16_t>(16000 - n % 30);
    // A button held for half a second now and then: 1, later 2.
    const std::int32_t press = (n / 500) % 4;
    v.button = press == 1 ? 1 : press == 3 ? 2 : 0;
    v.picStatus = o.picStatus5 ? 5 : 3;
    const std::int32_t r64 = ((n % 64) + 64) % 64;
    v.intensity = r64 == 7 ? 400 : r64 == 8 ? 401 : r64 == 40 ? 150 : 1200 + wobble;
    for (int k = 0; k < 4; ++k) {
        Inertial& g = v.gyro[k];
        g.x = static_cast<std::int16_t>(131 * (k + 1) + n % 100 - 50);
        g.y = static_cast<std::int16_t>(-262 + k * 17 + n % 23);
        g.z = static_cast<std::int16_t>(131 + wobble);
        g.accX = static_cast<std::int16_t>(16384 - n % 200);
        g.accY = static_cast<std::int16_t>(-8192 + k * 100);
        g.accZ = static_cast<std::int16_t>(300 + n % 60);
        g.temp = static_cast<std::int16_t>(262 + k);
    }
    v.dualTilt[0] = s.tracker.tilt[0];
    v.dualTilt[1] = s.tracker.tilt[1];

    // The tracker's base photo-sensor latched at the trigger.
    v.tailPhotoY = s.tracker.photo[1];
    v.tailPhotoW = s.tracker.photo[3];
    v.tailPhotoXZ = s.tracker.photo[0];
    v.extOpticalRefSwitch = v.opticalRefSwitch;
    v.extTilt = v.tilt[0];
    v.extLaserIntensity = static_cast<std::uint16_t>(40000 + n % 30);
    v.coveredStatusByte = 0x07 << 1;
    v.scanSyncValue = 0.5f + 0.001f * static_cast<float>(n % 1000);

    v.diagTimeStamp = 0x00010000u + static_cast<std::uint32_t>(n) * 3u;
    for (int i = 0; i < 5; ++i) v.diagByte[i] = static_cast<std::uint8_t>(0x10 * (i + 1) + n % 16);
    v.diagWord[0] = static_cast<std::uint16_t>(0x1234 + n % 100);
    v.diagWord[1] = static_cast<std::uint16_t>(v.picStatus | (v.diagByte[4] << 8));
    v.diagWord[2] = 0xBEEF;
    v.diagWord[3] = static_cast<std::uint16_t>(n);
    v.diagWord[4] = static_cast<std::uint16_t>(0x2222 + n % 10);
    v.diagWord[5] = 0x3333;
    v.diagStatus = v.statusByte;

    v.mrvAngle[0] = static_cast<std::int32_t>(std::lround(std::sin(x * 0.0002) * 8388608.0));
    v.mrvAngle[1] = static_cast<std::int32_t>(std::lround(std::cos(x * 0.0003) * 4194304.0));
    v.mrvPair[0] = static_cast<std::uint16_t>(n);
    v.mrvPair[1] = 0x5A5A;
    v.mrvData[0] = static_cast<std::uint32_t>(n);
    v.mrvData[1] = 0x01020304u + static_cast<std::uint32_t>(n % 256);
    v.mrvData[2] = 0x00C0FFEEu;
    v.mrvStatus = static_cast<std::uint16_t>(0x0100 + n % 8);
    v.mrvWord[0] = static_cast<std::uint16_t>(1000 + n % 10);
    v.mrvWord[1] = 2000;
    v.mrvWord[2] = static_cast<std::uint16_t>(3000 + n % 5);
    v.mrvWord[3] = static_cast<std::uint16_t>(n % 200);
    v.mrvExtra = 0x00ABCD00u + static_cast<std::uint32_t>(n % 256);

    // Encoders 2 and 3: the second read heads of the elevation and azimuth
    // axes; the second tilt pair is the target's tilt sensor.
    v.curPosZ = s.tracker.elevation;
    v.curPosW = s.tracker.azimuth;
    v.tilt2[0] = tilt16(s.tracker.targetTilt[0]);
    v.tilt2[1] = tilt16(s.tracker.targetTilt[1]);
    v.mrvValue = 1.5f + 0.001f * static_cast<float>(n % 1000);
    v.statusWord1 = static_cast<std::uint8_t>(n);

    v.extraWord = static_cast<std::uint16_t>(n & 0x3FF);
    v.kind2Value = static_cast<std::int16_t>(n % 1000 - 500);
    // The target photo-sensor's spot (x, y) as unsigned counts around 32768.
    v.tgPhoto[0] = static_cast<std::uint16_t>(32768 + s.tracker.targetPhoto[1]);
    v.tgPhoto[1] = static_cast<std::uint16_t>(32768 + s.tracker.targetPhoto[3]);
    v.statusWord2 = 0x0001;
    v.diagRaw[0] = 0x00C0FFEEu;
    v.diagRaw[1] = static_cast<std::uint32_t>(n);
    for (int k = 0; k < 6; ++k) v.diagValues[k] = 1.0f + static_cast<float>(k);
    v.diagLast = 4096;
    return v;
}

bool encodeAccessory(AccessoryMessage m, const AccessorySample& v, std::uint8_t argument,
                     bool dualLevel, qwire::FrameBuilder& out) {
    const Layout* l = layoutOf(m, argument, dualLevel);
    // The caller's builder is untouched in this case.
    if (l == nullptr) return false;
    // The zero fill is part of the format: bytes without a row are sent as 0, and those inside a
    // checksum span are counted in it.
    std::uint8_t p[kMaxPayload] = {};
    for (const std::span<const Row>& part : l->parts) {
        for (const Row& r : part) put(p, r, v);
    }
    // Has to come after all rows are written, since the checksum is computed over the finished
    // payload.
    if (l->crcAt != kNoChecksum) {
        std::uint16_t crc = 0;
        for (const Span& s : l->crc) {
            // The running value is passed on, so two spans count as one stretch of input: 72 + 6 =
            // 78 bytes for the probe diagnosis. The test skips the unused second span.
            if (s.to > s.from) crc = streamCrc(p + s.from, s.to - s.from, crc);
        }
        // XOR with a non-zero constant always changes the checksum, so a corrupted message cannot
        // come out right by chance. The values themselves stay intact.
        if (v.corrupted) crc ^= 0x5AA5;
        storeU16(p, static_cast<std::size_t>(l->crcAt), crc);
    }
    // Replaces whatever the builder held, so a caller can pass the same one again for every
    // attempt.
    out = qwire::FrameBuilder(kTracker, argument, l->sub);
    out.bytes(p, l->bytes);
    // The extension byte (header byte 3) names the accessory of 0x9A/57 and
    // 0x9A/59; it is never a marker byte, so the builder's check still holds.
    storeU8(out.data(), 7, l->extension);
    return out.finish();
}

bool encodeSendable(AccessoryMessage m, AccessorySample& v, std::uint8_t argument, bool dualLevel,
                    qwire::FrameBuilder& out) {
    // A value that happens to form a run of four marker bytes would cut the
    // frame at the peer; a different last bit in fLaser (and MrvValue, for
    // the layout without a laser value) changes the values and the checksum.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each attempt encodes from scratch, because a changed value alters the checksum as well
        // as its own bytes.
        if (encodeAccessory(m, v, argument, dualLevel, out)) return true;
        // The sample is the caller's and keeps the change, so it goes on matching the bytes in the
        // frame.
        v.laser = std::nextafter(v.laser, 2.0f);
        v.mrvValue = std::nextafter(v.mrvValue, 4.0f);
    }
    // Eight attempts have failed, and the builder holds no frame to send.
    return false;
}

namespace {
// The layout message m stands for in the stream s.
M layoutMessage(const AccessorySetup& s, M m) {
    // Applies to the essential message alone. The tracker diagnosis keeps its layout under
    // layoutB.
    return m == M::Essential && s.layoutB ? M::EssentialLayoutB : m;
}
// The object index: the accessory's argument; the tracker's own messages 0.
std::uint8_t indexOf(const AccessorySetup& s, M m) {
    return m == M::Essential || m == M::EssentialLayoutB || m == M::TrackerDiagnosis
               ? 0
               : s.options.argument;
}
}  // namespace

// Encodes the message and drops the frame, because encoding may adjust laser and mrvValue. The raw
// sample could differ in the last bits from what buildStreamFrame sends for the same arguments.
AccessorySample accessorySample(const AccessorySetup& s, AccessoryMessage m, std::int32_t n) {
    AccessorySample v = rawAccessorySample(s, m, n);
    // The numbers given here do not matter, as encodeAccessory assigns a new builder.
    qwire::FrameBuilder fb(kTracker, 0, 0);
    encodeSendable(layoutMessage(s, m), v, indexOf(s, m), s.dualLevel, fb);
    return v;
}

// For the message that the setup streams by default.
AccessorySample accessorySample(const AccessorySetup& s, std::int32_t n) {
    return accessorySample(s, streamMessage(s), n);
}

bool buildStreamFrame(const AccessorySetup& s, AccessoryMessage m, std::int32_t n,
                      qwire::FrameBuilder& out) {
    // The sample is made for m, not for the layout chosen on the next line. For the second
    // essential layout, whether a message is corrupted is therefore decided under Essential, and a
    // caller of messageCorrupted has to pass that too.
    AccessorySample v = rawAccessorySample(s, m, n);
    return encodeSendable(layoutMessage(s, m), v, indexOf(s, m), s.dualLevel, out);
}

}  // namespace sim
