// The host's suites as the plug-in calls them: plain C functions in the host's
// slot layout, the one part of the emulated host that knows slots. Each logs
// the call, lets the fault plan take it, checks its handles with the ledger and
// hands the work to the host's events.
#pragma once

#include "emulator/host_state.h"

namespace emulator {

// The basic suite through which the plug-in acquires the others.
const BasicSuite* EmulatedBasicSuite();

// The host the suites work on: one at a time, since the suites are plain C
// functions with no context of their own. None between hosts; a suite called
// then ends the process.
void SetActiveHost(HostState* state);
HostState* ActiveHost();

}  // namespace emulator
