// The accessories the tracker can report, by identification code (0x9A/115)
// and model number (the sensor-identity proxy): one row each, with the
// accessory kind and the flags each way of learning it raises. The commands'
// identification route and the model-number forwarders both read this table.
#pragma once

#include <cstdint>

namespace qsession {

enum AccessoryFlag : unsigned {
    kNoFlags = 0,
    k6dofPresent = 1u << 0,
    k6dofNewType = 1u << 1,
    k6dofDynamic = 1u << 2,
    kScannerAttached = 1u << 3,
    kHandProbeAttached = 1u << 4,
    kState5Accessory = 1u << 5,
};

struct AccessoryEntry {
    std::int32_t code;  // identification code = model number
    std::int32_t kind;  // the accessory state
    // The identification stores these flags (and clears the others of
    // kIdentificationFlags); the model number only raises its flags: reading
    // 340 back raises nothing, setting it marks the 6-DoF accessory.
    unsigned onIdentification;
    unsigned onModelGet;
    unsigned onModelSet;
};

inline constexpr unsigned k6dofAll = k6dofPresent | k6dofNewType | k6dofDynamic;
// The flags an identification writes (the state-5 flag is the model number's).
inline constexpr unsigned kIdentificationFlags = k6dofAll | kScannerAttached | kHandProbeAttached;

inline constexpr AccessoryEntry kAccessoryCatalogue[] = {
    {310, 0, kNoFlags, kNoFlags, kNoFlags},
    {320, 1, kNoFlags, kNoFlags, kNoFlags},
    {330, 2, kNoFlags, kNoFlags, kNoFlags},
    {331, 3, kNoFlags, kNoFlags, kNoFlags},
    {340, 4, kNoFlags, kNoFlags, k6dofPresent},
    {360, 5, kNoFlags, kState5Accessory, kState5Accessory},
    {380, 7, k6dofAll, k6dofPresent | k6dofNewType, k6dofPresent | k6dofNewType},
    {390, 8, kScannerAttached, kScannerAttached, kScannerAttached},
    {400, 9, kHandProbeAttached, kHandProbeAttached, kHandProbeAttached},
};
// An identification code of no row: the kind of an unknown accessory.
inline constexpr std::int32_t kUnknownAccessoryKind = 1;

constexpr const AccessoryEntry* findAccessory(std::int64_t code) {
    for (const AccessoryEntry& e : kAccessoryCatalogue) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

}  // namespace qsession
