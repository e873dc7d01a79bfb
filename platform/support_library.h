// The host support library "PLUGIN.dll": dialog services and stop alerts. The
// host ships it beside itself; the module imports these three by name.
#pragma once

#include <cstdint>

#include "host/scripting.h"

extern "C" {
// Both accept a basic suite of none. The plug-in does not look at their results.
int32_t InitializePIExpressDialogs(const BasicSuite* basicSuite);
int32_t DeinitializePIExpressDialogs(const BasicSuite* basicSuite);

// Shows a stop alert with a localisable message ("$$$/key=English text") and a
// code. Works only between the two calls above.
int32_t PIZStopAlert(const char* message, int32_t code);
}
