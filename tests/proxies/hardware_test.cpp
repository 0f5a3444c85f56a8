// The hardware register classes: settings, the owned shadow array and its
// copies, and the board-level operations that do nothing.
#include <gtest/gtest.h>

#include "quorin/hardware.h"

namespace {

TEST(HardwareRegisters, EncoderCounterAnswersZeroAndKeepsItsArray) {
    BRIX_ENCODERHW enc(0x300, BUS_ISA, MAP_IO, 4);
    EXPECT_EQ(enc.RegisterCount(), 4u);
    ASSERT_NE(enc.Shadow(), nullptr);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(enc.Shadow()[i], 0u);
    for (unsigned long ch = 0; ch < 8; ++ch) EXPECT_EQ(enc.Reading(ch), 0);
    enc.Latch(1);
    enc.LatchAll();
    enc.Clear(2);
    enc.ClearAll();
    enc.EnableHardRef(0);
    enc.DisableHardRef(0);
    enc.Setup(nullptr);
    enc.Status(nullptr);
    EXPECT_EQ(enc.BaseAddress(), 0x300u);
    EXPECT_EQ(enc.BusType(), BUS_ISA);
    EXPECT_EQ(enc.MapType(), MAP_IO);
    EXPECT_EQ(enc.RegisterCount(), 4u);
}

TEST(HardwareRegisters, SetupReplacesTheArrayAndTheSettings) {
    BRIX_ADCHW adc(0x100, BUS_PCI, MAP_MEMORY, 8, 1, 2);
    adc.ADCHW::Setup(0x200, BUS_VME, MAP_IO, 16);
    EXPECT_EQ(adc.BaseAddress(), 0x200u);
    EXPECT_EQ(adc.BusType(), BUS_VME);
    EXPECT_EQ(adc.RegisterCount(), 16u);
    adc.Setup(0x210, BUS_PCI, MAP_MEMORY, 2);  // the four-argument Setup is visible too
    EXPECT_EQ(adc.RegisterCount(), 2u);
    ASSERT_NE(adc.Shadow(), nullptr);
    EXPECT_EQ(adc.Volt(0), 0);
    adc.StartConversion(1);
    adc.StartConversionAll();
    // ASan reports a leak or a double release at the end of the test if the
    // earlier arrays were not released exactly once.
}

TEST(HardwareRegisters, CopiesOwnTheirArrays) {
    BRIX_LASERHW laser(0x400, BUS_ISA, MAP_IO, 3);
    {
        BRIX_LASERHW copy(laser);
        EXPECT_NE(copy.Shadow(), laser.Shadow());
        EXPECT_EQ(copy.RegisterCount(), 3u);
        EXPECT_EQ(copy.BaseAddress(), 0x400u);
        BRIX_LASERHW assigned(0, BUS_NONE, MAP_NONE, 0);
        assigned = laser;
        EXPECT_NE(assigned.Shadow(), laser.Shadow());
        EXPECT_EQ(assigned.RegisterCount(), 3u);
        EXPECT_EQ(copy.Count(), 0);
    }
    EXPECT_EQ(laser.RegisterCount(), 3u);
    EXPECT_EQ(laser.Shadow()[2], 0u);

    // The members under their names; a copy's array has the same contents.
    laser.shadow[1] = 0xCAFEu;
    BRIX_LASERHW copy(laser);
    ASSERT_NE(copy.shadow, nullptr);
    EXPECT_NE(copy.shadow, laser.shadow);
    EXPECT_EQ(copy.shadow[1], 0xCAFEu);
    copy.shadow[1] = 1;
    EXPECT_EQ(laser.shadow[1], 0xCAFEu);
    EXPECT_EQ(copy.baseAddress, 0x400u);
    EXPECT_EQ(copy.busType, BUS_ISA);
    EXPECT_EQ(copy.mapType, MAP_IO);
    EXPECT_EQ(copy.registerCount, 3u);
    BRIX_LASERHW assigned(0x700, BUS_PCI, MAP_MEMORY, 9);
    assigned = laser;
    EXPECT_EQ(assigned.registerCount, 3u);
    EXPECT_EQ(assigned.shadow[1], 0xCAFEu);
    const BRIX_LASERHW& self = assigned;
    assigned = self;  // self-assignment keeps the array
    EXPECT_EQ(assigned.shadow[1], 0xCAFEu);

    BRIX_DACHW dac(0x500, BUS_PCI, MAP_MEMORY, 2);
    long v = 5;
    dac.volt_out(0, v);
    dac.null();
    dac.Update(1);
    dac.UpdateAll();
    BRIX_DIGITALIOHW dio(0x600, BUS_PCI, MAP_IO, 1);
    EXPECT_EQ(dio.Read(0), 0);
    dio.Set(1);
    dio.Clear(1);
    dio.Update();
    BRIX_DIGITALIOHW empty(0, BUS_NONE, MAP_NONE, 0);
    EXPECT_EQ(empty.Shadow(), nullptr);
}

}  // namespace
