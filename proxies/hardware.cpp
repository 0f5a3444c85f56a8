// Register blocks of converter and counter hardware. The board-level classes
// do nothing: no hardware is touched by the library.
#include <algorithm>
#include <new>

#include "quorin/hardware.h"

// Replace releases the previous array, so shadow has to be null before this body runs.
HWREGISTERBLOCK::HWREGISTERBLOCK(unsigned long base, BUSTYPE bus, MAPTYPE map,
                                 unsigned long count) {
    Assign(base, bus, map, count);
}

// Gives the copy an array of its own, since both destructors delete theirs. If that array cannot
// be made, the copy keeps the address and types but has no registers.
HWREGISTERBLOCK::HWREGISTERBLOCK(const HWREGISTERBLOCK& o)
    : baseAddress(o.baseAddress), busType(o.busType), mapType(o.mapType) {
    Replace(o.registerCount, o.shadow);
}

HWREGISTERBLOCK& HWREGISTERBLOCK::operator=(const HWREGISTERBLOCK& o) {
    // Replace alone would survive copying from its own array, but a failed allocation would then
    // empty the block; returning early rules that out.
    if (this == &o) return *this;
    baseAddress = o.baseAddress;
    busType = o.busType;
    mapType = o.mapType;
    Replace(o.registerCount, o.shadow);
    return *this;
}

HWREGISTERBLOCK::~HWREGISTERBLOCK() {
    // An empty block has a null shadow, for which delete[] does nothing.
    delete[] shadow;
}

// Starts the block afresh: earlier register values are lost, even when the count is the same. Base
// and count are cut to 32 bits where unsigned long is wider.
void HWREGISTERBLOCK::Assign(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count) {
    baseAddress = static_cast<std::uint32_t>(base);
    busType = bus;
    mapType = map;
    Replace(static_cast<std::uint32_t>(count), nullptr);
}

// The new array is made before the old one is released, so an array that
// cannot be made leaves an empty block (count 0, no array), never a dangling
// one.
void HWREGISTERBLOCK::Replace(std::uint32_t count, const std::uint32_t* from) {
    // The trailing parentheses zero the registers, so a count of 4 without a source gives four
    // zeros. A count of 0 allocates nothing, and nothrow turns a failure into null instead of an
    // exception.
    std::uint32_t* fresh = count != 0 ? new (std::nothrow) std::uint32_t[count]() : nullptr;
    // from must hold at least count values. It is read before the delete below, so it may even be
    // the block's own array.
    if (fresh != nullptr && from != nullptr) std::copy(from, from + count, fresh);
    delete[] shadow;
    shadow = fresh;
    // Keeps the rule that the count is non-zero exactly when there is an array: a request for 8
    // registers that cannot be met records 0, not 8.
    registerCount = fresh != nullptr ? count : 0;
}

// ---- ADC --------------------------------------------------------------------------

ADCHW::ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count)
    : HWREGISTERBLOCK(base, bus, map, count) {}
ADCHW::~ADCHW() = default;
// Reinitialises through Assign, so the registers return to zero. The Setup(void*) of BRIX_ADCHW
// does not come here and changes nothing.
void ADCHW::Setup(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count) {
    Assign(base, bus, map, count);
}

// The last two arguments are accepted but not used; the block is built from the first four.
BRIX_ADCHW::BRIX_ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count, long,
                       long)
    : ADCHW(base, bus, map, count) {}
BRIX_ADCHW::~BRIX_ADCHW() = default;
// Returns 0 for every argument, without consulting the shadow registers; starting a conversion
// beforehand makes no difference.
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
// This Setup and the calls below leave the shadow registers as the constructor made them, so an
// output value passed to volt_out is not kept.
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
// Set and Clear store nothing, so this returns 0 even for a bit that has just been set.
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
// The result is 0 with or without a preceding Latch, and Clear has no count to reset.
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
// Independent of Latch and LatchAll, which record nothing for it to return.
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
