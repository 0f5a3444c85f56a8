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

enum BUSTYPE : std::int32_t {
    BUS_NONE = 0,
    BUS_ISA = 1,
    BUS_PCI = 2,
    BUS_VME = 3,
};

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
    HWREGISTERBLOCK(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ///@{
    /// A copy has the same settings and its own array with the same contents.
    HWREGISTERBLOCK(const HWREGISTERBLOCK& o);
    HWREGISTERBLOCK& operator=(const HWREGISTERBLOCK& o);
    ///@}

    std::uint32_t BaseAddress() const { return baseAddress; }
    BUSTYPE BusType() const { return busType; }
    MAPTYPE MapType() const { return mapType; }
    std::uint32_t RegisterCount() const { return registerCount; }
    const std::uint32_t* Shadow() const { return shadow; }

    std::uint32_t baseAddress = 0;
    BUSTYPE busType = BUS_NONE;
    MAPTYPE mapType = MAP_NONE;
    std::uint32_t registerCount = 0;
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

class QUORIN_EXPORT ADCHW : public HWREGISTERBLOCK {
  public:
    ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~ADCHW();
    virtual int Volt(unsigned long channel) = 0;
    virtual void Setup(void* settings) = 0;
    virtual void StartConversion(unsigned long channel) = 0;
    virtual void StartConversionAll() = 0;
    virtual void Setup(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual void Status(void* out) = 0;
};

class QUORIN_EXPORT BRIX_ADCHW : public ADCHW {
  public:
    ///@{
    /// The two trailing values are not used.
    BRIX_ADCHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count, long = 0,
               long = 0);
    ~BRIX_ADCHW() override;
    int Volt(unsigned long) override;  //!< 0
    void Setup(void*) override;
    void StartConversion(unsigned long) override;
    void StartConversionAll() override;
    using ADCHW::Setup;
    void Status(void*) override;
    ///@}
};

// ---- digital-to-analog converter --------------------------------------------

class QUORIN_EXPORT DACHW : public HWREGISTERBLOCK {
  public:
    DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~DACHW();
    virtual void Setup(void* settings) = 0;
    virtual void Status(void* out) = 0;
    virtual void Update(unsigned long channel) = 0;
    virtual void UpdateAll() = 0;
    virtual void null() = 0;
    virtual void volt_out(unsigned long channel, long const& value) = 0;
};

class QUORIN_EXPORT BRIX_DACHW : public DACHW {
  public:
    BRIX_DACHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_DACHW() override;
    void Setup(void*) override;
    void Status(void*) override;
    void Update(unsigned long) override;
    void UpdateAll() override;
    void null() override;
    void volt_out(unsigned long, long const&) override;
};

// ---- digital I/O ---------------------------------------------------------------

class QUORIN_EXPORT DIGITALIOHW : public HWREGISTERBLOCK {
  public:
    DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~DIGITALIOHW();
    virtual int Read(unsigned long line) = 0;
    virtual void Clear(unsigned long line) = 0;
    virtual void Set(unsigned long line) = 0;
    virtual void Setup(void* settings) = 0;
    virtual void Status(void* out) = 0;
    virtual void Update() = 0;
};

class QUORIN_EXPORT BRIX_DIGITALIOHW : public DIGITALIOHW {
  public:
    BRIX_DIGITALIOHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_DIGITALIOHW() override;
    int Read(unsigned long) override;  //!< 0
    void Clear(unsigned long) override;
    void Set(unsigned long) override;
    void Setup(void*) override;
    void Status(void*) override;
    void Update() override;
};

// ---- encoder counters -----------------------------------------------------------

class QUORIN_EXPORT ENCODERHW : public HWREGISTERBLOCK {
  public:
    ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~ENCODERHW();
    virtual long Reading(unsigned long channel) = 0;
    virtual void Clear(unsigned long channel) = 0;
    virtual void ClearAll() = 0;
    virtual void DisableHardRef(unsigned long channel) = 0;
    virtual void EnableHardRef(unsigned long channel) = 0;
    virtual void Latch(unsigned long channel) = 0;
    virtual void LatchAll() = 0;
    virtual void Setup(void* settings) = 0;
    virtual void Status(void* out) = 0;
};

class QUORIN_EXPORT BRIX_ENCODERHW : public ENCODERHW {
  public:
    BRIX_ENCODERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_ENCODERHW() override;
    long Reading(unsigned long) override;  //!< 0
    void Clear(unsigned long) override;
    void ClearAll() override;
    void DisableHardRef(unsigned long) override;
    void EnableHardRef(unsigned long) override;
    void Latch(unsigned long) override;
    void LatchAll() override;
    void Setup(void*) override;
    void Status(void*) override;
};

// ---- laser counter ----------------------------------------------------------------

class QUORIN_EXPORT LASERHW : public HWREGISTERBLOCK {
  public:
    LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    virtual ~LASERHW();
    virtual long Count() = 0;
    virtual void Latch(unsigned long channel) = 0;
    virtual void LatchAll() = 0;
    virtual void Setup(void* settings) = 0;
    virtual void Status(void* out) = 0;
};

class QUORIN_EXPORT BRIX_LASERHW : public LASERHW {
  public:
    BRIX_LASERHW(unsigned long base, BUSTYPE bus, MAPTYPE map, unsigned long count);
    ~BRIX_LASERHW() override;
    long Count() override;  //!< 0
    void Latch(unsigned long) override;
    void LatchAll() override;
    void Setup(void*) override;
    void Status(void*) override;
};

// ---- single-setting converters ------------------------------------------------------

class QUORIN_EXPORT ADC {
  public:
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

class QUORIN_EXPORT DAC {
  public:
    explicit DAC(int channelCount = 0) : channels_(channelCount) {}
    virtual ~DAC();
    virtual int Setup(void* settings) = 0;
    virtual int Write(unsigned long channel, float volts) = 0;
    virtual int Update() = 0;
    virtual int Status(void* out) = 0;
    int Channels() const { return channels_; }

  private:
    int channels_;
};

class QUORIN_EXPORT DIGITALIO {
  public:
    DIGITALIO() = default;
    virtual ~DIGITALIO();
    virtual int Read(unsigned long line) = 0;
    virtual int Write(unsigned long line, int level) = 0;
};
