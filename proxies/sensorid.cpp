// 0x99 sensor identity: SENSORID (members only) and S_SENSORID. The seven
// identity values share one shape (a query, a value message, a set request),
// so the proxy's operations are rows of one table.
#include "proxies/machinery.h"

namespace {
using qmsg::Out;
using qproxy::RequestSub;

// Keeps a sensor's identity values and maps every get and set of the proxy onto one table of
// request codes. The public S_SENSORID methods only choose a Field; QueryField and SetField take
// the code from kCodes, and FieldRef finds the member behind the field. Setting a value only sends
// it, while DeliverField stores what the tracker reports, and a query copies from there. The plain
// SENSORID reads and writes the members directly, without lock or request. Each row holds the two
// codes of one field.
struct FieldCodes {
    std::uint8_t query;  // request without payload, answered by the value message
    std::uint8_t set;    // set request; also the sub-code of the value message
};
// Both parameters have the same type, so the compiler does not notice a swapped pair: the query
// comes first, the set request second. Being constexpr, it lets the whole table be built at
// compile time.
constexpr FieldCodes codes(Out query, Out set) {
    return FieldCodes{RequestSub<S_SENSORID>(query), RequestSub<S_SENSORID>(set)};
}
// Indexed by SENSORID::Field. The target serial number's value message (0x10)
// has the query's sub-code; its set request is 0x11.
constexpr FieldCodes kCodes[SENSORID::kFieldCount] = {
    codes(Out::ManufacturersIdQuery, Out::ManufacturersIdSet),
    codes(Out::ModelNumberQuery, Out::ModelNumberSet),
    codes(Out::MajorRevisionQuery, Out::MajorRevisionSet),
    codes(Out::MinorRevisionQuery, Out::MinorRevisionSet),
    codes(Out::SerialNumberQuery, Out::SerialNumberSet),
    codes(Out::RemoteIdQuery, Out::RemoteIdSet),
    codes(Out::TgSerialNumberQuery, Out::TgSerialNumberSet),
};
}  // namespace

using qproxy::Put;
using qproxy::UIntWord;

// ---- SENSORID -------------------------------------------------------------------

SENSORID::~SENSORID() = default;
void SENSORID::ObjectID(OBJECT_VERSIONINFO*) {}

// Returning a reference lets one switch serve both directions: QueryField reads through it and
// DeliverField writes through it. It takes no lock itself, so the proxy calls it only from inside
// its Query and Deliver lambdas.
std::uint32_t& SENSORID::FieldRef(Field f) {
    switch (f) {
        case kManufacturer:
            return manufacturersId;
        case kModel:
            return modelNumber;
        case kMajorRevision:
            return majorRevision;
        case kMinorRevision:
            return minorRevision;
        case kSerial:
            return serialNumber;
        case kRemote:
            return remoteId;
        case kTargetSerial:
        case kFieldCount:
            break;
    }
    // The target serial number is also the fallback for kFieldCount and for a value outside the
    // enumeration, so the function returns a valid reference on every path.
    return tgSerialNumber;
}

int SENSORID::GetManufacturersId(unsigned long* out) {
    Put(out, manufacturersId);
    return 1;
}
int SENSORID::GetModelNumber(unsigned long* out) {
    Put(out, modelNumber);
    return 1;
}
int SENSORID::GetMajorRevision(unsigned long* out) {
    Put(out, majorRevision);
    return 1;
}
int SENSORID::GetMinorRevision(unsigned long* out) {
    Put(out, minorRevision);
    return 1;
}
int SENSORID::GetSerialNumber(unsigned long* out) {
    Put(out, serialNumber);
    return 1;
}
int SENSORID::GetRemoteID(unsigned long* out) {
    Put(out, remoteId);
    return 1;
}
// The plain identity record reports no target serial number: 0, whatever
// SetTgSerialNumber stored (the stored value stays in tgSerialNumber; the
// proxy's query reports the tracker's).
int SENSORID::GetTgSerialNumber(unsigned long* out) {
    Put(out, 0u);
    return 1;
}
int SENSORID::SetManufacturersId(unsigned long v) {
    // The parameter is an unsigned long, whose width depends on the platform, while the member is
    // a 32-bit word; UIntWord makes that conversion explicit, here and in the setters below.
    manufacturersId = UIntWord(v);
    return 1;
}
int SENSORID::SetModelNumber(unsigned long v) {
    modelNumber = UIntWord(v);
    return 1;
}
int SENSORID::SetMajorRevision(unsigned long v) {
    majorRevision = UIntWord(v);
    return 1;
}
int SENSORID::SetMinorRevision(unsigned long v) {
    minorRevision = UIntWord(v);
    return 1;
}
int SENSORID::SetSerialNumber(unsigned long v) {
    serialNumber = UIntWord(v);
    return 1;
}
int SENSORID::SetRemoteID(unsigned long v) {
    remoteId = UIntWord(v);
    return 1;
}
int SENSORID::SetTgSerialNumber(unsigned long v) {
    tgSerialNumber = UIntWord(v);
    return 1;
}
int SENSORID::ParamReceiptAckldg() {
    return 1;
}

