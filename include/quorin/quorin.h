//! @file
//! The whole exported interface of the library in one include: the shared
//! records, the session, the firmware object proxies and their interface
//! classes, the hardware register classes, the transports, the failure record,
//! the monitoring feed's reader and the version.
#pragma once

#include "quorin/async.h"
#include "quorin/comm.h"
#include "quorin/error.h"
#include "quorin/hardware.h"
#include "quorin/monitor.h"
#include "quorin/platform.h"
#include "quorin/proxies.h"
#include "quorin/squeue.h"
#include "quorin/tracker.h"
#include "quorin/transport.h"
#include "quorin/types.h"
#include "quorin/version.h"
