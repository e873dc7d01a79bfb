// The emulated Tamblor host: the project's one test double, and the host that the
// command-line tool and the Windows harness run the plug-in in.
//
// It lends the basic suite and the six suites of the real slot layout, keeps open
// documents with their DocumentIDs, a target and a history, carries out the events
// the plug-in plays, and answers the detection event through a pluggable detector.
// Around that it keeps a call log, a ledger of every handle it gives out, and
// faults that tests inject into any call. This class is the façade over those
// parts (emulator/host_state.h); the suites themselves are emulator/suite_shims.
//
// One host is active at a time: the suites are plain C functions that reach the
// host constructed or entered last. The plug-in's own globals forbid two entry
// calls at once anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/call_log.h"
#include "emulator/documents.h"
#include "emulator/fault_plan.h"
#include "emulator/host_codes.h"
#include "emulator/host_events.h"
#include "emulator/support_library_observer.h"
#include "host/scripting.h"
#include "platform/standin.h"

namespace emulator {

struct HostState;

using EntryRoutine = HostError (*)(const char* caller, const char* selector, PluginMessage* message);

struct EntryCall {
  const char* caller = "TB Tamblor";
  const char* selector = "Do It";
  bool withBasicSuite = true;
  bool withActionParameters = true;
};

// How the host reaches the support library's stand-in and the keyboard: natively
// the stand-in linked into this process; in the Windows harness the stand-in
// "PLUGIN.dll". Either may be none.
struct PlatformHooks {
  void (*observeSupportLibrary)(const ::SupportLibraryObserver* observer) = nullptr;
  void (*setAltKeyDown)(bool down) = nullptr;
};
PlatformHooks InProcessPlatform();

class EmulatedHost {
 public:
  explicit EmulatedHost(PlatformHooks platform = InProcessPlatform());
  ~EmulatedHost();
  EmulatedHost(const EmulatedHost&) = delete;
  EmulatedHost& operator=(const EmulatedHost&) = delete;

  // Documents. A document opened here becomes the target.
  DocumentID OpenDocument(std::string name, std::unique_ptr<DocumentContent> content = nullptr);
  const Document* FindDocument(DocumentID id) const;  // open or closed; none if never known
  bool IsOpen(DocumentID id) const;
  std::vector<DocumentID> OpenDocuments() const;      // in the order they were opened
  DocumentID Target() const;                          // 0 when nothing is open
  std::vector<DocumentID> DuplicatesOf(DocumentID source) const;

  void SetDetector(Detector detector);
  void SetSaver(Saver saver);
  void SetAltKeyDown(bool down);
  // Whether the detection event was asked for the largest photograph only.
  bool LastDetectionLargestOnly() const;

  // Entry calls. The PluginMessage and ActionParameters are real records; after
  // the call the ledger is checked for handles and suites still held.
  HostError CallEntry(EntryRoutine entry, const EntryCall& call);
  HostError RunEntry(EntryRoutine entry) { return CallEntry(entry, EntryCall{}); }
  const ActionParameters& LastActionParameters() const { return actionParameters_; }
  // The bytes of ActionParameters before the plug-in ran.
  static constexpr int32_t kUntouchedMark = 0x5A5A5A5A;

  // The suites, for a test that calls a layer of the plug-in directly: acquire
  // them as the plug-in would, through BasicSuiteTable().
  const BasicSuite* BasicSuiteTable() const;

  // Faults: a call that fails reports the code and does nothing else, except a
  // free or release, which still frees. Calls count from 1. A code the failed
  // call's 16-bit result cannot carry is refused with std::invalid_argument
  // (only acquireSuite and releaseSuite answer with 32 bits).
  void FailCall(int n, HostError code, FaultMode mode = FaultMode::kOnce);
  void FailNth(Op op, int n, HostError code, FaultMode mode = FaultMode::kOnce);
  void FailNthEvent(uint32_t event, int n, HostError code, FaultMode mode = FaultMode::kOnce);
  // A failed play still hands back a result descriptor.
  void FailedPlaysHandBackResult(bool yes);
  // The detection event's play throws a C++ exception out of the suite.
  void MakeDetectionThrow(bool yes = true);
  // ... and what it throws is no std::exception, as a host written in another
  // language or with another runtime may throw.
  void MakeDetectionThrowNonStandard(bool yes = true);
  // ... and leaves by whatever `raise` does, which must not return: the Windows
  // harness raises the exception with which another compiler's runtime throws.
  // None stops it.
  void MakeDetectionRaise(std::function<void()> raise);
  // Successful plays hand back no result descriptor at all.
  void PlaysHandBackNoResult(bool yes);
  // The suite in that row (1 to 6, in the plug-in's order) is refused with code.
  void RefuseSuiteRow(int row, int32_t code);
  bool FaultWasReached() const;
  // The first call that a fault failed; none when no fault was reached.
  const Call* FailedCall() const;

  // What the host saw.
  const CallLog& Log() const;
  const std::vector<Alert>& Alerts() const;
  std::vector<int32_t> AlertCodes() const;
  int DialogSetUps() const;
  int DialogTearDowns() const;
  // Handles and suites: every misuse, and what is still held after an entry call.
  std::vector<std::string> Problems() const;
  std::vector<std::string> LiveHandles() const;
  int HeldSuites() const;

 private:
  // Makes this host the one the suites work on.
  void Activate();
  // What an entry call left behind that it should not have.
  void CheckAfterEntry();

  std::unique_ptr<HostState> state_;
  PlatformHooks platform_;
  ActionParameters actionParameters_{};
};

}  // namespace emulator
