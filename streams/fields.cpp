/*
 * Fills record members from a payload by walking a table of Field rows. For each row readValue
 * fetches the wire value and converts it, then decodeFields casts the result to the member's type
 * and put writes it at the row's byte offset. No state is kept between rows, and members without a
 * row stay untouched.
 */
#include "streams/fields.h"

#include <cstring>

namespace qstream {

namespace {

// A wire value after its conversion: an integer or a float.
struct Value {
    // Tells which of i and f holds the value; the 64-bit i takes U32 and I32 alike without loss.
    bool isFloat;
    std::int64_t i;
    float f;
};

Value readValue(const qwire::ByteReader& p, const Field& fd) {
    Value v{false, 0, 0.0f};
    switch (fd.wire) {
        case Wire::Unset:
            break;
        case Wire::U8:
            v.i = p.u8(fd.off);
            break;
        case Wire::U16:
            v.i = p.u16(fd.off);
            break;
        case Wire::I16:
            v.i = p.i16(fd.off);
            break;
        case Wire::U32:
            v.i = p.u32(fd.off);
            break;
        case Wire::I32:
            v.i = p.i32(fd.off);
            break;
        case Wire::F32:
            v.isFloat = true;
            v.f = p.f32(fd.off);
            break;
    }
    // Runs after the wire switch because the conversions work on v.i. A raw 262 becomes 2.0 under
    // GyroRate, and 16384 becomes 1.0 under Accel.
    switch (fd.conv) {
        case Conv::None:
            break;
        case Conv::Shr1:
            v.i = statusShifted(static_cast<std::uint8_t>(v.i));
            break;
        case Conv::NonZero:
            v.i = switchOn(static_cast<std::uint32_t>(v.i)) ? 1 : 0;
            break;
        case Conv::GyroRate:
            v.isFloat = true;
            v.f = gyroRate(static_cast<std::int16_t>(v.i));
            break;
        case Conv::Accel:
            v.isFloat = true;
            v.f = acceleration(static_cast<std::int16_t>(v.i));
            break;
        case Conv::AngleDeg:
            v.isFloat = true;
            v.f = angleDegrees(static_cast<std::int32_t>(v.i));
            break;
    }
    return v;
}

// Writes sizeof(T) bytes, so T must be exactly the member's type; a wider one would spill into the
// bytes behind it.
template <class T>
void put(void* rec, std::uint16_t member, T value) {
    std::memcpy(static_cast<unsigned char*>(rec) + member, &value, sizeof value);
}

}  // namespace

void decodeFields(const qwire::ByteReader& p, std::span<const Field> fields, void* rec) {
    for (const Field& fd : fields) {
        const Value v = readValue(p, fd);
        switch (fd.dest) {
            case Dest::F32:
                // An unconverted integer keeps its number here: an I16 of -5 is stored as -5.0.
                put(rec, fd.member, v.isFloat ? v.f : static_cast<float>(v.i));
                break;
            case Dest::I32:
                put(rec, fd.member, static_cast<std::int32_t>(v.i));
                break;
            case Dest::U32:
                put(rec, fd.member, static_cast<std::uint32_t>(v.i));
                break;
            case Dest::I16:
                put(rec, fd.member, static_cast<std::int16_t>(v.i));
                break;
            case Dest::U16:
                put(rec, fd.member, static_cast<std::uint16_t>(v.i));
                break;
            case Dest::U8:
                put(rec, fd.member, static_cast<std::uint8_t>(v.i));
                break;
            case Dest::Bool:
                put(rec, fd.member, v.i != 0);
                break;
        }
    }
}

}  // namespace qstream
