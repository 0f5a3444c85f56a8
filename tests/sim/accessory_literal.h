// A sample with a literal value in every field the tests look at, so that
// the expected bytes can be written out by hand.
#pragma once

#include "sim/accessory.h"

namespace simtest {

// Returns a fresh copy on each call, so a test can alter one field and leave the others as they
// are. The byte strings and checksums in accessory_frames_test.cpp are worked out from these
// values: changing one here means working out each of those again. Fields not assigned below,
// `corrupted` among them, keep what the type gives them.
inline sim::AccessorySample literalSample() {
    sim::AccessorySample v;
    v.n = 7;
    // Four different bytes show the byte order, 44 33 22 11 in the frame. The tail heartbeat
    // 0x55667788 shares none of them, so the two cannot be mistaken for each other.
    v.heartBeat = 0x11223344u;
    v.opMode = 0x02;
    v.elevation = 1.0f;  // 00 00 80 3F
    v.azimuth = -1.0f;   // 00 00 80 BF
    v.photo[0] = 1200;   // B0 04
    v.photo[1] = -3;     // FD FF
    v.photo[2] = 4;
    v.photo[3] = 5;
    v.laser = 0.5f;   // 00 00 00 3F
    v.tilt[0] = -15;  // F1 FF
    v.tilt[1] = 7;
    v.laserTubeIntensity = 3100;
    v.admTemp1 = 2250;
    v.admTemp2 = 2275;
    v.admLaserIntensity = 41000;  // 28 A0
    v.laserTubeTemp = 2400;
    v.distance = 2500.0f;  // 00 40 1C 45
    v.statusByte = 0x0B;
    v.opticTemp1 = 21.5f;
    v.opticTemp2 = 22.0f;
    v.opticalRefSwitch = 0;
    v.admFrequency = 1000000;  // 40 42 0F 00
    v.probeTimeStamp = 0x1357;
    v.camFrameCounter = 0x4010;  // 10 40
    v.powerStatus = 0x31;
    v.auxStatus = 0x02;
    v.status2 = 0x40;
    v.encoderStatus = 0x0F;
    v.centroidX = 320.5f;
    v.centroidY = 240.25f;
    v.probeTrigger = 0x0A0B;  // 0B 0A
    v.trackerTrigger = 0x0C0D0E0Fu;
    v.roll = 0x01000000;  // 00 00 00 01
    v.yaw = -0x02000000;  // 00 00 00 FE
    v.level = -300;       // D4 FE
    v.levelXYZ[0] = 100;
    v.levelXYZ[1] = -200;
    v.levelXYZ[2] = 16000;
    v.button = 0x02;
    v.picStatus = 0x03;
    v.intensity = 401;  // 91 01
    for (int k = 0; k < 4; ++k) {
        // Only the first and last entries depend on k, which tells the four sets apart: 131 and 25
        // (83 00, 19 00) for k = 0, 262 and 26 (06 01, 1A 00) for k = 1. The casts are needed
        // because braces do not allow an int to be narrowed to 16 bits.
        v.gyro[k] = {static_cast<std::int16_t>(131 * (k + 1)), -262, 131, 16384, -8192, 300,
                     static_cast<std::int16_t>(25 + k)};
    }
    v.dualTilt[0] = -1200;  // 50 FB FF FF
    v.dualTilt[1] = 800;    // 20 03 00 00
    v.tailHeartBeat = 0x55667788u;
    v.tailElevation = 2.0f;    // 00 00 00 40
    v.tailAzimuth = -2.0f;     // 00 00 00 C0
    v.tailDistance = 1000.0f;  // 00 00 7A 44
    v.tailPhotoY = 11;
    v.tailPhotoW = -1;
    v.tailPhotoXZ = 1500;  // DC 05
    v.extOpticalRefSwitch = 1;
    v.extTilt = 33;               // 21 00
    v.extLaserIntensity = 40000;  // 40 9C
    v.coveredStatusByte = 0x0E;
    v.scanSyncValue = 0.25f;  // 00 00 80 3E
    v.diagTimeStamp = 0x00010203u;
    for (int i = 0; i < 5; ++i) v.diagByte[i] = static_cast<std::uint8_t>(0x10 * (i + 1));
    v.diagWord[0] = 0x1234;
    v.diagWord[1] = 0x5003;
    v.diagWord[2] = 0xBEEF;
    v.diagWord[3] = 0x0007;
    v.diagWord[4] = 0x2222;
    v.diagWord[5] = 0x3333;
    v.diagStatus = 0x0B;
    v.mrvAngle[0] = 0x01000000;
    v.mrvAngle[1] = 0x02000000;
    v.mrvPair[0] = 0x0102;
    v.mrvPair[1] = 0x5A5A;
    v.mrvData[0] = 0x0A0B0C0Du;
    v.mrvData[1] = 0x01020304u;
    v.mrvData[2] = 0x00C0FFEEu;
    v.mrvStatus = 0x0100;
    v.mrvWord[0] = 1000;
    v.mrvWord[1] = 2000;
    v.mrvWord[2] = 3000;
    v.mrvWord[3] = 7;
    v.mrvExtra = 0x00ABCD07u;
    v.curPosZ = 0.5f;
    v.curPosW = -0.25f;  // 00 00 80 BE
    v.tilt2[0] = -20;
    v.tilt2[1] = 5;
    v.mrvValue = 1.5f;  // 00 00 C0 3F
    v.statusWord1 = 0x42;
    v.extraWord = 0x0123;
    v.kind2Value = -500;   // 0C FE
    v.tgPhoto[0] = 30000;  // 30 75
    v.tgPhoto[1] = 500;    // F4 01
    v.statusWord2 = 0x0001;
    v.diagRaw[0] = 0x00C0FFEEu;
    v.diagRaw[1] = 7;
    // Gives 1.0 to 6.0; the last is 00 00 C0 40 in the frame.
    for (int k = 0; k < 6; ++k) v.diagValues[k] = 1.0f + static_cast<float>(k);
    v.diagLast = 4096;  // 00 10 00 00
    return v;
}

}  // namespace simtest
