// What the replay shows of each message: its name and its decoded fields,
// one row per message of a table (apps/replay_messages.cpp). A message
// without a row shows its header and payload words; adding a message to the
// replay's output is adding a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "quorin/types.h"
#include "session/codec/dispatch.h"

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

// Which way a row's message travels.
enum class Way : std::uint8_t { ToTracker, FromTracker };

struct MessageRow {
    std::uint8_t cls;
    std::uint8_t sub;
    Way way;
    const char* name;
    // Appends the decoded fields; null: the message carries none worth showing.
    void (*fields)(const qwire::Frame& f, Fields& out);
};

// The row of a message, null when it has none.
const MessageRow* findMessage(qcap::Dir dir, std::uint8_t cls, std::uint8_t sub);
// The name of a message kind: the row's name, else a generic one
// ("object 0x93/7", "tracker 0x9A/200").
std::string messageName(qcap::Dir dir, std::uint8_t cls, std::uint8_t sub);
// The decoded fields of a message, or its payload words when it has no row.
void messageFields(qcap::Dir dir, const qwire::Frame& f, Fields& out);
// The fields of one real-time record, with their units.
void recordFields(const QUORIN::TCKESSENTIALDATA& r, Fields& out);

}  // namespace replay
