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
    /// Makes the object from the values given.
    HWREGISTERBLOCK(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ///@{
    /// A copy has the same settings and its own array with the same contents.
    HWREGISTERBLOCK(const HWREGISTERBLOCK& o);
    HWREGISTERBLOCK& operator=(const HWREGISTERBLOCK& o);
    ///@}

    /// An operation of the register object (see the note of this file).
    std::uint32_t BaseAddress() const { return baseAddress; }
    /// An operation of the register object (see the note of this file).
    BUSTYPE BusType() const { return busType; }
    /// An operation of the register object (see the note of this file).
    MAPTYPE MapType() const { return mapType; }
    /// An operation of the register object (see the note of this file).
    std::uint32_t RegisterCount() const { return registerCount; }
    /// An operation of the register object (see the note of this file).
    const std::uint32_t* Shadow() const { return shadow; }

    /// The register object's `baseAddress` (see the note of this file).
    std::uint32_t baseAddress = 0;
    /// The register object's `busType` (see the note of this file).
    BUSTYPE busType = BUS_NONE;
    /// The register object's `mapType` (see the note of this file).
    MAPTYPE mapType = MAP_NONE;
    /// The register object's `registerCount` (see the note of this file).
    std::uint32_t registerCount = 0;
    /// The register object's `shadow` (see the note of this file).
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

/// Hardware register object ADCHW (see the note of this file): its operations as this file lists
/// them.
class QUORIN_EXPORT ADCHW : public HWREGISTERBLOCK {
  public:
    /// Makes the object from the values given.
    ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~ADCHW();
    /// An operation of the register object (see the note of this file).
    virtual int Volt(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Setup(void* settings) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void StartConversion(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void StartConversionAll() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Setup(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    /// An operation of the register object (see the note of this file).
    virtual void Status(void* out) = 0;
};

/// Hardware register object BRIX_ADCHW (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT BRIX_ADCHW : public ADCHW {
  public:
    ///@{
    /// The two trailing values are not used.
    BRIX_ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count, long = 0,
               long = 0);
    ~BRIX_ADCHW() override;
    int Volt(unsigned long) override;  //!< Does nothing here: 0.
    void Setup(void*) override;
    void StartConversion(unsigned long) override;
    void StartConversionAll() override;
    using ADCHW::Setup;
    void Status(void*) override;
    ///@}
};

// ---- digital-to-analog converter --------------------------------------------

/// Hardware register object DACHW (see the note of this file): its operations as this file lists
/// them.
class QUORIN_EXPORT DACHW : public HWREGISTERBLOCK {
  public:
    /// Makes the object from the values given.
    DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~DACHW();
    /// An operation of the register object (see the note of this file).
    virtual void Setup(void* settings) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Status(void* out) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Update(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void UpdateAll() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void null() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void volt_out(unsigned long channel, long const& value) = 0;
};

/// Hardware register object BRIX_DACHW (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT BRIX_DACHW : public DACHW {
  public:
    /// Makes the object from the values given.
    BRIX_DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_DACHW() override;
    /// An operation of the register object (see the note of this file).
    void Setup(void*) override;
    /// An operation of the register object (see the note of this file).
    void Status(void*) override;
    /// An operation of the register object (see the note of this file).
    void Update(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void UpdateAll() override;
    /// An operation of the register object (see the note of this file).
    void null() override;
    /// An operation of the register object (see the note of this file).
    void volt_out(unsigned long, long const&) override;
};

// ---- digital I/O ---------------------------------------------------------------

/// Hardware register object DIGITALIOHW (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT DIGITALIOHW : public HWREGISTERBLOCK {
  public:
    /// Makes the object from the values given.
    DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~DIGITALIOHW();
    /// An operation of the register object (see the note of this file).
    virtual int Read(unsigned long line) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Clear(unsigned long line) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Set(unsigned long line) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Setup(void* settings) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Status(void* out) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Update() = 0;
};

/// Hardware register object BRIX_DIGITALIOHW (see the note of this file): its operations as this
/// file lists them.
class QUORIN_EXPORT BRIX_DIGITALIOHW : public DIGITALIOHW {
  public:
    /// Makes the object from the values given.
    BRIX_DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_DIGITALIOHW() override;
    int Read(unsigned long) override;  //!< Does nothing here: 0.
    /// An operation of the register object (see the note of this file).
    void Clear(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void Set(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void Setup(void*) override;
    /// An operation of the register object (see the note of this file).
    void Status(void*) override;
    /// An operation of the register object (see the note of this file).
    void Update() override;
};

// ---- encoder counters -----------------------------------------------------------

/// Hardware register object ENCODERHW (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT ENCODERHW : public HWREGISTERBLOCK {
  public:
    /// Makes the object from the values given.
    ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~ENCODERHW();
    /// An operation of the register object (see the note of this file).
    virtual long Reading(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Clear(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void ClearAll() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void DisableHardRef(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void EnableHardRef(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Latch(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void LatchAll() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Setup(void* settings) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Status(void* out) = 0;
};

/// Hardware register object BRIX_ENCODERHW (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT BRIX_ENCODERHW : public ENCODERHW {
  public:
    /// Makes the object from the values given.
    BRIX_ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_ENCODERHW() override;
    long Reading(unsigned long) override;  //!< Does nothing here: 0.
    /// An operation of the register object (see the note of this file).
    void Clear(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void ClearAll() override;
    /// An operation of the register object (see the note of this file).
    void DisableHardRef(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void EnableHardRef(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void Latch(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void LatchAll() override;
    /// An operation of the register object (see the note of this file).
    void Setup(void*) override;
    /// An operation of the register object (see the note of this file).
    void Status(void*) override;
};

// ---- laser counter ----------------------------------------------------------------

/// Hardware register object LASERHW (see the note of this file): its operations as this file lists
/// them.
class QUORIN_EXPORT LASERHW : public HWREGISTERBLOCK {
  public:
    /// Makes the object from the values given.
    LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~LASERHW();
    /// An operation of the register object (see the note of this file).
    virtual long Count() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Latch(unsigned long channel) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void LatchAll() = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Setup(void* settings) = 0;
    /// An operation of the register object (see the note of this file).
    virtual void Status(void* out) = 0;
};

/// Hardware register object BRIX_LASERHW (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT BRIX_LASERHW : public LASERHW {
  public:
    /// Makes the object from the values given.
    BRIX_LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_LASERHW() override;
    long Count() override;  //!< Does nothing here: 0.
    /// An operation of the register object (see the note of this file).
    void Latch(unsigned long) override;
    /// An operation of the register object (see the note of this file).
    void LatchAll() override;
    /// An operation of the register object (see the note of this file).
    void Setup(void*) override;
    /// An operation of the register object (see the note of this file).
    void Status(void*) override;
};

// ---- single-setting converters ------------------------------------------------------

/// Hardware register object ADC (see the note of this file): its operations as this file lists
/// them.
class QUORIN_EXPORT ADC {
  public:
    /// Makes the object from the values given.
    explicit ADC(float gain = 1.0f) : gain_(gain) {}
    virtual ~ADC();
    ///@{
    /// Converts one channel to volts; 1 on success.
    virtual int Convert(unsigned long channel, float* volts) = 0;
    float Gain() const { return gain_; }
    ///@}

  private:
    float gain_;
};

/// Hardware register object DAC (see the note of this file): its operations as this file lists
/// them.
class QUORIN_EXPORT DAC {
  public:
    /// Makes the object from the values given.
    explicit DAC(int channelCount = 0) : channels_(channelCount) {}
    virtual ~DAC();
    /// An operation of the register object (see the note of this file).
    virtual int Setup(void* settings) = 0;
    /// An operation of the register object (see the note of this file).
    virtual int Write(unsigned long channel, float volts) = 0;
    /// An operation of the register object (see the note of this file).
    virtual int Update() = 0;
    /// An operation of the register object (see the note of this file).
    virtual int Status(void* out) = 0;
    /// An operation of the register object (see the note of this file).
    int Channels() const { return channels_; }

  private:
    int channels_;
};

/// Hardware register object DIGITALIO (see the note of this file): its operations as this file
/// lists them.
class QUORIN_EXPORT DIGITALIO {
  public:
    DIGITALIO() = default;
    virtual ~DIGITALIO();
    /// An operation of the register object (see the note of this file).
    virtual int Read(unsigned long line) = 0;
    /// An operation of the register object (see the note of this file).
    virtual int Write(unsigned long line, int level) = 0;
};
