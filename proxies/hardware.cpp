// Register blocks of converter and counter hardware. The board-level classes
// do nothing: no hardware is touched by the library.
#include "quorin/hardware.h"

HWREGISTERBLOCK::HWREGISTERBLOCK(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : baseAddress(0), busType(BUS_NONE), mapType(MAP_NONE), registerCount(0) {
    Assign(base, bus, map, count);
}

void HWREGISTERBLOCK::Assign(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count) {
    baseAddress = static_cast<std::uint32_t>(base);
    busType = bus;
    mapType = map;
    registerCount = static_cast<std::uint32_t>(count);
    // A fresh array replaces the previous one (released here).
    std::vector<std::uint32_t>(registerCount, 0u).swap(shadow);
}

// ---- ADC --------------------------------------------------------------------------

ADCHW::ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : HWREGISTERBLOCK(base, bus, map, count) {}
ADCHW::~ADCHW() = default;
void ADCHW::Setup(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count) {
    Assign(base, bus, map, count);
}

BRIX_ADCHW::BRIX_ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count, long,
                       long)
    : ADCHW(base, bus, map, count) {}
BRIX_ADCHW::~BRIX_ADCHW() = default;
int BRIX_ADCHW::Volt(unsigned long) {
    return 0;
}
void BRIX_ADCHW::Setup(void*) {}
void BRIX_ADCHW::StartConversion(unsigned long) {}
void BRIX_ADCHW::StartConversionAll() {}
void BRIX_ADCHW::Status(void*) {}

// ---- DAC --------------------------------------------------------------------------

DACHW::DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : HWREGISTERBLOCK(base, bus, map, count) {}
DACHW::~DACHW() = default;

BRIX_DACHW::BRIX_DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : DACHW(base, bus, map, count) {}
BRIX_DACHW::~BRIX_DACHW() = default;
void BRIX_DACHW::Setup(void*) {}
void BRIX_DACHW::Status(void*) {}
void BRIX_DACHW::Update(unsigned long) {}
void BRIX_DACHW::UpdateAll() {}
void BRIX_DACHW::null() {}
void BRIX_DACHW::volt_out(unsigned long, long const&) {}

// ---- digital I/O -------------------------------------------------------------------

DIGITALIOHW::DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : HWREGISTERBLOCK(base, bus, map, count) {}
DIGITALIOHW::~DIGITALIOHW() = default;

BRIX_DIGITALIOHW::BRIX_DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map,
                                   unsigned long count)
    : DIGITALIOHW(base, bus, map, count) {}
BRIX_DIGITALIOHW::~BRIX_DIGITALIOHW() = default;
int BRIX_DIGITALIOHW::Read(unsigned long) {
    return 0;
}
void BRIX_DIGITALIOHW::Clear(unsigned long) {}
void BRIX_DIGITALIOHW::Set(unsigned long) {}
void BRIX_DIGITALIOHW::Setup(void*) {}
void BRIX_DIGITALIOHW::Status(void*) {}
void BRIX_DIGITALIOHW::Update() {}

// ---- encoder counters ----------------------------------------------------------------

ENCODERHW::ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : HWREGISTERBLOCK(base, bus, map, count) {}
ENCODERHW::~ENCODERHW() = default;

BRIX_ENCODERHW::BRIX_ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : ENCODERHW(base, bus, map, count) {}
BRIX_ENCODERHW::~BRIX_ENCODERHW() = default;
long BRIX_ENCODERHW::Reading(unsigned long) {
    return 0;
}
void BRIX_ENCODERHW::Clear(unsigned long) {}
void BRIX_ENCODERHW::ClearAll() {}
void BRIX_ENCODERHW::DisableHardRef(unsigned long) {}
void BRIX_ENCODERHW::EnableHardRef(unsigned long) {}
void BRIX_ENCODERHW::Latch(unsigned long) {}
void BRIX_ENCODERHW::LatchAll() {}
void BRIX_ENCODERHW::Setup(void*) {}
void BRIX_ENCODERHW::Status(void*) {}

// ---- laser counter -------------------------------------------------------------------

LASERHW::LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : HWREGISTERBLOCK(base, bus, map, count) {}
LASERHW::~LASERHW() = default;

BRIX_LASERHW::BRIX_LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : LASERHW(base, bus, map, count) {}
BRIX_LASERHW::~BRIX_LASERHW() = default;
long BRIX_LASERHW::Count() {
    return 0;
}
void BRIX_LASERHW::Latch(unsigned long) {}
void BRIX_LASERHW::LatchAll() {}
void BRIX_LASERHW::Setup(void*) {}
void BRIX_LASERHW::Status(void*) {}

// ---- single-setting converters -------------------------------------------------------

ADC::~ADC() = default;
DAC::~DAC() = default;
DIGITALIO::~DIGITALIO() = default;
