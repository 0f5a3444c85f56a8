//! @file
//! Register blocks of converter and counter hardware, offered to applications.
//!
//! A register-level class (ADCHW, DACHW, DIGITALIOHW, ENCODERHW, LASERHW)
//! records where its block sits (base address, bus type, map type) and how many
//! registers it has, and owns a shadow array of that many 32-bit words; its
//! operations are pure. The board-level class of the same block (prefix BRIX_)
//! implements every operation as doing nothing. ADC, DAC and DIGITALIO hold a
//! single setting each. Nothing else in the library creates or calls these
//! classes; none of them touches hardware.
//!
//! Copies own their own shadow array with the same contents.
#pragma once

#include <cstdint>

#include "quorin/export.h"

/// The bus a register object sits on (values the firmware gives meaning to).
enum BUSTYPE : std::int32_t {
    BUS_NONE = 0,
    BUS_ISA = 1,
    BUS_PCI = 2,
    BUS_VME = 3,
};

/// How a register object's registers are mapped (values the firmware gives meaning to).
enum MAPTYPE : std::int32_t {
    MAP_NONE = 0,
    MAP_IO = 1,      //!< port-mapped registers
    MAP_MEMORY = 2,  //!< memory-mapped registers
};

/// What every register-level class holds: the four settings and the shadow
/// array of registerCount words (owned; null for a count of 0). The members are
/// open for inspection, in their documented order; the constructors, Setup,
/// copying and destruction change them.
class QUORIN_EXPORT HWREGISTERBLOCK {
  public:
    /// Stores the base address, bus, map type and register count and allocates a zeroed shadow
    /// array of `count` words.
    HWREGISTERBLOCK(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ///@{
    /// A copy has the same settings and its own array with the same contents.
    HWREGISTERBLOCK(const HWREGISTERBLOCK& o);
    HWREGISTERBLOCK& operator=(const HWREGISTERBLOCK& o);
    ///@}

    /// The block's base address on its bus.
    std::uint32_t BaseAddress() const { return baseAddress; }
    /// The bus the block sits on.
    BUSTYPE BusType() const { return busType; }
    /// How the block's registers are mapped (port or memory).
    MAPTYPE MapType() const { return mapType; }
    /// Number of 32-bit registers, the length of the shadow array.
    std::uint32_t RegisterCount() const { return registerCount; }
    /// The shadow array (registerCount words; null for 0); no operation reads or writes it.
    const std::uint32_t* Shadow() const { return shadow; }

    /// Base address on the bus, as given.
    std::uint32_t baseAddress = 0;
    /// Bus type, as given.
    BUSTYPE busType = BUS_NONE;
    /// Map type, as given.
    MAPTYPE mapType = MAP_NONE;
    /// Number of registers, as given (low 32 bits).
    std::uint32_t registerCount = 0;
    /// The owned shadow array of registerCount words (null for 0).
    std::uint32_t* shadow = nullptr;

  protected:
    /// Releases the array; the classes of the blocks are destroyed as
    /// themselves (their destructors are virtual), never as this record.
    ~HWREGISTERBLOCK();
    /// Stores the four settings again and replaces the shadow array (the
    /// previous one is released).
    void Assign(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);

  private:
    /// Installs a new array of `count` words copied from `from` (zero-filled
    /// when null) and releases the previous one.
    void Replace(std::uint32_t count, const std::uint32_t* from);
};

// ---- analog-to-digital converter --------------------------------------------

/// An analog-to-digital converter block at register level: its operations are pure (BRIX_ADCHW
/// implements them).
class QUORIN_EXPORT ADCHW : public HWREGISTERBLOCK {
  public:
    /// A analog-to-digital converter block: stores the base address, bus, map type and register
    /// count and allocates a zeroed shadow array of `count` words.
    ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~ADCHW();
    /// The converted value of `channel` (the board's counts); the board-level class implements it.
    virtual int Volt(unsigned long channel) = 0;
    /// Applies the board's settings at `settings`; the board-level class implements it.
    virtual void Setup(void* settings) = 0;
    /// Starts a conversion on `channel`; the board-level class implements it.
    virtual void StartConversion(unsigned long channel) = 0;
    /// Starts a conversion on every channel; the board-level class implements it.
    virtual void StartConversionAll() = 0;
    /// Stores the four settings again and replaces the shadow array with a new zeroed one of
    /// `count` words (the previous one is released).
    virtual void Setup(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    /// Writes the block's status at `out`; the board-level class implements it.
    virtual void Status(void* out) = 0;
};

/// The board-level analog-to-digital converter block: every operation does nothing.
class QUORIN_EXPORT BRIX_ADCHW : public ADCHW {
  public:
    ///@{
    /// A board-level analog-to-digital converter block: stores the base address, bus, map type and
    /// register count and allocates a zeroed shadow array of `count` words. The two trailing values
    /// are not used.
    BRIX_ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count, long = 0,
               long = 0);
    ~BRIX_ADCHW() override;
    /// Does nothing and returns 0 (the interface: the converted value of `channel` (the board's
    /// counts)). No hardware is touched; no lock (one thread at a time per object).
    int Volt(unsigned long) override;
    /// Does nothing (the interface: applies the board's settings at `settings`). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Setup(void*) override;
    /// Does nothing (the interface: starts a conversion on `channel`). No hardware is touched; no
    /// lock (one thread at a time per object).
    void StartConversion(unsigned long) override;
    /// Does nothing (the interface: starts a conversion on every channel). No hardware is touched;
    /// no lock (one thread at a time per object).
    void StartConversionAll() override;
    using ADCHW::Setup;
    /// Does nothing (the interface: writes the block's status at `out`). No hardware is touched; no
    /// lock (one thread at a time per object).
    void Status(void*) override;
    ///@}
};

// ---- digital-to-analog converter --------------------------------------------

/// A digital-to-analog converter block at register level: its operations are pure (BRIX_DACHW
/// implements them).
class QUORIN_EXPORT DACHW : public HWREGISTERBLOCK {
  public:
    /// A digital-to-analog converter block: stores the base address, bus, map type and register
    /// count and allocates a zeroed shadow array of `count` words.
    DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~DACHW();
    /// Applies the board's settings at `settings`; the board-level class implements it.
    virtual void Setup(void* settings) = 0;
    /// Writes the block's status at `out`; the board-level class implements it.
    virtual void Status(void* out) = 0;
    /// Writes the shadowed output of `channel` to the board; the board-level class implements it.
    virtual void Update(unsigned long channel) = 0;
    /// Writes every shadowed output to the board; the board-level class implements it.
    virtual void UpdateAll() = 0;
    /// Sets every output to zero; the board-level class implements it.
    virtual void null() = 0;
    /// Sets output `channel` to `value` (the board's counts); the board-level class implements it.
    virtual void volt_out(unsigned long channel, long const& value) = 0;
};

/// The board-level digital-to-analog converter block: every operation does nothing.
class QUORIN_EXPORT BRIX_DACHW : public DACHW {
  public:
    /// A board-level digital-to-analog converter block: stores the base address, bus, map type and
    /// register count and allocates a zeroed shadow array of `count` words.
    BRIX_DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_DACHW() override;
    /// Does nothing (the interface: applies the board's settings at `settings`). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Setup(void*) override;
    /// Does nothing (the interface: writes the block's status at `out`). No hardware is touched; no
    /// lock (one thread at a time per object).
    void Status(void*) override;
    /// Does nothing (the interface: writes the shadowed output of `channel` to the board). No
    /// hardware is touched; no lock (one thread at a time per object).
    void Update(unsigned long) override;
    /// Does nothing (the interface: writes every shadowed output to the board). No hardware is
    /// touched; no lock (one thread at a time per object).
    void UpdateAll() override;
    /// Does nothing (the interface: sets every output to zero). No hardware is touched; no lock
    /// (one thread at a time per object).
    void null() override;
    /// Does nothing (the interface: sets output `channel` to `value` (the board's counts)). No
    /// hardware is touched; no lock (one thread at a time per object).
    void volt_out(unsigned long, long const&) override;
};

// ---- digital I/O ---------------------------------------------------------------

/// A digital I/O block at register level: its operations are pure (BRIX_DIGITALIOHW implements
/// them).
class QUORIN_EXPORT DIGITALIOHW : public HWREGISTERBLOCK {
  public:
    /// A digital I/O block: stores the base address, bus, map type and register count and allocates
    /// a zeroed shadow array of `count` words.
    DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~DIGITALIOHW();
    /// The level of input `line` (0 or 1); the board-level class implements it.
    virtual int Read(unsigned long line) = 0;
    /// Clears `line` (counters: counter `channel`); the board-level class implements it.
    virtual void Clear(unsigned long line) = 0;
    /// Sets output `line`; the board-level class implements it.
    virtual void Set(unsigned long line) = 0;
    /// Applies the board's settings at `settings`; the board-level class implements it.
    virtual void Setup(void* settings) = 0;
    /// Writes the block's status at `out`; the board-level class implements it.
    virtual void Status(void* out) = 0;
    /// Writes the shadowed output of `channel` to the board; the board-level class implements it.
    virtual void Update() = 0;
};

/// The board-level digital I/O block: every operation does nothing.
class QUORIN_EXPORT BRIX_DIGITALIOHW : public DIGITALIOHW {
  public:
    /// A board-level digital I/O block: stores the base address, bus, map type and register count
    /// and allocates a zeroed shadow array of `count` words.
    BRIX_DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_DIGITALIOHW() override;
    /// Does nothing and returns 0 (the interface: the level of input `line` (0 or 1)). No hardware
    /// is touched; no lock (one thread at a time per object).
    int Read(unsigned long) override;
    /// Does nothing (the interface: clears `line` (counters: counter `channel`)). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Clear(unsigned long) override;
    /// Does nothing (the interface: sets output `line`). No hardware is touched; no lock (one
    /// thread at a time per object).
    void Set(unsigned long) override;
    /// Does nothing (the interface: applies the board's settings at `settings`). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Setup(void*) override;
    /// Does nothing (the interface: writes the block's status at `out`). No hardware is touched; no
    /// lock (one thread at a time per object).
    void Status(void*) override;
    /// Does nothing (the interface: writes the shadowed output of `channel` to the board). No
    /// hardware is touched; no lock (one thread at a time per object).
    void Update() override;
};

// ---- encoder counters -----------------------------------------------------------

/// An encoder counter block at register level: its operations are pure (BRIX_ENCODERHW implements
/// them).
class QUORIN_EXPORT ENCODERHW : public HWREGISTERBLOCK {
  public:
    /// A encoder counter block: stores the base address, bus, map type and register count and
    /// allocates a zeroed shadow array of `count` words.
    ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~ENCODERHW();
    /// The count of encoder counter `channel`; the board-level class implements it.
    virtual long Reading(unsigned long channel) = 0;
    /// Clears `line` (counters: counter `channel`); the board-level class implements it.
    virtual void Clear(unsigned long channel) = 0;
    /// Clears every counter; the board-level class implements it.
    virtual void ClearAll() = 0;
    /// Stops counter `channel` from resetting at its hardware reference mark; the board-level class
    /// implements it.
    virtual void DisableHardRef(unsigned long channel) = 0;
    /// Lets counter `channel` reset at its hardware reference mark; the board-level class
    /// implements it.
    virtual void EnableHardRef(unsigned long channel) = 0;
    /// Latches counter `channel`; the board-level class implements it.
    virtual void Latch(unsigned long channel) = 0;
    /// Latches every counter; the board-level class implements it.
    virtual void LatchAll() = 0;
    /// Applies the board's settings at `settings`; the board-level class implements it.
    virtual void Setup(void* settings) = 0;
    /// Writes the block's status at `out`; the board-level class implements it.
    virtual void Status(void* out) = 0;
};

/// The board-level encoder counter block: every operation does nothing.
class QUORIN_EXPORT BRIX_ENCODERHW : public ENCODERHW {
  public:
    /// A board-level encoder counter block: stores the base address, bus, map type and register
    /// count and allocates a zeroed shadow array of `count` words.
    BRIX_ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_ENCODERHW() override;
    /// Does nothing and returns 0 (the interface: the count of encoder counter `channel`). No
    /// hardware is touched; no lock (one thread at a time per object).
    long Reading(unsigned long) override;
    /// Does nothing (the interface: clears `line` (counters: counter `channel`)). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Clear(unsigned long) override;
    /// Does nothing (the interface: clears every counter). No hardware is touched; no lock (one
    /// thread at a time per object).
    void ClearAll() override;
    /// Does nothing (the interface: stops counter `channel` from resetting at its hardware
    /// reference mark). No hardware is touched; no lock (one thread at a time per object).
    void DisableHardRef(unsigned long) override;
    /// Does nothing (the interface: lets counter `channel` reset at its hardware reference mark).
    /// No hardware is touched; no lock (one thread at a time per object).
    void EnableHardRef(unsigned long) override;
    /// Does nothing (the interface: latches counter `channel`). No hardware is touched; no lock
    /// (one thread at a time per object).
    void Latch(unsigned long) override;
    /// Does nothing (the interface: latches every counter). No hardware is touched; no lock (one
    /// thread at a time per object).
    void LatchAll() override;
    /// Does nothing (the interface: applies the board's settings at `settings`). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Setup(void*) override;
    /// Does nothing (the interface: writes the block's status at `out`). No hardware is touched; no
    /// lock (one thread at a time per object).
    void Status(void*) override;
};

// ---- laser counter ----------------------------------------------------------------

/// A laser counter block at register level: its operations are pure (BRIX_LASERHW implements them).
class QUORIN_EXPORT LASERHW : public HWREGISTERBLOCK {
  public:
    /// A laser counter block: stores the base address, bus, map type and register count and
    /// allocates a zeroed shadow array of `count` words.
    LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~LASERHW();
    /// The laser counter's count; the board-level class implements it.
    virtual long Count() = 0;
    /// Latches counter `channel`; the board-level class implements it.
    virtual void Latch(unsigned long channel) = 0;
    /// Latches every counter; the board-level class implements it.
    virtual void LatchAll() = 0;
    /// Applies the board's settings at `settings`; the board-level class implements it.
    virtual void Setup(void* settings) = 0;
    /// Writes the block's status at `out`; the board-level class implements it.
    virtual void Status(void* out) = 0;
};

/// The board-level laser counter block: every operation does nothing.
class QUORIN_EXPORT BRIX_LASERHW : public LASERHW {
  public:
    /// A board-level laser counter block: stores the base address, bus, map type and register count
    /// and allocates a zeroed shadow array of `count` words.
    BRIX_LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_LASERHW() override;
    /// Does nothing and returns 0 (the interface: the laser counter's count). No hardware is
    /// touched; no lock (one thread at a time per object).
    long Count() override;
    /// Does nothing (the interface: latches counter `channel`). No hardware is touched; no lock
    /// (one thread at a time per object).
    void Latch(unsigned long) override;
    /// Does nothing (the interface: latches every counter). No hardware is touched; no lock (one
    /// thread at a time per object).
    void LatchAll() override;
    /// Does nothing (the interface: applies the board's settings at `settings`). No hardware is
    /// touched; no lock (one thread at a time per object).
    void Setup(void*) override;
    /// Does nothing (the interface: writes the block's status at `out`). No hardware is touched; no
    /// lock (one thread at a time per object).
    void Status(void*) override;
};

// ---- single-setting converters ------------------------------------------------------

/// A single-setting analog-to-digital converter interface: a gain and one pure conversion.
class QUORIN_EXPORT ADC {
  public:
    /// A converter with the gain `gain` (1 by default).
    explicit ADC(float gain = 1.0f) : gain_(gain) {}
    virtual ~ADC();
    /// Converts `channel` into *volts: 1 on success; an implementation's.
    virtual int Convert(unsigned long channel, float* volts) = 0;
    /// The gain given to the constructor.
    float Gain() const { return gain_; }

