// The emulated Tamblor host: the project's one test double, and the host that the
// command-line tool and the Windows harness run the plug-in in.
//
// It lends the basic suite and the six suites of the real slot layout, keeps open
// documents with their DocumentIDs, a target and a history, carries out the events
// the plug-in plays, and answers the detection event through a pluggable detector.
// Around that it keeps a call log, a ledger of every handle it gives out, and
// faults that tests inject into any call.
//
// One host is active at a time: the suites are plain C functions that reach the
// host constructed last. The plug-in's own globals forbid two entry calls at once
// anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/scripting.h"
#include "platform/standin.h"

namespace emulator {

// The host's own codes for what goes wrong on its side.
constexpr HostError kErrNoSuchObject = -1728;      // no such document or property
constexpr HostError kErrBadParameter = -1715;      // a request the host cannot read
constexpr HostError kErrNotAvailable = -25920;     // the event cannot run in this state
constexpr HostError kErrUnknownSuite = -30901;     // no suite of that name and version
constexpr HostError kErrUnexpectedSlot = -30902;   // a slot the plug-in must never call

// The type identifier the host hands out for "Gathrix0001": not a four-character
// code, so that a plug-in that built one in would miss it.
constexpr uint32_t kDetectionEventID = 0x00DE7EC1u;
inline constexpr const char* kDetectionEventName = "Gathrix0001";

constexpr uint32_t kEventSelect = FourCC("slct");
constexpr uint32_t kEventDuplicate = FourCC("Dplc");
constexpr uint32_t kEventCrop = FourCC("Crop");
constexpr uint32_t kEventSave = FourCC("save");
constexpr uint32_t kEventClose = FourCC("Cls ");
constexpr uint32_t kEventUndo = FourCC("undo");

// Every call the host can see. The last three are the support library's, seen
// through its stand-in; they are logged but are not suite calls and never fail.
enum class Op : uint8_t {
  kAcquireSuite, kReleaseSuite,
  kDescriptorMake, kDescriptorFree, kSetUnitDouble, kSetBool, kSetObject, kSetEnum,
  kSetReference, kGetInt32, kGetList,
  kListFree, kListSize, kGetDouble,
  kReferenceMake, kReferenceFree, kAppendByID, kAppendByEnum, kAppendProperty,
  kPlay, kGet, kTypeIDForString,
  kUnexpectedSlot,
  kInitializeDialogs, kDeinitializeDialogs, kStopAlert,
};
const char* OpName(Op op);
bool IsSuiteCall(Op op);
// Frees and releases: the plug-in never looks at their results.
bool IsFreeOrRelease(Op op);

// A four-character code as text, 'Dcmn'; the detection's type ID by its name.
std::string CodeText(uint32_t code);

struct Call {
  int number = 0;     // among suite calls, from 1; 0 for the support library's
  Op op = Op::kUnexpectedSlot;
  uint32_t event = 0; // the event of a play
  std::string text;   // the call as a person reads it
  HostError result = 0;
  bool injected = false;
};

class CallLog {
 public:
  const std::vector<Call>& Calls() const { return calls_; }
  bool Contains(Op op) const { return Count(op) > 0; }
  int Count(Op op) const;
  bool ContainsEvent(uint32_t event) const { return CountEvent(event) > 0; }
  int CountEvent(uint32_t event) const;
  // Every call's text, in order, one to a line.
  std::string Trace() const;
  std::vector<std::string> Lines() const;
  // The ops in order, support-library calls included.
  std::vector<Op> Ops() const;
  void Append(Call call) { calls_.push_back(std::move(call)); }
  void Clear() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
};

// The values of one crop event, as the plug-in set them.
struct CropValues {
  double top = 0, left = 0, bottom = 0, right = 0, angleDegrees = 0;
};

// What a document holds beyond its identity: pixels in the command-line host,
// nothing in the tests.
class DocumentContent {
 public:
  virtual ~DocumentContent() = default;
  // The copy for the duplicate event; may share storage until one is changed.
  virtual std::unique_ptr<DocumentContent> Duplicate() const = 0;
  // The host's crop event on this document.
  virtual HostError Crop(const CropValues& crop) = 0;
};

struct Document {
  DocumentID id = 0;
  std::string name;
  std::unique_ptr<DocumentContent> content;
  DocumentID duplicateOf = 0;        // 0 for a document opened from outside
  std::vector<std::string> history;  // steps the undo can take back, oldest first
  std::vector<CropValues> crops;
  int saves = 0;
  bool open = true;
  bool savedWhenClosed = false;  // closed right after its latest save
};

// The host's answer to the detection event.
struct DetectionAnswer {
  HostError code = kNoError;
  std::vector<double> values;  // eight to a photograph, under "Vl  "
  bool withList = true;        // false: a result without "Vl  "
};
using Detector = std::function<DetectionAnswer(const Document& target, bool largestOnly)>;
using Saver = std::function<HostError(const Document& target)>;

// A scripted detector: always the same values.
Detector ScriptedDetection(std::vector<double> values);

// What a detector might answer for a sheet of `photos` level 400 x 300
// photographs side by side: eight doubles each, the corners clockwise on screen
// from the top-left.
std::vector<double> LevelPhotographQuads(int photos);

struct Alert {
  std::string message;
  int32_t code = 0;
  bool dialogsUp = false;  // the support library's dialogs were set up
};

enum class FaultMode { kOnce, kFromThenOn };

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
  void (*observeSupportLibrary)(const SupportLibraryObserver* observer) = nullptr;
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

