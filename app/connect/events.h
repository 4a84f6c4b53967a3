// The process-wide events: auto-reset, unnamed, not signalled at start.
#pragma once

#include "platform/sync.h"

extern plat::CEvent g_evReconnect;  // drop the device link and search again
extern plat::CEvent g_evProgStart;  // start a firmware run
extern plat::CEvent g_evProgAbort;  // abort the firmware run under way
extern plat::CEvent g_evProgAck;    // the dialog has reported the end of a run