  private:
    float gain_;
};

/// A single-setting digital-to-analog converter interface: a channel count and four pure
/// operations.
class QUORIN_EXPORT DAC {
  public:
    /// A converter of `channelCount` channels (0 by default).
    explicit DAC(int channelCount = 0) : channels_(channelCount) {}
    virtual ~DAC();
    /// Applies the settings at `settings`: 1 on success; an implementation's.
    virtual int Setup(void* settings) = 0;
    /// Sets output `channel` to `volts`: 1 on success; an implementation's.
    virtual int Write(unsigned long channel, float volts) = 0;
    /// Writes the outputs set to the hardware: 1 on success; an implementation's.
    virtual int Update() = 0;
    /// Writes the converter's status at `out`: 1 on success; an implementation's.
    virtual int Status(void* out) = 0;
    /// The channel count given to the constructor.
    int Channels() const { return channels_; }

  private:
    int channels_;
};

/// A digital I/O interface without settings: two pure operations.
class QUORIN_EXPORT DIGITALIO {
  public:
    /// Holds nothing.
    DIGITALIO() = default;
    virtual ~DIGITALIO();
    /// The level of input `line` (0 or 1); an implementation's.
    virtual int Read(unsigned long line) = 0;
    /// Sets output `line` to `level`: 1 on success; an implementation's.
    virtual int Write(unsigned long line, int level) = 0;
};
