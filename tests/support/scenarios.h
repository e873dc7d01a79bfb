// What the native tests and the Windows harness both hold the plug-in to, written
// once: the host results the plug-in ignores on purpose, what any other failure
// must show, the codes injected, the runs with one or two failures and what each
// leaves behind, and the crops with their tolerances. Plain C++ over the emulated
// host and the plug-in's message catalogue, so that the harness, built for
// Windows without a test framework, runs the very rows the native tests run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "shell/error_alerts.h"

namespace scenarios {

using emulator::Call;
using emulator::CallLog;
using emulator::EmulatedHost;
using emulator::FaultMode;
using emulator::Op;

// Each calls for an alert of its own: the detection's message or the required
// operation's, the memory message, none for a cancellation, the generic one
// for a negative and for a positive code.
inline constexpr HostError kInjectedCodes[] = {-25920, -108, -128, -5000, 4660};
inline constexpr FaultMode kFaultModes[] = {FaultMode::kOnce, FaultMode::kFromThenOn};

inline const char* ModeName(FaultMode mode) { return mode == FaultMode::kOnce ? "once" : "from then on"; }

// ---- Results the plug-in ignores on purpose

struct IgnoredResult {
  Op op;
  uint32_t event;  // for a play: the event; 0 for any call of the op
  const char* why;
};
inline constexpr IgnoredResult kIgnoredResults[] = {
    {Op::kDescriptorFree, 0, "a free: nothing is left to do about it"},
    {Op::kListFree, 0, "a free: nothing is left to do about it"},
    {Op::kReferenceFree, 0, "a free: nothing is left to do about it"},
    {Op::kReleaseSuite, 0, "a release: the call is over"},
    {Op::kPlay, emulator::kEventUndo, "the undo after the detection goes unnoticed"},
    {Op::kSetUnitDouble, 0, "a value of the crop: the crop's play alone decides"},
    {Op::kSetObject, 0, "the crop's rectangle: the crop's play alone decides"},
};

inline const IgnoredResult* IgnoredResultOf(const Call& call) {
  for (const IgnoredResult& ignored : kIgnoredResults)
    if (ignored.op == call.op && (ignored.event == 0 || ignored.event == call.event)) return &ignored;
  return nullptr;
}

// ---- Alerts

struct Shown {
  std::string message;
  int32_t code = 0;
  bool operator==(const Shown&) const = default;
};

inline std::vector<Shown> AlertsOf(const EmulatedHost& host) {
  std::vector<Shown> shown;
  for (const emulator::Alert& alert : host.Alerts()) shown.push_back({alert.message, alert.code});
  return shown;
}

// The one alert a failure with this code calls for, none for a cancellation.
inline std::vector<Shown> AlertFor(HostError code, bool duringDetection) {
  if (code == kErrHostNoMemory) return {{kMessageNoMemory, code}};
  if (code == kErrEventNotAvailable)
    return {{duringDetection ? kMessageEventNotAvailable : kMessageRequiredOpNotAvailable, code}};
  if (code == kErrUserCanceled) return {};
  // The generic alert shows the code's low 16 bits as an unsigned number.
  return {{kMessageAnError, int32_t(code & 0xFFFF)}};
}

// ---- Expectations after injected faults

// The suite calls that make, fill and play the detection request, by number in
// an unfaulted run: a failure among them is the detection's own.
struct CallRange {
  int first = 0, last = 0;
  bool Holds(int n) const { return n >= first && n <= last; }
};
inline CallRange DetectionRequestCalls(const CallLog& clean) {
  CallRange range;
  for (const Call& call : clean.Calls()) {
    if (call.op == Op::kDescriptorMake) range.first = call.number;
    if (call.op == Op::kPlay && call.event == emulator::kDetectionEventID) {
      range.last = call.number;
      break;
    }
  }
  return range;
}

struct Expected {
  HostError result = 0;       // what the host hears from the entry routine
  std::vector<Shown> alerts;  // none or one
  bool sameAsCleanRun = false;
  const Call* decisive = nullptr;  // the failure the run reports; none when all were ignored
};

// A run whose calls failed as the log shows: the first failure the plug-in does
// not ignore decides, whatever fails after it. A refused suite reaches the host
// as -30900 and the driver does not run; any other is the run's one alert. Up to
// that failure the run is the unfaulted one, call for call, since ignored
// failures change nothing: its number places it in the unfaulted run.
inline Expected ExpectedAfterFaults(const CallLog& faulted, const CallRange& detectionRequest) {
  for (const Call& call : faulted.Calls()) {
    if (!call.injected || IgnoredResultOf(call) != nullptr) continue;
    if (call.op == Op::kAcquireSuite) return {-30900, {}, false, &call};
    return {0, AlertFor(call.result, detectionRequest.Holds(call.number)), false, &call};
  }
  return {0, {}, true, nullptr};
}

// ---- Runs with one or two failures, in save-and-close mode on three photographs

struct Failure {
  uint32_t event;  // the nth play of this event fails ...
  Op op;           // ... or, for an event of 0, the nth call of this op
  int n;
  HostError code;
};

inline void Inject(EmulatedHost& host, const Failure& failure) {
  if (failure.event != 0)
    host.FailNthEvent(failure.event, failure.n, failure.code);
  else
    host.FailNth(failure.op, failure.n, failure.code);
}

constexpr HostError kFirst = -5000;      // shows the generic alert with 60536
constexpr HostError kSecond = -25920;    // shows "A required operation is unavailable."
constexpr int32_t kFirstShown = 60536;

struct FailureCase {
  const char* name;
  std::vector<Failure> failures;
  bool detectionThrows;
  std::vector<Shown> alerts;
  int copies;                    // duplicates made
  std::vector<int> openCopies;   // by number, from 1
  std::vector<int> savedCopies;  // by number, saved once
  bool sourceOpen;
};

// Selections in a run of three photographs: one after each photograph (1 to 3),
// the closing one (4), the reverse ones (5 to 7), one before each save (8 to
// 10) and the source's (11).
inline std::vector<FailureCase> FailureCases() {
  using emulator::kDetectionEventID;
  using emulator::kEventClose;
  using emulator::kEventCrop;
  using emulator::kEventDuplicate;
  using emulator::kEventSave;
  using emulator::kEventSelect;
  const Shown first{kMessageAnError, kFirstShown};
  const Shown second{kMessageRequiredOpNotAvailable, kSecond};
  return {
      {"detection not available", {{kDetectionEventID, Op::kPlay, 1, -25920}}, false,
       {{kMessageEventNotAvailable, -25920}}, 0, {}, {}, true},
      {"source's identifier not available", {{0, Op::kGetInt32, 1, -25920}}, false,
       {{kMessageRequiredOpNotAvailable, -25920}}, 0, {}, {}, true},
      {"detection cancelled", {{kDetectionEventID, Op::kPlay, 1, -128}}, false, {}, 0, {}, {}, true},
      {"detection out of memory", {{kDetectionEventID, Op::kPlay, 1, -108}}, false, {{kMessageNoMemory, -108}}, 0,
       {}, {}, true},
      {"detection throws", {}, true, {{kMessageAnError, 24946}}, 0, {}, {}, true},
      {"second crop fails", {{kEventCrop, Op::kPlay, 2, kFirst}}, false, {first}, 2, {1, 2}, {}, true},
      {"second save fails", {{kEventSave, Op::kPlay, 2, kFirst}}, false, {first}, 3, {2, 3}, {1}, false},
      {"reverse selection fails", {{kEventSelect, Op::kPlay, 5, kFirst}}, false, {first}, 3, {1, 2, 3}, {}, true},
      {"closing the source fails", {{kEventClose, Op::kPlay, 4, kSecond}}, false, {second}, 3, {}, {1, 2, 3}, true},
      {"the closing selection alone fails", {{kEventSelect, Op::kPlay, 4, kSecond}}, false, {second}, 3, {1, 2, 3},
       {}, true},
      // Two failures: the one the user reads is the earlier, the loop's over the
      // clean-up's.
      {"the loop's failure wins over the closing selection's",
       {{kEventCrop, Op::kPlay, 2, kFirst}, {kEventSelect, Op::kPlay, 2, kSecond}}, false, {first}, 2, {1, 2}, {},
       true},
      {"a duplicate's failure wins over the closing selection's",
       {{kEventDuplicate, Op::kPlay, 3, kFirst}, {kEventSelect, Op::kPlay, 3, kSecond}}, false, {first}, 2, {1, 2},
       {}, true},
      // The source is closed only once selected: else the close would take the
      // target, the second photograph's unsaved document.
      {"a save's failure wins over the source's selection, which keeps it open",
       {{kEventSave, Op::kPlay, 2, kFirst}, {kEventSelect, Op::kPlay, 10, kSecond}}, false, {first}, 3, {2, 3}, {1},
       true},
      {"a save's failure wins over the source's close",
       {{kEventSave, Op::kPlay, 2, kFirst}, {kEventClose, Op::kPlay, 2, kSecond}}, false, {first}, 3, {2, 3}, {1},
       true},
      {"a close's failure wins over the source's selection",
       {{kEventClose, Op::kPlay, 2, kFirst}, {kEventSelect, Op::kPlay, 10, kSecond}}, false, {first}, 3, {2, 3},
       {1, 2}, true},
      // Every copy saved and closed: the source's selection fails, and nothing
      // else is closed in its place.
      {"the source's selection alone fails", {{kEventSelect, Op::kPlay, 11, kSecond}}, false, {second}, 3, {},
       {1, 2, 3}, true},
  };
}

// ---- Entry calls

enum class Entry { kExtract, kSaveAndClose };  // ENTRYPOINT, ENTRYPOINT3

inline constexpr int32_t kUntouched = EmulatedHost::kUntouchedMark;

struct EntryCase {
  const char* name;
  Entry entry;
  emulator::EntryCall call;
  int refusedRow;    // the suite row the host refuses, 0 for none
  HostError result;  // what the host hears
  int acquisitions;  // acquireSuite calls, rows 1 to this, in order
  int releases;      // releaseSuite calls, rows 1 to this, in order
  bool driverRuns;
  int32_t mark;  // the second field of ActionParameters afterwards
};

inline std::vector<EntryCase> EntryCases() {
  using E = Entry;
  return {
      {"ENTRYPOINT, exact", E::kExtract, {}, 0, 0, 6, 6, true, 2},
      {"ENTRYPOINT3, exact", E::kSaveAndClose, {}, 0, 0, 6, 6, true, kUntouched},
      {"caller in lower case", E::kExtract, {"tb tamblor", "Do It"}, 0, 0, 0, 0, false, kUntouched},
      {"caller with a trailing blank", E::kExtract, {"TB Tamblor ", "Do It"}, 0, 0, 0, 0, false, kUntouched},
      {"caller one short", E::kSaveAndClose, {"TB Tamblo", "Do It"}, 0, 0, 0, 0, false, kUntouched},
      {"selector one short", E::kExtract, {"TB Tamblor", "Do I"}, 0, 0, 0, 0, false, kUntouched},
      {"selector one long", E::kExtract, {"TB Tamblor", "Do It."}, 0, 0, 0, 0, false, kUntouched},
      {"selector in lower case", E::kSaveAndClose, {"TB Tamblor", "do it"}, 0, 0, 0, 0, false, kUntouched},
      {"empty selector", E::kExtract, {"TB Tamblor", ""}, 0, 0, 0, 0, false, kUntouched},
      {"no ActionParameters", E::kExtract, {"TB Tamblor", "Do It", true, false}, 0, 0, 6, 6, true, kUntouched},
      {"no basic suite", E::kExtract, {"TB Tamblor", "Do It", false, true}, 0, -1, 0, 0, false, 2},
      {"ENTRYPOINT3, no basic suite", E::kSaveAndClose, {"TB Tamblor", "Do It", false, true}, 0, -1, 0, 0, false,
       kUntouched},
      {"third row refused", E::kExtract, {}, 3, -30900, 3, 2, false, 2},
      {"ENTRYPOINT3, third row refused", E::kSaveAndClose, {}, 3, -30900, 3, 2, false, kUntouched},
      {"first row refused", E::kSaveAndClose, {}, 1, -30900, 1, 0, false, kUntouched},
  };
}

// ---- Crops

struct CropCase {
  std::string name;
  std::vector<double> corners;  // x0, y0 ... x3, y3 as the detection answers
  double top, left, bottom, right, angleDegrees;
  double tolerance;       // for the rectangle
  double angleTolerance;  // for the angle
};

// The corners listed from corner `first` on.
inline std::vector<double> StartingAt(const std::vector<double>& corners, int first) {
  std::vector<double> turned;
  for (size_t k = 0; k < 8; ++k) turned.push_back(corners[(size_t(2 * first) + k) % 8]);
  return turned;
}

inline std::vector<double> Reversed(const std::vector<double>& corners) {
  std::vector<double> reversed;
  for (int k = 3; k >= 0; --k) reversed.insert(reversed.end(), {corners[size_t(2 * k)], corners[size_t(2 * k + 1)]});
  return reversed;
}

// The photograph of 400 x 300 pixels centred at (600, 500), turned 5 degrees
// clockwise on screen, its corners clockwise from its bottom-left.
inline const std::vector<double> kTurnedPhoto = {387.69, 632.00, 413.83, 333.14, 812.31, 368.00, 786.17, 666.86};

// The corners carry two decimals, so the rectangle is known to about a
// thousandth of a pixel; the angle is the corners' own, to single precision.
constexpr double kRectangleTolerance = 5e-4;
constexpr double kAngleTolerance = 5e-7;

inline std::vector<CropCase> CropCases() {
  std::vector<CropCase> cases;
  for (int first = 0; first < 4; ++first) {
    const std::string from = "listed from corner " + std::to_string(first);
    cases.push_back({"turned photograph, clockwise, " + from, StartingAt(kTurnedPhoto, first), 350.000, 399.997,
                     651.000, 801.003, -4.999646, kRectangleTolerance, kAngleTolerance});
    // Listed the other way round, the turned corner 0 is the bottom-left: "Top "
    // comes out at the levelled bottom edge, and the host gets it as it is.
    cases.push_back({"turned photograph, anticlockwise, " + from, StartingAt(Reversed(kTurnedPhoto), first),
                     650.000, 400.001, 351.000, 800.998, -4.999646, kRectangleTolerance, kAngleTolerance});
  }
  const std::vector<CropCase> odd = {
      // Corner 0 is clamped before the turn; the centre comes from the corners
      // as detected.
      {"corner 0 off the top-left", {-4, -2, 96, -2, 96, 48, -4, 48}, 0, 0, 49, 97, 0, 0, 0},
      {"four coincident corners", {10, 10, 10, 10, 10, 10, 10, 10}, 10, 10, 11, 11, 0, 0, 0},
      // No edge passes: the corners keep their numbers, the angle is edge 3->2's.
      {"crossed outline", {0, 0, 0, 10, 1, 0, 1, 10}, -0.5, 0.5, 1.5, 1.5, 89.99999999516, 1e-5, 1e-9},
      // A clamp acts on corner 0 only: corner 2 may lie anywhere, off the
      // document's far edges or its near ones.
      {"corner 2 off the bottom-right", {10, 20, 110, 20, 110, 70, 10, 70}, 20, 10, 71, 111, 0, 0, 0},
      {"corner 2 off the top-left", {-100, 20, -20, 20, -20, -30, -100, -30}, 20, 0, -29, -19, 0, 0, 0},
      // The turned photograph moved up and left until its corner 0 lies off the
      // document: the turn is about the midpoint (150, 150) of the corners as
      // detected, and only then is corner 0 taken as (0, 0).
      {"turned, corner 0 off the top-left", {-62.31, 282.00, -36.17, -16.86, 362.31, 18.00, 336.17, 316.86},
       13.643152, -12.501723, 301.000499, 351.003447, -4.999645742392357, kRectangleTolerance, 1e-9},
  };
  cases.insert(cases.end(), odd.begin(), odd.end());
  return cases;
}

// Every crop value within the case's tolerance; the names of those that are not.
inline std::vector<std::string> CropMisses(const emulator::CropValues& crop, const CropCase& c) {
  std::vector<std::string> misses;
  auto check = [&misses](const char* key, double got, double want, double tolerance) {
    if (!(got - want <= tolerance && want - got <= tolerance))
      misses.push_back(std::string(key) + " is " + std::to_string(got) + ", expected " + std::to_string(want));
  };
  check("\"Top \"", crop.top, c.top, c.tolerance);
  check("\"Left\"", crop.left, c.left, c.tolerance);
  check("\"Btom\"", crop.bottom, c.bottom, c.tolerance);
  check("\"Rght\"", crop.right, c.right, c.tolerance);
  check("\"Angl\"", crop.angleDegrees, c.angleDegrees, c.angleTolerance);
  return misses;
}

}  // namespace scenarios
