// The two routines the host calls. Both check the caller and the selector, hold
// the host's suites for the length of the call and run the extraction driver:
// ENTRYPOINT in extract mode (the property list names it), ENTRYPOINT3 in
// save-and-close mode. The result is the suite acquisition's: 0 also when the
// call was not for this plug-in or the driver failed (it reports for itself),
// -1 without a basic suite, -30900 when a suite was refused.
#pragma once

#include "host/scripting.h"

extern "C" {
HostError ENTRYPOINT(const char* caller, const char* selector, PluginMessage* message);
HostError ENTRYPOINT3(const char* caller, const char* selector, PluginMessage* message);
}
