// The one form of every data layout: a table of fields, read by one loop.
//
// A data or accessory message is a byte string of little-endian fields at
// fixed payload byte offsets (codec/reader.h). Each layout is a
// constant table of Field rows - payload byte offset, wire type, conversion,
// record member - and decodeFields() walks a table once, reading each field
// through the byte reader, converting it and storing it into the member. A
// byte that feeds two members is two rows. What a message does besides
// filling fields (a tail taken only above an intensity, averaging, the camera
// frame offset, duplicate triggers) is short code around the tables, in the
// decoders.
//
// Rows are written with QSTREAM_FIELD(Record, offset, Wire, Conv, member) and
// a table is a std::array of rows (join() puts shared blocks together); the
// member may be nested (`Gyro[2].accX`). The member's
// type decides how the converted value is stored: an integer wire value into
// a float member is converted without scaling (the "i16 -> float" of the
// layouts), into an integer member it is widened or narrowed as C++ converts.
// validFields() rejects, at compile time, rows that could only be a mistake
// (a float into an integer member, a conversion on the wrong wire type, a
// member that the wire value cannot reach).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "codec/reader.h"

namespace qstream {

// How the field travels.
// Unset marks a row nobody wrote (a table declared longer than its rows),
// which validFields() rejects.
enum class Wire : std::uint8_t { Unset, U8, U16, I16, U32, I32, F32 };

// What is done to the value between the wire and the member. Each conversion
// other than None is one named function below.
enum class Conv : std::uint8_t {
    None,      // as it is (integers widened or narrowed, into a float unscaled)
    Shr1,      // a status byte shifted right by one bit
    NonZero,   // a 32-bit switch word: true when not 0
    GyroRate,  // gyroscope: signed 16-bit / 131, degrees per second
    Accel,     // accelerometer: signed 16-bit x 2^-14, g
    AngleDeg,  // signed 32-bit angle, 2^26 counts a turn, degrees
};

// The member's type, as the store needs it.
enum class Dest : std::uint8_t { I32, U32, F32, I16, U16, U8, Bool };

template <class T>
constexpr Dest destOf() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, float>)
        return Dest::F32;
    else if constexpr (std::is_same_v<U, bool>)
        return Dest::Bool;
    else if constexpr (std::is_same_v<U, std::int32_t>)
        return Dest::I32;
    else if constexpr (std::is_same_v<U, std::uint32_t>)
        return Dest::U32;
    else if constexpr (std::is_same_v<U, std::int16_t>)
        return Dest::I16;
    else if constexpr (std::is_same_v<U, std::uint16_t>)
        return Dest::U16;
    else if constexpr (std::is_same_v<U, std::uint8_t>)
        return Dest::U8;
    else
        static_assert(sizeof(U) == 0, "a record member of a type no layout stores");
}

struct Field {
    std::uint16_t off = 0;  // payload byte offset
    Wire wire = Wire::Unset;
    Conv conv = Conv::None;
    Dest dest = Dest::U8;
    std::uint16_t member = 0;  // byte offset of the member in the record
};

#define QSTREAM_FIELD(Rec, off, wire, conv, member)                                    \
    ::qstream::Field {                                                                 \
        static_cast<std::uint16_t>(off), ::qstream::Wire::wire, ::qstream::Conv::conv, \
            ::qstream::destOf<decltype(std::declval<Rec&>().member)>(),                \
            static_cast<std::uint16_t>(offsetof(Rec, member))                          \
    }

// ---- the conversions ------------------------------------------------------------

// Gyroscope rate: the signed value as a double divided by 131, rounded to float.
inline float gyroRate(std::int16_t raw) {
    return static_cast<float>(static_cast<double>(raw) / 131.0);
}
// Acceleration: the signed value as a double times 1/16384, rounded to float.
inline float acceleration(std::int16_t raw) {
    return static_cast<float>(static_cast<double>(raw) * 6.103515625e-05);
}
// Angle in degrees: the signed 32-bit count to float, then as a double times
// 360 and 2^-26, rounded to float (a full turn is 2^26 counts).
inline float angleDegrees(std::int32_t raw) {
    const double counts = static_cast<double>(static_cast<float>(raw));
    return static_cast<float>(counts * 360.0 * 1.4901161193847656e-08);
}
inline std::uint8_t statusShifted(std::uint8_t raw) {
    return static_cast<std::uint8_t>(raw >> 1);
}
inline bool switchOn(std::uint32_t raw) {
    return raw != 0;
}

// ---- the loop -------------------------------------------------------------------

// Reads every row of `fields` from `p` into the record at `rec` (the record
// type the rows were written for), in table order, so a later row of the same
// member wins. Fields beyond the view read as 0.
void decodeFields(const qwire::ByteReader& p, std::span<const Field> fields, void* rec);

template <class Rec>
void decodeFields(const qwire::ByteReader& p, std::span<const Field> fields, Rec& rec) {
    static_assert(std::is_trivially_copyable_v<Rec> && std::is_standard_layout_v<Rec>);
    decodeFields(p, fields, static_cast<void*>(&rec));
}

// A table made of pieces, in order (a layout that shares a block with others).
template <std::size_t... N>
constexpr std::array<Field, (N + ...)> join(const std::array<Field, N>&... parts) {
    std::array<Field, (N + ...)> out{};
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(i)), i += N),
     ...);
    return out;
}

// Compile-time check of a table's rows (see the top of this file).
constexpr bool validField(const Field& f) {
    if (f.wire == Wire::Unset) return false;
    const bool intWire = f.wire != Wire::F32;
    switch (f.conv) {
        case Conv::None:
            return intWire || f.dest == Dest::F32;
        case Conv::Shr1:
            return f.wire == Wire::U8 && f.dest != Dest::F32 && f.dest != Dest::Bool;
        case Conv::NonZero:
            return intWire && f.dest == Dest::Bool;
        case Conv::GyroRate:
        case Conv::Accel:
            return f.wire == Wire::I16 && f.dest == Dest::F32;
        case Conv::AngleDeg:
            return f.wire == Wire::I32 && f.dest == Dest::F32;
    }
    return false;
}
template <std::size_t N>
constexpr bool validFields(const std::array<Field, N>& fields) {
    for (const Field& f : fields) {
        if (!validField(f)) return false;
    }
    return true;
}

// One past the last payload byte a table reads.
constexpr std::size_t wireSize(Wire w) {
    switch (w) {
        case Wire::U8:
            return 1;
        case Wire::U16:
        case Wire::I16:
            return 2;
        default:
            return 4;
    }
}
template <std::size_t N>
constexpr std::size_t bytesRead(const std::array<Field, N>& fields) {
    std::size_t end = 0;
    for (const Field& f : fields) {
        const std::size_t e = f.off + wireSize(f.wire);
        if (e > end) end = e;
    }
    return end;
}

}  // namespace qstream