// ---- S_SENSORID -----------------------------------------------------------------

S_SENSORID::S_SENSORID() : S_SENSORID(nullptr, 0) {}
S_SENSORID::S_SENSORID(_CComModule* c, unsigned char index) : Proxy(kClassCode, c, index) {}
// The parameter between minor and serial has no name and is ignored. Neither remoteId nor
// tgSerialNumber is assigned here, so they keep the values they had from their initialisation.
S_SENSORID::S_SENSORID(_CComModule* c, unsigned char index, unsigned long manufacturer,
                       unsigned long model, unsigned long major, unsigned long minor, unsigned long,
                       unsigned long serial)
    : Proxy(kClassCode, c, index) {
    // These members belong to the SENSORID base, so they cannot stand in this constructor's
    // initialiser list and are assigned in the body.
    manufacturersId = UIntWord(manufacturer);
    modelNumber = UIntWord(model);
    majorRevision = UIntWord(major);
    minorRevision = UIntWord(minor);
    serialNumber = UIntWord(serial);
}
S_SENSORID::~S_SENSORID() = default;

void S_SENSORID::ObjectID(OBJECT_VERSIONINFO* info) {
    Describe(info, "SENSORID-PROX");
}

// f must be one of the seven real fields: it indexes kCodes without a check, and kFieldCount would
// read past the last row.
int S_SENSORID::QueryField(Field f, unsigned long* out) {
    return Query(kCodes[f].query, [&] {
        // The value is copied, not bound as a reference, so the mask below changes only what is
        // reported: a stored remote id of 0x1234 is reported as 0x34 and stays 0x1234 in the
        // member.
        std::uint32_t v = FieldRef(f);
        if (f == kRemote) v &= 0xFFu;  // the remote id is reported as its low byte
        Put(out, v);
    });
}
int S_SENSORID::SetField(Field f, unsigned long v) {
    // The whole word is sent for every field; the low-byte rule for the remote id applies to
    // queries only.
    return Command(kCodes[f].set, {UIntWord(v)});
}
int S_SENSORID::DeliverField(Field f, std::uint32_t v) {
    return Deliver([&] { FieldRef(f) = v; });
}

int S_SENSORID::GetManufacturersId(unsigned long* out) {
    return QueryField(kManufacturer, out);
}
int S_SENSORID::GetModelNumber(unsigned long* out) {
    return QueryField(kModel, out);
}
int S_SENSORID::GetMajorRevision(unsigned long* out) {
    return QueryField(kMajorRevision, out);
}
int S_SENSORID::GetMinorRevision(unsigned long* out) {
    return QueryField(kMinorRevision, out);
}
int S_SENSORID::GetSerialNumber(unsigned long* out) {
    return QueryField(kSerial, out);
}
int S_SENSORID::GetRemoteID(unsigned long* out) {
    return QueryField(kRemote, out);
}
int S_SENSORID::GetTgSerialNumber(unsigned long* out) {
    return QueryField(kTargetSerial, out);
}
int S_SENSORID::SetManufacturersId(unsigned long v) {
    return SetField(kManufacturer, v);
}
int S_SENSORID::SetModelNumber(unsigned long v) {
    return SetField(kModel, v);
}
int S_SENSORID::SetMajorRevision(unsigned long v) {
    return SetField(kMajorRevision, v);
}
int S_SENSORID::SetMinorRevision(unsigned long v) {
    return SetField(kMinorRevision, v);
}
int S_SENSORID::SetSerialNumber(unsigned long v) {
    return SetField(kSerial, v);
}
int S_SENSORID::SetRemoteID(unsigned long v) {
    return SetField(kRemote, v);
}
int S_SENSORID::SetTgSerialNumber(unsigned long v) {
    return SetField(kTargetSerial, v);
}
int S_SENSORID::ParamReceiptAckldg() {
    // Whatever nonzero result Acknowledge gives is reduced to 1, so callers see just 0 or 1.
    return Acknowledge() != 0 ? 1 : 0;
}
