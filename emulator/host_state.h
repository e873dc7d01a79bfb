// Everything one emulated host keeps, in the parts the façade and the C-ABI
// shims share: neither reaches into the other.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "emulator/call_log.h"
#include "emulator/documents.h"
#include "emulator/fault_plan.h"
#include "emulator/handle_ledger.h"
#include "emulator/host_events.h"
#include "emulator/support_library_observer.h"

namespace emulator {

// How the host's play behaves beyond carrying out the event.
struct PlayBehaviour {
  bool failedPlaysHandBackResult = false;  // a failed play still hands back a descriptor
  bool playsHandBackNoResult = false;      // a successful play hands back none
  bool detectionThrows = false;            // a std::runtime_error out of the detection's play
  bool detectionThrowsNonStandard = false; // an int, as another runtime might throw
  std::function<void()> detectionRaise;    // whatever the caller's raise does
};

struct HostState {
  Problems problems;  // every misuse the host noticed, in order
  CallLog log;
  HandleLedger ledger{problems};
  FaultPlan faults;
  Documents documents;
  HostEvents events{documents, problems};
  SupportLibraryWatcher support{log, problems};
  PlayBehaviour play;
  std::map<std::pair<std::string, int32_t>, int> heldSuites;  // by name and version
};

}  // namespace emulator
