// Every host call of a three-photograph run fails in turn, once. Whatever fails,
// the host hears 0 once the driver ran, sees at most one alert (the one the
// failed step calls for), gets every handle back, and loses no document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/error_alerts.h"
#include "tests/support/plugin_host.h"

namespace {

using emulator::Call;
using emulator::CallLog;
using emulator::EmulatedHost;
using emulator::Op;
using testing_support::HostWithSheet;
using testing_support::LeftClean;

struct Shown {
  std::string message;
  int32_t code;
  bool operator==(const Shown&) const = default;
};

struct Expected {
  HostError result;
  std::vector<Shown> alerts;
  bool sameAsCleanRun;  // the failure is one the plug-in ignores on purpose
};

// The calls of the detection request: its descriptor, "One ", the lookup and
// the play. A failure there is reported with the detection's own message.
bool IsDetectionRequest(const CallLog& clean, size_t index) {
  const std::vector<Call>& calls = clean.Calls();
  const Call& call = calls[index];
  if (call.op == Op::kSetBool || call.op == Op::kTypeIDForString) return true;
  if (call.op == Op::kPlay) return call.event == emulator::kDetectionEventID;
  return call.op == Op::kDescriptorMake && index + 1 < calls.size() && calls[index + 1].op == Op::kSetBool;
}

std::vector<Shown> AlertFor(HostError code, bool duringDetection) {
  if (code == -108) return {{kMessageNoMemory, code}};
  if (code == -25920) return {{duringDetection ? kMessageEventNotAvailable : kMessageRequiredOpNotAvailable, code}};
  if (code == -128) return {};
  return {{kMessageAnError, int32_t(uint16_t(uint32_t(code)))}};
}

// What the plug-in's design says about a failure of this call.
Expected ExpectedAfter(const CallLog& clean, size_t index, HostError code) {
  const Call& call = clean.Calls()[index];
  // A refused suite ends the call before the driver: the host hears -30900.
  if (call.op == Op::kAcquireSuite) return {-30900, {}, false};
  // Frees and releases are not looked at; neither is the undo after detection,
  // nor a set operation inside the crop (only the crop's play counts).
  const bool ignored = emulator::IsFreeOrRelease(call.op) || call.op == Op::kSetUnitDouble ||
                       call.op == Op::kSetObject || (call.op == Op::kPlay && call.event == emulator::kEventUndo);
  if (ignored) return {0, {}, true};
  return {0, AlertFor(code, IsDetectionRequest(clean, index)), false};
}

std::vector<Shown> AlertsOf(const EmulatedHost& host) {
  std::vector<Shown> shown;
  for (const emulator::Alert& alert : host.Alerts()) shown.push_back({alert.message, alert.code});
  return shown;
}

struct Outcome {
  std::vector<DocumentID> open;
  std::vector<int> saves;  // per document, in the order opened
  bool operator==(const Outcome&) const = default;
};

Outcome OutcomeOf(const EmulatedHost& host, DocumentID source) {
  Outcome outcome{host.OpenDocuments(), {}};
  outcome.saves.push_back(host.FindDocument(source)->saves);
  for (DocumentID copy : host.DuplicatesOf(source)) outcome.saves.push_back(host.FindDocument(copy)->saves);
  return outcome;
}

// Nothing is lost whatever failed: extract mode closes and saves nothing; in
// save-and-close mode only finished copies are saved, only saved copies are
// closed, and the source is never saved.
void ExpectNothingLost(const EmulatedHost& host, DocumentID source, bool saveAndClose) {
  const emulator::Document* sourceDoc = host.FindDocument(source);
  EXPECT_EQ(sourceDoc->saves, 0);
  if (!saveAndClose) {
    EXPECT_TRUE(sourceDoc->open);
  }
  for (DocumentID id : host.DuplicatesOf(source)) {
    const emulator::Document* copy = host.FindDocument(id);
    if (!saveAndClose) {
      EXPECT_TRUE(copy->open) << copy->name;
      EXPECT_EQ(copy->saves, 0) << copy->name;
    }
    if (copy->saves > 0) {
      EXPECT_EQ(copy->crops.size(), 1u) << copy->name << " saved before its crop";
    }
    if (!copy->open) {
      EXPECT_GT(copy->saves, 0) << copy->name << " closed unsaved";
    }
  }
}

// A failure the plug-in does not ignore ends the run: after it come only the
// clean-up's selection of the source and, in save-and-close mode, its close.
void ExpectTheRunStopped(const EmulatedHost& host) {
  const std::vector<Call>& calls = host.Log().Calls();
  size_t failed = 0;
  while (failed < calls.size() && !calls[failed].injected) ++failed;
  int selections = 0, closes = 0;
  for (size_t i = failed + 1; i < calls.size(); ++i) {
    if (calls[i].op != Op::kPlay) continue;
    const uint32_t event = calls[i].event;
    EXPECT_TRUE(event == emulator::kEventSelect || event == emulator::kEventClose)
        << "after the failure: " << calls[i].text;
    selections += event == emulator::kEventSelect;
    closes += event == emulator::kEventClose;
  }
  EXPECT_LE(selections, 1);
  EXPECT_LE(closes, 1);
}

TEST(Faults, EveryHostCallCanFail) {
  const HostError kInjectedCodes[] = {-25920, -108, -128, -5000};
  for (emulator::EntryRoutine entry : {ENTRYPOINT, ENTRYPOINT3}) {
    const bool saveAndClose = entry == ENTRYPOINT3;
    auto cleanHost = HostWithSheet(3);
    const DocumentID cleanSource = cleanHost->Target();
    ASSERT_EQ(cleanHost->RunEntry(entry), 0);
    const Outcome clean = OutcomeOf(*cleanHost, cleanSource);
    // The clean run's suite calls, by number.
    std::vector<size_t> indexOfCall(1, 0);
    for (size_t i = 0; i < cleanHost->Log().Calls().size(); ++i)
      if (emulator::IsSuiteCall(cleanHost->Log().Calls()[i].op)) indexOfCall.push_back(i);

    for (HostError code : kInjectedCodes) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << (saveAndClose ? "ENTRYPOINT3" : "ENTRYPOINT") << ", code " << code
                                        << ", call " << n);
        auto host = HostWithSheet(3);
        const DocumentID source = host->Target();
        host->FailCall(n, code);
        const HostError result = host->RunEntry(entry);
        if (!host->FaultWasReached()) break;
        ASSERT_LT(size_t(n), indexOfCall.size()) << "the run made more calls than the clean one";
        SCOPED_TRACE(cleanHost->Log().Calls()[indexOfCall[n]].text);

        const Expected want = ExpectedAfter(cleanHost->Log(), indexOfCall[n], code);
        EXPECT_EQ(result, want.result);
        EXPECT_EQ(AlertsOf(*host), want.alerts);
        if (want.sameAsCleanRun) {
          EXPECT_EQ(OutcomeOf(*host, source), clean);
        } else {
          ExpectTheRunStopped(*host);
        }
        ExpectNothingLost(*host, source, saveAndClose);
        EXPECT_TRUE(LeftClean(*host));
      }
    }
  }
}

}  // namespace
