// The session's internal state, for the tests' and benchmarks' seams
// (QUORIN::TestAccess specialisations reach it through the session's pointer).
#pragma once

#include "commands/command_state.h"
#include "diagnostics/diagnostics_state.h"
#include "proxies/proxy_state.h"
#include "quorin/tracker.h"
#include "session/core.h"
#include "streams/radio_state.h"
#include "streams/rt_queue.h"
#include "streams/stream_state.h"
