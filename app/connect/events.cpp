/*
 * Defines the process-wide events, one object each for all users.
 */
#include "connect/events.h"

plat::CEvent g_evReconnect;
plat::CEvent g_evProgStart;
plat::CEvent g_evProgAbort;
plat::CEvent g_evProgAck;