  void SetDetector(Detector detector) { detector_ = std::move(detector); }
  void SetSaver(Saver saver) { saver_ = std::move(saver); }
  void SetAltKeyDown(bool down);
  // Whether the detection event was asked for the largest photograph only.
  bool LastDetectionLargestOnly() const { return lastLargestOnly_; }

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
  // free or release, which still frees. Calls count from 1.
  void FailCall(int n, HostError code, FaultMode mode = FaultMode::kOnce);
  void FailNth(Op op, int n, HostError code, FaultMode mode = FaultMode::kOnce);
  void FailNthEvent(uint32_t event, int n, HostError code, FaultMode mode = FaultMode::kOnce);
  // A failed play still hands back a result descriptor.
  void FailedPlaysHandBackResult(bool yes) { failedPlayResult_ = yes; }
  // The detection event's play throws a C++ exception out of the suite.
  void MakeDetectionThrow(bool yes = true) { detectionThrows_ = yes; }
  // ... and what it throws is no std::exception, as a host written in another
  // language or with another runtime may throw.
  void MakeDetectionThrowNonStandard(bool yes = true) { detectionThrowsNonStandard_ = yes; }
  // ... and leaves by whatever `raise` does, which must not return: the Windows
  // harness raises the exception with which another compiler's runtime throws.
  // None stops it.
  void MakeDetectionRaise(std::function<void()> raise) { detectionRaise_ = std::move(raise); }
  // Successful plays hand back no result descriptor at all.
  void PlaysHandBackNoResult(bool yes) { playsWithoutResult_ = yes; }
  // The suite in that row (1 to 6, in the plug-in's order) is refused with code.
  void RefuseSuiteRow(int row, int32_t code);
  bool FaultWasReached() const { return faultCall_ != 0; }
  // The first call that a fault failed; none when no fault was reached.
  const Call* FailedCall() const;

  // What the host saw.
  const CallLog& Log() const { return log_; }
  const std::vector<Alert>& Alerts() const { return alerts_; }
  std::vector<int32_t> AlertCodes() const;
  int DialogSetUps() const { return dialogSetUps_; }
  int DialogTearDowns() const { return dialogTearDowns_; }
  // Handles and suites: every misuse, and what is still held after an entry call.
  std::vector<std::string> Problems() const { return problems_; }
  std::vector<std::string> LiveHandles() const;
  int HeldSuites() const;

  // The implementation behind the C suites; public for them alone.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  struct SupportLibraryEvents;
  std::unique_ptr<Impl> impl_;
  PlatformHooks platform_;
  Detector detector_;
  Saver saver_;
  bool lastLargestOnly_ = false;
  bool failedPlayResult_ = false;
  bool detectionThrows_ = false;
  bool detectionThrowsNonStandard_ = false;
  std::function<void()> detectionRaise_;
  bool playsWithoutResult_ = false;
  CallLog log_;
  std::vector<Alert> alerts_;
  int dialogDepth_ = 0;
  int dialogSetUps_ = 0;
  int dialogTearDowns_ = 0;
  std::vector<std::string> problems_;
  int faultCall_ = 0;
  ActionParameters actionParameters_{};
};

}  // namespace emulator
