// Every host call of a three-photograph run fails in turn, once and from then
// on, with every injected code. Whatever fails, the host hears 0 once the driver
// ran, sees at most one alert (the one the first failure that counts calls for),
// gets every handle back, and loses no document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tests/support/scenarios.h"

namespace {

using emulator::Call;
using emulator::EmulatedHost;
using emulator::FaultMode;
using emulator::Op;
using scenarios::AlertsOf;
using testing_support::HostWithSheet;
using testing_support::LeftClean;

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

// The failure that decides ends the run: after it come only the clean-up's
// selection of the source and, in save-and-close mode, its close.
void ExpectTheRunStopped(const EmulatedHost& host, const Call& decisive) {
  const std::vector<Call>& calls = host.Log().Calls();
  size_t failed = 0;
  while (failed < calls.size() && &calls[failed] != &decisive) ++failed;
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

TEST(Faults, EveryHostCallCanFailOnceOrFromThenOn) {
  for (emulator::EntryRoutine entry : {ENTRYPOINT, ENTRYPOINT3}) {
    const bool saveAndClose = entry == ENTRYPOINT3;
    auto cleanHost = HostWithSheet(3);
    const DocumentID cleanSource = cleanHost->Target();
    ASSERT_EQ(cleanHost->RunEntry(entry), 0);
    const Outcome clean = OutcomeOf(*cleanHost, cleanSource);
    const scenarios::CallRange detection = scenarios::DetectionRequestCalls(cleanHost->Log());
    ASSERT_LT(detection.first, detection.last);

    for (FaultMode mode : scenarios::kFaultModes)
      for (HostError code : scenarios::kInjectedCodes)
        for (int n = 1;; ++n) {
          SCOPED_TRACE(testing::Message() << (saveAndClose ? "ENTRYPOINT3" : "ENTRYPOINT") << ", "
                                          << scenarios::ModeName(mode) << ", code " << code << ", call " << n);
          auto host = HostWithSheet(3);
          const DocumentID source = host->Target();
          host->FailCall(n, code, mode);
          const HostError result = host->RunEntry(entry);
          if (!host->FaultWasReached()) break;
          SCOPED_TRACE(host->FailedCall()->text);

          const scenarios::Expected want = scenarios::ExpectedAfterFaults(host->Log(), detection);
          EXPECT_EQ(result, want.result);
          EXPECT_EQ(AlertsOf(*host), want.alerts);
          if (want.sameAsCleanRun) {
            EXPECT_EQ(OutcomeOf(*host, source), clean);
          } else {
            ExpectTheRunStopped(*host, *want.decisive);
          }
          ExpectNothingLost(*host, source, saveAndClose);
          EXPECT_TRUE(LeftClean(*host));
        }
  }
}

}  // namespace
