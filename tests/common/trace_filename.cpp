// Trace log path for test programs; tests point it at a file of their own.
#include "tqLog.h"

char filename[TRACE_PATH_MAX] = "vz_test_trace.log";
