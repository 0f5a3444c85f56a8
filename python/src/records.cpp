// The records as numpy dtypes: one table of (name, byte offset, element
// type, count) rows per record, read by one loop. The offsets come from
// offsetof and every row's size is checked against its member at compile
// time, so the dtype mirrors the C++ record field for field (padding
// included: the itemsize is the record's size), and a numpy array of the
// dtype holds records exactly as the library writes them.
#include <cstddef>
#include <cstring>
#include <vector>

#include "binding.h"

namespace qpy {

namespace {

// Expands each X-macro row list twice, once into compile-time size checks and once into a constant
// Row table, so a row cannot reach a table unchecked. makeDtype turns a table into a numpy dtype,
// taking nested types from the shared dtypes struct. bindRecords fills that struct in dependency
// order, parts before the records that contain them, and publishes most of the results on the
// module. The accessors and stampArray dereference the same pointer, so bindRecords has to run
// before them.
enum class Kind { I32, U32, F32, I16, U16, U8, Bool, Vec2, Vec4, Short3, Gyro, Essential };

// constexpr because CHECK evaluates it inside a static_assert. The nested kinds take sizeof of the
// C++ type itself, so padding inside a nested record counts towards its size.
constexpr std::size_t sizeOf(Kind k) {
    switch (k) {
        case Kind::I32:
        case Kind::U32:
        case Kind::F32:
            return 4;
        case Kind::I16:
        case Kind::U16:
            return 2;
        case Kind::U8:
        case Kind::Bool:
            return 1;
        case Kind::Vec2:
            return sizeof(QUORIN::F_VECTOR2);
        case Kind::Vec4:
            return sizeof(QUORIN::F_VECTOR4);
        case Kind::Short3:
            return sizeof(QUORIN::SH_VECTOR3);
        case Kind::Gyro:
            return sizeof(QUORIN::GYROBLOCK);
        case Kind::Essential:
            return sizeof(QUORIN::TCKESSENTIALDATA);
    }
    // Reached only by a Kind that has no case above. No member has size 0, so a row using such a
    // kind would fail its CHECK and stop the build.
    return 0;
}

struct Row {
    // Points at the string literal that ROW makes from the member's name, so it needs no owner and
    // stays valid for the whole process.
    const char* name;
    std::size_t offset;
    Kind kind;
    int count;  // 0: a scalar; n: an array of n
};

// The stringised member name becomes the numpy field name, so renaming a C++ member in a list also
// renames the field that Python code looks up.
#define ROW(T, m, kind, count)          \
    Row {                               \
#m, offsetof(T, m), kind, count \
    }
// A count of 0 is treated as one element: callerFloats with F32 and 6 must be 4 * 6 = 24 bytes,
// fLaser with F32 and 0 must be 4. Only sizes are compared, so I32, U32 and F32 look the same here
// and the right one has to be chosen by hand.
#define CHECK(T, m, kind, count) \
    static_assert(sizeof(T::m) == sizeOf(kind) * ((count) == 0 ? 1 : (count)), #T "::" #m)

// ---- TCKESSENTIALDATA -------------------------------------------------------------
using E = QUORIN::TCKESSENTIALDATA;
// The order of rows sets the order of the dtype's field names, while the position in memory comes
// from offsetof. A member left out of the list still compiles: its bytes then lie in the dtype as
// an unnamed gap.
#define ESSENTIAL_ROWS(X)                    \
    X(E, HeartBeat, Kind::I32, 0)            \
    X(E, HeartBeatCopy, Kind::I32, 0)        \
    X(E, OpMode, Kind::I32, 0)               \
    X(E, CurPos, Kind::Vec4, 0)              \
    X(E, BasePhoto, Kind::Vec4, 0)           \
    X(E, TgPhoto, Kind::Vec4, 0)             \
    X(E, fLaser, Kind::F32, 0)               \
    X(E, BaseTilt, Kind::Vec2, 0)            \
    X(E, Tilt2, Kind::Vec2, 0)               \
    X(E, callerFloats, Kind::F32, 6)         \
    X(E, reserved1, Kind::U32, 0)            \
    X(E, MrvValue, Kind::F32, 0)             \
    X(E, sysStatus, Kind::I32, 0)            \
    X(E, StatusWord1, Kind::U16, 0)          \
    X(E, StatusWord2, Kind::U16, 0)          \
    X(E, HomePos, Kind::Vec4, 0)             \
    X(E, fLaserTubeIntensity, Kind::F32, 0)  \
    X(E, fADMTemp1, Kind::F32, 0)            \
    X(E, fADMTemp2, Kind::F32, 0)            \
    X(E, ADMLaserIntensity, Kind::F32, 0)    \
    X(E, fLaserTubeTemp, Kind::F32, 0)       \
    X(E, ADMDistance, Kind::F32, 0)          \
    X(E, ADMDistanceCopy, Kind::F32, 0)      \
    X(E, sProbeTimeStamp, Kind::U32, 0)      \
    X(E, sProbeTriggerCounter, Kind::U32, 0) \
    X(E, sR9TriggerCounter, Kind::U32, 0)    \
    X(E, Kind2Value, Kind::I32, 0)           \
    X(E, dwRoll, Kind::I32, 0)               \
    X(E, dwYaw, Kind::I32, 0)                \
    X(E, fCentroidX, Kind::F32, 0)           \
    X(E, fCentroidY, Kind::F32, 0)           \
    X(E, sIntensity, Kind::I16, 0)           \
    X(E, sLevel, Kind::I16, 0)               \
    X(E, bEncoderStatus, Kind::U8, 0)        \
    X(E, bStatus2, Kind::U8, 0)              \
    X(E, bAuxStatus, Kind::U8, 0)            \
    X(E, bPowerStatus, Kind::U8, 0)          \
    X(E, bButton, Kind::U8, 0)               \
    X(E, bPICStatus, Kind::U8, 0)            \
    X(E, DiagByte, Kind::U8, 5)              \
    X(E, DiagWord, Kind::U16, 6)             \
    X(E, camFrameCounter, Kind::U16, 0)      \
    X(E, reserved2, Kind::U16, 0)            \
    X(E, bOpticalRefSwitchOn, Kind::Bool, 0) \
    X(E, OpticTemp1, Kind::F32, 0)           \
    X(E, OpticTemp2, Kind::F32, 0)           \
    X(E, ADMFrequency, Kind::I32, 0)         \
    X(E, reserved3, Kind::U8, 16)            \
    X(E, MrvAngle, Kind::F32, 2)             \
    X(E, MrvData, Kind::U32, 3)              \
    X(E, reserved4, Kind::U16, 0)            \
    X(E, MrvStatus, Kind::U16, 0)            \
    X(E, reserved5, Kind::U8, 8)             \
    X(E, MrvWord, Kind::U16, 4)              \
    X(E, MrvExtra, Kind::U32, 0)             \
    X(E, MrvPair, Kind::U16, 2)              \
    X(E, Gyro, Kind::Gyro, 4)                \
    X(E, fYaw, Kind::F32, 0)                 \
    X(E, fRoll, Kind::F32, 0)                \
    X(E, Level, Kind::Short3, 0)             \
    X(E, ScanSyncValue, Kind::F32, 0)        \
    X(E, extraWord, Kind::U16, 0)

// ---- TCKDIAGNOSISDATA --------------------------------------------------------------
using D = QUORIN::TCKDIAGNOSISDATA;
// The last row nests a whole essential record, so Python reads record["essential"]["CurPos"]. This
// is why the essential dtype must exist before the diagnosis one is built.
#define DIAGNOSIS_ROWS(X)         \
    X(D, diagRaw, Kind::U32, 2)   \
    X(D, diag2, Kind::F32, 0)     \
    X(D, diag3, Kind::F32, 0)     \
    X(D, reserved1, Kind::U32, 6) \
    X(D, diag4, Kind::F32, 0)     \
    X(D, diag5, Kind::F32, 0)     \
    X(D, reserved2, Kind::U32, 5) \
    X(D, diag6, Kind::F32, 0)     \
    X(D, diag7, Kind::F32, 0)     \
    X(D, diag8, Kind::F32, 0)     \
    X(D, essential, Kind::Essential, 0)

// ---- LATCHEDDATA -------------------------------------------------------------------
using L = QUORIN::LATCHEDDATA;
// The last row is a single byte after 4-byte elements. Padding behind it, if there is any, has no
// row and is accounted for by the itemsize alone.
#define LATCHED_ROWS(X)             \
    X(L, callerField, Kind::I32, 0) \
    X(L, value, Kind::U32, 0)       \
    X(L, values, Kind::F32, 7)      \
    X(L, status, Kind::U8, 0)

// ---- ADM_RAWINFO (the optical reference map) ----------------------------------------
using R = QUORIN::ADM_RAWINFO;
// All nine rows are 4 bytes wide, so the size check cannot notice a float and an integer being
// swapped. Note that sample5 is an integer while the other samples are floats.
#define REFERENCE_MAP_ROWS(X)     \
    X(R, mapIndex, Kind::I32, 0)  \
    X(R, voltage, Kind::F32, 0)   \
    X(R, sample3, Kind::F32, 0)   \
    X(R, sample4, Kind::F32, 0)   \
    X(R, reserved1, Kind::U32, 0) \
    X(R, reserved2, Kind::U32, 0) \
    X(R, sample1, Kind::F32, 0)   \
    X(R, sample5, Kind::I32, 0)   \
    X(R, reserved3, Kind::U32, 0)

// ---- the parts --------------------------------------------------------------------------
using G = QUORIN::GYROBLOCK;
// The rows add up to 6 * 4 + 2 = 26 bytes. Padding after temp enters through sizeof(GYROBLOCK),
// which keeps the four elements of the essential record's Gyro array at the right distance from
// one another.
#define GYRO_ROWS(X)         \
    X(G, x, Kind::F32, 0)    \
    X(G, y, Kind::F32, 0)    \
    X(G, z, Kind::F32, 0)    \
    X(G, accX, Kind::F32, 0) \
    X(G, accY, Kind::F32, 0) \
    X(G, accZ, Kind::F32, 0) \
    X(G, temp, Kind::I16, 0)
using V4 = QUORIN::F_VECTOR4;
#define VEC4_ROWS(X) \
    X(V4, x, Kind::F32, 0) X(V4, y, Kind::F32, 0) X(V4, z, Kind::F32, 0) X(V4, w, Kind::F32, 0)
using V2 = QUORIN::F_VECTOR2;
#define VEC2_ROWS(X) X(V2, x, Kind::F32, 0) X(V2, y, Kind::F32, 0)
using S3 = QUORIN::SH_VECTOR3;
#define SHORT3_ROWS(X) X(S3, x, Kind::I16, 0) X(S3, y, Kind::I16, 0) X(S3, z, Kind::I16, 0)

// Supplies the semicolon that CHECK leaves out, so a list can be expanded directly at namespace
// scope as a run of static_asserts. They produce no code.
#define CHECK_ROW(T, m, kind, count) CHECK(T, m, kind, count);
ESSENTIAL_ROWS(CHECK_ROW)
DIAGNOSIS_ROWS(CHECK_ROW)
LATCHED_ROWS(CHECK_ROW)
REFERENCE_MAP_ROWS(CHECK_ROW)
GYRO_ROWS(CHECK_ROW)
VEC4_ROWS(CHECK_ROW)
VEC2_ROWS(CHECK_ROW)
SHORT3_ROWS(CHECK_ROW)

#define TABLE_ROW(T, m, kind, count) ROW(T, m, kind, count),
const Row kEssential[] = {ESSENTIAL_ROWS(TABLE_ROW)};
// TABLE_ROW leaves a comma after the last row, which a braced initialiser allows. The array's
// length is deduced here and deduced again by makeDtype, so adding a row needs no count to be
// updated.
const Row kDiagnosis[] = {DIAGNOSIS_ROWS(TABLE_ROW)};
const Row kLatched[] = {LATCHED_ROWS(TABLE_ROW)};
const Row kReferenceMap[] = {REFERENCE_MAP_ROWS(TABLE_ROW)};
const Row kGyro[] = {GYRO_ROWS(TABLE_ROW)};
const Row kVec4[] = {VEC4_ROWS(TABLE_ROW)};
const Row kVec2[] = {VEC2_ROWS(TABLE_ROW)};
const Row kShort3[] = {SHORT3_ROWS(TABLE_ROW)};

// The dtypes, made once at import and kept for the life of the process.
struct Dtypes {
    // Each member is an empty handle until bindRecords assigns it. A table that nests a type not
    // yet built would put that empty handle into its format list.
    py::object vec2, vec4, short3, gyro, essential, diagnosis, latched, referenceMap, stamp;
};
// Null until bindRecords runs. It is a plain pointer, never deleted: a static object's destructor
// would drop Python references at process exit, when the interpreter may already be gone.
Dtypes* dtypes = nullptr;

// Builds the dictionary form of numpy.dtype: parallel lists of names, formats and offsets, plus
// the itemsize. Explicit offsets make numpy use the C++ layout instead of computing its own. An
// error raised by numpy passes through to the caller as a Python exception.
template <std::size_t N>
py::object makeDtype(py::module_& np, const Row (&rows)[N], std::size_t itemsize) {
    py::list names, formats, offsets;
    for (const Row& r : rows) {
        py::object base;
        switch (r.kind) {
            case Kind::I32:
                // The "<" fixes little-endian order, which is how the C++ members lie in memory on
                // a little-endian host. The one-byte kinds below need no order mark.
                base = py::str("<i4");
                break;
            case Kind::U32:
                base = py::str("<u4");
                break;
            case Kind::F32:
                base = py::str("<f4");
                break;
            case Kind::I16:
                base = py::str("<i2");
                break;
            case Kind::U16:
                base = py::str("<u2");
                break;
            case Kind::U8:
                base = py::str("u1");
                break;
            case Kind::Bool:
                base = py::str("?");
                break;
            case Kind::Vec2:
                // Nested kinds reuse the dtype object already built, so the part must have been
                // assigned before this table is processed.
                base = dtypes->vec2;
                break;
            case Kind::Vec4:
                base = dtypes->vec4;
                break;
            case Kind::Short3:
                base = dtypes->short3;
                break;
            case Kind::Gyro:
                base = dtypes->gyro;
                break;
            case Kind::Essential:
                base = dtypes->essential;
                break;
        }
        names.append(r.name);
        // A count above 0 makes a sub-array: DiagByte becomes ("u1", 5), so an array of 10 records
        // gives a field of shape (10, 5). A scalar such as bButton gives shape (10,).
        formats.append(r.count == 0 ? base : py::make_tuple(base, r.count));
        offsets.append(r.offset);
    }
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    // Set explicitly so that padding at the end of the record is part of the stride. Without it
    // numpy would end the item at its last field, and elements after the first could be read from
    // the wrong place.
    layout["itemsize"] = itemsize;
    // With align, numpy marks the dtype as an aligned struct and raises ValueError if an offset
    // does not suit its field's alignment, so a layout that breaks this fails at import and not
    // later on.
    return np.attr("dtype")(layout, py::arg("align") = true);
}

}  // namespace

py::dtype essentialDtype() {
    // Borrowing adds a reference for the caller and leaves the shared one in place. There is no
    // type check, which holds because the object came from numpy.dtype.
    return py::reinterpret_borrow<py::dtype>(dtypes->essential);
}
py::dtype diagnosisDtype() {
    return py::reinterpret_borrow<py::dtype>(dtypes->diagnosis);
}
py::dtype latchedDtype() {
    return py::reinterpret_borrow<py::dtype>(dtypes->latched);
}
py::dtype referenceMapDtype() {
    return py::reinterpret_borrow<py::dtype>(dtypes->referenceMap);
}

py::dtype stampDtype() {
    return py::reinterpret_borrow<py::dtype>(dtypes->stamp);
}

py::array stampArray(const std::vector<QUORIN::RTDATASTAMP>& stamps) {
    // Allocates numpy's own memory for one element per stamp; an empty vector gives an array of
    // shape (0,).
    py::array a(stampDtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(stamps.size())});
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    // Otherwise the stamps are copied as raw bytes, 3 stamps being 48, and this relies on the
    // layout asserted in bindRecords. The array does not depend on the vector afterwards.
    if (!stamps.empty())
        std::memcpy(a.mutable_data(), stamps.data(), stamps.size() * sizeof stamps[0]);
    return a;
}

void bindRecords(py::module_& m) {
    py::module_ np = py::module_::import("numpy");
    dtypes = new Dtypes();  // lives as long as the process (dtypes outlive modules)
    // These four parts have only scalar rows and can be built in any order among themselves, but
    // they must all precede the essential record, which nests every one of them.
    dtypes->vec2 = makeDtype(np, kVec2, sizeof(QUORIN::F_VECTOR2));
    dtypes->vec4 = makeDtype(np, kVec4, sizeof(QUORIN::F_VECTOR4));
    dtypes->short3 = makeDtype(np, kShort3, sizeof(QUORIN::SH_VECTOR3));
    dtypes->gyro = makeDtype(np, kGyro, sizeof(QUORIN::GYROBLOCK));
    dtypes->essential = makeDtype(np, kEssential, sizeof(QUORIN::TCKESSENTIALDATA));
    // Must follow the essential dtype, which its last row nests.
    dtypes->diagnosis = makeDtype(np, kDiagnosis, sizeof(QUORIN::TCKDIAGNOSISDATA));
    dtypes->latched = makeDtype(np, kLatched, sizeof(QUORIN::LATCHEDDATA));
    dtypes->referenceMap = makeDtype(np, kReferenceMap, sizeof(QUORIN::ADM_RAWINFO));
    // The arrival stamps beside the records (RTDATASTAMP: two 64-bit
    // integers, nothing between them).
    static_assert(sizeof(QUORIN::RTDATASTAMP) == 16 && offsetof(QUORIN::RTDATASTAMP, wallNs) == 0 &&
                  offsetof(QUORIN::RTDATASTAMP, monotonicNs) == 8);
    // The list form of numpy.dtype packs fields without gaps, giving offsets 0 and 8 and an
    // itemsize of 16, the same numbers that the assertion above demands of the C++ struct.
    py::list stampFields;
    stampFields.append(py::make_tuple("wall_ns", "<i8"));
    stampFields.append(py::make_tuple("monotonic_ns", "<i8"));
    dtypes->stamp = np.attr("dtype")(stampFields);
    // The module attributes hold references of their own, so deleting one from Python leaves the
    // shared dtype intact. The three-short vector is not published by name, but can be reached as
    // ESSENTIAL_DTYPE["Level"].
    m.attr("STAMP_DTYPE") = dtypes->stamp;
    m.attr("ESSENTIAL_DTYPE") = dtypes->essential;
    m.attr("DIAGNOSIS_DTYPE") = dtypes->diagnosis;
    m.attr("LATCHED_DTYPE") = dtypes->latched;
    m.attr("REFERENCE_MAP_DTYPE") = dtypes->referenceMap;
    m.attr("VECTOR4_DTYPE") = dtypes->vec4;
    m.attr("VECTOR2_DTYPE") = dtypes->vec2;
    m.attr("GYRO_DTYPE") = dtypes->gyro;
}

}  // namespace qpy
