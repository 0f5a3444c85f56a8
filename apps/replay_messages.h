// What the replay shows of each message: its name, from the message catalogue
// (codec/messages.h), and its decoded fields, one row per message of a
// table (apps/replay_messages.cpp). A message without a row shows its payload
// words; adding the fields of a message to the replay's output is adding a
// row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "codec/dispatch.h"
#include "codec/messages.h"
#include "quorin/types.h"

namespace replay {

// One decoded value: its name, its text and its unit ("" when it has none).
// `number` says the text is a number (JSON writes it bare).
struct Field {
    std::string name;
    std::string value;
    const char* unit = "";
    bool number = true;
};
using Fields = std::vector<Field>;

using FieldsFn = void (*)(const qwire::Frame& f, Fields& out);

// A message whose fields the replay decodes: its catalogue entry, the name
// shown when it is not the catalogue's (null: the catalogue's) and the
// decoder of its fields (null: the message carries none worth showing).
struct MessageRow {
    const qmsg::Message* message;
    const char* display;
    FieldsFn fields;
};

// The row of a message, null when it has none.
const MessageRow* findMessage(qcap::Dir dir, std::uint8_t cls, std::uint8_t sub);
// The name of a message kind: the catalogue's (or the row's own display name),
// else a generic one ("tilt-sensor 0x93/7", "tracker 0x9A/200").
std::string messageName(qcap::Dir dir, std::uint8_t cls, std::uint8_t sub);
// The decoded fields of a message, or its payload words when it has no row.
void messageFields(qcap::Dir dir, const qwire::Frame& f, Fields& out);
// The fields of one real-time record, with their units.
void recordFields(const QUORIN::TCKESSENTIALDATA& r, Fields& out);

}  // namespace replay
