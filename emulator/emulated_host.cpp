/*
 * Runs a plug-in's entry routine against the emulated suites and gathers what it left behind.
 * CallEntry makes this host the active one, fills the records with marks, calls the routine and
 * then compares ledger, suites, dialogs and marks with what should remain. Nearly everything else
 * passes straight to the parts held in state_, which last as long as the host, so logs, faults and
 * problems carry over from one entry call to the next.
 */
#include "emulator/emulated_host.h"

#include <cstring>

#include "emulator/host_state.h"
#include "emulator/suite_shims.h"

namespace emulator {

PlatformHooks InProcessPlatform() {
#if defined(_WIN32)
  // Both hooks stay null here, and the code below tests each one before using it.
  return PlatformHooks{};
#else
  return PlatformHooks{StandInObserveSupportLibrary, StandInSetAltKeyDown};
#endif
}

// The host is active from construction, so the suites can be used without an entry call. The Alt
// key is set to up so that a state left by an earlier host does not carry over.
EmulatedHost::EmulatedHost(PlatformHooks platform) : state_(std::make_unique<HostState>()), platform_(platform) {
  Activate();
  if (platform_.setAltKeyDown != nullptr) platform_.setAltKeyDown(false);
}

EmulatedHost::~EmulatedHost() {
  // If another host has become active since, the observer and the active pointer belong to that
  // one and must be left alone. Otherwise both are cleared before state_ is destroyed, so neither
  // refers to a host that is gone.
  if (ActiveHost() != state_.get()) return;
  if (platform_.observeSupportLibrary != nullptr) platform_.observeSupportLibrary(nullptr);
  SetActiveHost(nullptr);
}

void EmulatedHost::Activate() {
  SetActiveHost(state_.get());
  if (platform_.observeSupportLibrary != nullptr) {
    const ::SupportLibraryObserver observer = state_->support.Record();
    platform_.observeSupportLibrary(&observer);
  }
}

DocumentID EmulatedHost::OpenDocument(std::string name, std::unique_ptr<DocumentContent> content) {
  return state_->documents.Open(std::move(name), std::move(content), 0);
}

const Document* EmulatedHost::FindDocument(DocumentID id) const { return state_->documents.Find(id); }

// A closed document and an unknown id both answer false; FindDocument tells them apart.
bool EmulatedHost::IsOpen(DocumentID id) const {
  const Document* doc = state_->documents.Find(id);
  return doc != nullptr && doc->open;
}

std::vector<DocumentID> EmulatedHost::OpenDocuments() const { return state_->documents.OpenIDs(); }

DocumentID EmulatedHost::Target() const { return state_->documents.TargetID(); }

std::vector<DocumentID> EmulatedHost::DuplicatesOf(DocumentID source) const {
  return state_->documents.DuplicatesOf(source);
}

void EmulatedHost::SetDetector(Detector detector) { state_->events.SetDetector(std::move(detector)); }

void EmulatedHost::SetSaver(Saver saver) { state_->events.SetSaver(std::move(saver)); }

void EmulatedHost::SetAltKeyDown(bool down) {
  if (platform_.setAltKeyDown != nullptr) platform_.setAltKeyDown(down);
}

bool EmulatedHost::LastDetectionLargestOnly() const { return state_->events.LastDetectionLargestOnly(); }

const BasicSuite* EmulatedHost::BasicSuiteTable() const { return EmulatedBasicSuite(); }

// Activates again because another host may have been built or entered since. An exception that
// escapes the entry routine passes straight through, and CheckAfterEntry is then skipped.
HostError EmulatedHost::CallEntry(EntryRoutine entry, const EntryCall& call) {
  Activate();
  // Both marks are renewed before each call, so what an earlier entry wrote does not count against
  // this one.
  actionParameters_.hostOwned = uint32_t(kUntouchedMark);
  actionParameters_.entryMark = kUntouchedMark;
  PluginMessage message{};
  // Overwrites the zeros from message{} with a nonzero pattern, so host-owned bytes do not look
  // like cleared memory to the plug-in.
  std::memset(message.hostOwned, 0xA5, sizeof message.hostOwned);
  message.basicSuite = call.withBasicSuite ? EmulatedBasicSuite() : nullptr;
  message.actionParameters = call.withActionParameters ? &actionParameters_ : nullptr;
  const HostError result = entry(call.caller, call.selector, &message);
  CheckAfterEntry();
  return result;
}

// Adds to the problems already noted and clears nothing, so a handle that stays live is reported
// again after each later entry call.
void EmulatedHost::CheckAfterEntry() {
  std::vector<std::string>& problems = state_->problems;
  for (const std::string& live : state_->ledger.Live())
    problems.push_back("handle " + live + " still live when the entry call returned");
  for (const auto& [suite, count] : state_->heldSuites)
    if (count > 0)
      problems.push_back(Format("suite \"%s\" version %d still held when the entry call returned",
                                suite.first.c_str(), int(suite.second)));
  if (state_->support.DialogsUp()) problems.push_back("dialogs still set up when the entry call returned");
  // Compared as 32 unsigned bits, so the sign of the field's type does not matter. Writing the
  // mark's own value would go unnoticed.
  if (uint32_t(actionParameters_.hostOwned) != uint32_t(kUntouchedMark))
    problems.push_back("the first field of ActionParameters was written");
}

// Planned faults and their counts are not reset between entry calls. If the first entry makes 40
// suite calls, n = 41 fails the first call of the second entry.
void EmulatedHost::FailCall(int n, HostError code, FaultMode mode) { state_->faults.FailCall(n, code, mode); }

void EmulatedHost::FailNth(Op op, int n, HostError code, FaultMode mode) { state_->faults.FailNth(op, n, code, mode); }

void EmulatedHost::FailNthEvent(uint32_t event, int n, HostError code, FaultMode mode) {
  state_->faults.FailNthEvent(event, n, code, mode);
}

void EmulatedHost::FailedPlaysHandBackResult(bool yes) { state_->play.failedPlaysHandBackResult = yes; }

void EmulatedHost::MakeDetectionThrow(bool yes) { state_->play.detectionThrows = yes; }

void EmulatedHost::MakeDetectionThrowNonStandard(bool yes) { state_->play.detectionThrowsNonStandard = yes; }

void EmulatedHost::MakeDetectionRaise(std::function<void()> raise) { state_->play.detectionRaise = std::move(raise); }

void EmulatedHost::PlaysHandBackNoResult(bool yes) { state_->play.playsHandBackNoResult = yes; }

void EmulatedHost::RefuseSuiteRow(int row, int32_t code) { state_->faults.RefuseSuiteRow(row, code); }

bool EmulatedHost::FaultWasReached() const { return state_->faults.Reached(); }

// The pointer leads into the log's vector, so it holds only until the log is appended to or
// cleared.
const Call* EmulatedHost::FailedCall() const {
  for (const Call& call : state_->log.Calls())
    if (call.injected) return &call;
  return nullptr;
}

const CallLog& EmulatedHost::Log() const { return state_->log; }

const std::vector<Alert>& EmulatedHost::Alerts() const { return state_->support.Alerts(); }

std::vector<int32_t> EmulatedHost::AlertCodes() const {
  std::vector<int32_t> codes;
  for (const Alert& alert : state_->support.Alerts()) codes.push_back(alert.code);
  return codes;
}

int EmulatedHost::DialogSetUps() const { return state_->support.SetUps(); }

int EmulatedHost::DialogTearDowns() const { return state_->support.TearDowns(); }

std::vector<std::string> EmulatedHost::Problems() const { return state_->problems; }

std::vector<std::string> EmulatedHost::LiveHandles() const { return state_->ledger.Live(); }

// Sums the counts rather than the suites: one suite held twice and another held once give 3.
int EmulatedHost::HeldSuites() const {
  int held = 0;
  for (const auto& [suite, count] : state_->heldSuites) held += count;
  return held;
}

}  // namespace emulator
