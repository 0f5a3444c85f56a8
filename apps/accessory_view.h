// What a real-time record holds for the accessory that produced it, as one
// line of text: the demo and the field tool print records through it.
#pragma once

#include <string>

#include "quorin/tracker.h"

namespace apps {

// The record kinds, by the accessory attached.
enum class RecordKind { Tracker, Probe, HandProbe, Scanner, SixDof, SixDofOld, ExternalSync };

// The kind an accessory state (GetAccessoryState) stands for: 5 probe, 9 hand
// probe, 8 scanner, 7 new-type 6-DoF, 4 old-type 6-DoF, any other the tracker.
RecordKind recordKindOfState(int accessoryState);
const char* recordKindName(RecordKind k);

// The fields common to every record: heartbeat, angles, distance, laser.
std::string commonFields(const QUORIN::TCKESSENTIALDATA& d);
// The fields that kind fills besides them ("" for the tracker).
std::string accessoryFields(RecordKind k, const QUORIN::TCKESSENTIALDATA& d);

}  // namespace apps
