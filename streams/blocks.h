// Field blocks that several layouts share (the tracker's own layouts and the
// accessory messages): the run from the operating mode to the ADM distance,
// the laser and tilt run inside it, and the optics values behind it.
#pragma once

#include <array>
#include <cstdint>

#include "quorin/types.h"
#include "streams/fields.h"

namespace qstream::blocks {

#define QSTREAM_F(off, wire, conv, member) \
    QSTREAM_FIELD(QUORIN::TCKESSENTIALDATA, off, wire, conv, member)

// fLaser, the two tilt values and the five 16-bit laser and ADM values (18
// bytes from `at`). With `tiltX` false bytes 4-5 are the extra word instead
// of the first tilt value.
constexpr std::array<Field, 8> laserTiltRun(std::uint16_t at, bool tiltX) {
    return {{
        QSTREAM_F(at + 0, F32, None, fLaser),
        tiltX ? QSTREAM_F(at + 4, I16, None, BaseTilt.x) : QSTREAM_F(at + 4, U16, None, extraWord),
        QSTREAM_F(at + 6, I16, None, BaseTilt.y),
        QSTREAM_F(at + 8, U16, None, fLaserTubeIntensity),
        QSTREAM_F(at + 10, U16, None, fADMTemp1),
        QSTREAM_F(at + 12, U16, None, fADMTemp2),
        QSTREAM_F(at + 14, U16, None, ADMLaserIntensity),
        QSTREAM_F(at + 16, U16, None, fLaserTubeTemp),
    }};
}

// The run from the operating mode to the ADM distance (39 bytes from `at`).
constexpr std::array<Field, 16> statusRun(std::uint16_t at, bool tiltX) {
    return join(std::array<Field, 7>{{
                    QSTREAM_F(at + 0, U8, None, OpMode),
                    QSTREAM_F(at + 1, F32, None, CurPos.x),
                    QSTREAM_F(at + 5, F32, None, CurPos.y),
                    QSTREAM_F(at + 9, I16, None, BasePhoto.x),
                    QSTREAM_F(at + 11, I16, None, BasePhoto.y),
                    QSTREAM_F(at + 13, I16, None, BasePhoto.z),
                    QSTREAM_F(at + 15, I16, None, BasePhoto.w),
                }},
                laserTiltRun(at + 17, tiltX),
                std::array<Field, 1>{{QSTREAM_F(at + 35, F32, None, ADMDistance)}});
}

inline constexpr std::array<Field, 1> kHeartBeat{{QSTREAM_F(0, U32, None, HeartBeat)}};
inline constexpr std::array<Field, 1> kStatusByte{{QSTREAM_F(43, U8, Shr1, sysStatus)}};

// The optics values: OpticTemp1, OpticTemp2, the reference switch and the ADM
// frequency (16 bytes from `at`; 44 in the common block).
constexpr std::array<Field, 4> opticsRun(std::uint16_t at) {
    return {{
        QSTREAM_F(at + 0, F32, None, OpticTemp1),
        QSTREAM_F(at + 4, F32, None, OpticTemp2),
        QSTREAM_F(at + 8, U32, NonZero, bOpticalRefSwitchOn),
        QSTREAM_F(at + 12, I32, None, ADMFrequency),
    }};
}

#undef QSTREAM_F

}  // namespace qstream::blocks
