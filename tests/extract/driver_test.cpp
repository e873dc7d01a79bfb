// Whole runs of the driver through the entry routines: which documents are left
// open, which is the target, what was saved, and the one alert of a failed run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/extraction.h"
#include "shell/error_alerts.h"
#include "tests/support/failing_memory.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenarios.h"

namespace {

using emulator::EmulatedHost;
using emulator::Op;
using testing_support::CopyNumber;
using testing_support::HostWithDetection;
using testing_support::HostWithSheet;
using testing_support::LeftClean;
using testing_support::RunExtract;
using testing_support::RunSaveAndClose;

using scenarios::Shown;

std::vector<Shown> AlertsOf(const EmulatedHost& host) {
  for (const emulator::Alert& alert : host.Alerts()) EXPECT_TRUE(alert.dialogsUp) << alert.message;
  return scenarios::AlertsOf(host);
}

// A copy the run made: open, cropped once, saved as often as said.
void ExpectCopy(const EmulatedHost& host, DocumentID copy, bool open, int saves) {
  const emulator::Document* doc = host.FindDocument(copy);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->open, open) << doc->name;
  EXPECT_EQ(doc->saves, saves) << doc->name;
}

TEST(Driver, EveryPhotographSucceedsInExtractMode) {
  auto host = HostWithSheet(3);
  const DocumentID source = host->Target();
  ASSERT_EQ(RunExtract(*host), 0);
  ASSERT_EQ(host->DuplicatesOf(source).size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ExpectCopy(*host, CopyNumber(*host, source, n), true, 0);
    EXPECT_EQ(host->FindDocument(CopyNumber(*host, source, n))->crops.size(), 1u);
  }
  EXPECT_EQ(host->Target(), CopyNumber(*host, source, 1));
  EXPECT_TRUE(host->IsOpen(source));
  // The undo took the detection's step back: the source is as the user left it.
  EXPECT_TRUE(host->FindDocument(source)->history.empty());
  EXPECT_TRUE(host->Alerts().empty());
  EXPECT_TRUE(LeftClean(*host));
}

TEST(Driver, EveryPhotographSucceedsInSaveAndCloseMode) {
  auto host = HostWithSheet(3);
  const DocumentID source = host->Target();
  ASSERT_EQ(RunSaveAndClose(*host), 0);
  for (int n = 1; n <= 3; ++n) ExpectCopy(*host, CopyNumber(*host, source, n), false, 1);
  EXPECT_FALSE(host->IsOpen(source));
  EXPECT_EQ(host->FindDocument(source)->saves, 0);
  EXPECT_TRUE(host->OpenDocuments().empty());
  EXPECT_TRUE(host->Alerts().empty());
  EXPECT_TRUE(LeftClean(*host));
}

// The plays and gets of a run, as "get", "slct 1001", "Dplc", ...
std::vector<std::string> StepsOf(const EmulatedHost& host) {
  std::vector<std::string> steps;
  std::string selected;  // the number of the last reference by identifier
  for (const emulator::Call& call : host.Log().Calls()) {
    if (call.op == Op::kAppendByID)
      selected = call.text.substr(call.text.rfind(' ') + 1, call.text.rfind(')') - call.text.rfind(' ') - 1);
    if (call.op == Op::kGet) steps.push_back("get");
    if (call.op != Op::kPlay) continue;
    std::string step = emulator::CodeText(call.event);
    if (call.event == emulator::kEventSelect) step += " " + selected;
    steps.push_back(step);
  }
  return steps;
}

TEST(Driver, TakesEachPhotographsStepsInOrder) {
  auto host = HostWithSheet(3);
  const DocumentID sourceID = host->Target();
  const std::string source = std::to_string(sourceID);
  ASSERT_EQ(RunExtract(*host), 0);
  std::vector<std::string> want = {"get", "Gathrix0001", "undo"};
  // Each photograph: duplicate, crop the copy, read the copy's DocumentID,
  // select the source; then the source once more, and the copies last to first.
  for (int n = 1; n <= 3; ++n) want.insert(want.end(), {"Dplc", "Crop", "get", "slct " + source});
  want.push_back("slct " + source);
  for (int n = 3; n >= 1; --n)
    want.push_back("slct " + std::to_string(CopyNumber(*host, sourceID, n)));
  EXPECT_EQ(StepsOf(*host), want);
  // The DocumentID read after each crop is the copy's: the copies were
  // selected by those numbers, and each holds its own photograph's crop.
  for (int n = 1; n <= 3; ++n) {
    const emulator::Document* copy = host->FindDocument(CopyNumber(*host, sourceID, n));
    ASSERT_EQ(copy->crops.size(), 1u);
    EXPECT_EQ(copy->crops[0].left, 100 + 500 * (n - 1));
  }
  EXPECT_TRUE(LeftClean(*host));
}

// Only 0 is extract mode: every other value of the run mode saves and closes.
TEST(Driver, EveryRunModeButZeroSavesAndCloses) {
  const struct {
    RunMode mode;
    bool savesAndCloses;
  } kCases[] = {{0, false}, {1, true}, {2, true}, {0x80, true}, {0xFF, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "run mode " << int(c.mode));
    auto host = HostWithSheet(2);
    const DocumentID source = host->Target();
    {
      testing_support::SuitesHeld suites(*host);
      EXPECT_EQ(ExtractPhotos(c.mode), kNoError);
    }
    EXPECT_EQ(host->IsOpen(source), !c.savesAndCloses);
    EXPECT_EQ(host->Log().CountEvent(emulator::kEventSave), c.savesAndCloses ? 2 : 0);
    EXPECT_EQ(host->OpenDocuments().size(), c.savesAndCloses ? 0u : 3u);
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(Driver, OnePhotographInExtractModeEndsAsTheTarget) {
  auto host = HostWithSheet(1);
  const DocumentID source = host->Target();
  ASSERT_EQ(RunExtract(*host), 0);
  EXPECT_EQ(host->OpenDocuments(), (std::vector<DocumentID>{source, CopyNumber(*host, source, 1)}));
  EXPECT_EQ(host->Target(), CopyNumber(*host, source, 1));
  EXPECT_TRUE(LeftClean(*host));
}

TEST(Driver, ASheetWithNoPhotographsSaysSoOnceAndLeavesTheSourceOpen) {
  for (emulator::EntryRoutine entry : {ENTRYPOINT, ENTRYPOINT3}) {
    auto host = HostWithSheet(0);
    const DocumentID source = host->Target();
    ASSERT_EQ(host->RunEntry(entry), 0);
    EXPECT_EQ(AlertsOf(*host), (std::vector<Shown>{{kMessageNoPhotosFound, 0}}));
    EXPECT_EQ(host->OpenDocuments(), std::vector<DocumentID>{source});
    EXPECT_EQ(host->Log().CountEvent(emulator::kEventDuplicate), 0);
    EXPECT_EQ(host->Log().CountEvent(emulator::kEventSelect), 0);
    EXPECT_TRUE(LeftClean(*host));
  }
}

// What one failure, or two, leave behind, in save-and-close mode where it shows
// most; with two, the one the user reads.
TEST(Driver, AFailureEndsTheRunWithOneAlertAndLeavesWhatWasDone) {
  for (const scenarios::FailureCase& c : scenarios::FailureCases()) {
    SCOPED_TRACE(c.name);
    auto host = HostWithSheet(3);
    const DocumentID source = host->Target();
    for (const scenarios::Failure& failure : c.failures) scenarios::Inject(*host, failure);
    if (c.detectionThrows) host->MakeDetectionThrow();
    EXPECT_EQ(RunSaveAndClose(*host), 0);
    EXPECT_EQ(AlertsOf(*host), c.alerts);
    EXPECT_EQ(int(host->DuplicatesOf(source).size()), c.copies);
    for (int n = 1; n <= c.copies; ++n) {
      SCOPED_TRACE(testing::Message() << "copy " << n);
      const bool open = std::find(c.openCopies.begin(), c.openCopies.end(), n) != c.openCopies.end();
      const bool saved = std::find(c.savedCopies.begin(), c.savedCopies.end(), n) != c.savedCopies.end();
      ExpectCopy(*host, CopyNumber(*host, source, n), open, saved ? 1 : 0);
    }
    EXPECT_EQ(host->IsOpen(source), c.sourceOpen);
    EXPECT_EQ(host->FindDocument(source)->saves, 0);
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(Driver, ACancelledDetectionPlaysNoUndo) {
  auto host = HostWithSheet(2);
  host->FailNthEvent(emulator::kDetectionEventID, 1, -128);
  ASSERT_EQ(RunExtract(*host), 0);
  EXPECT_EQ(host->Log().CountEvent(emulator::kEventUndo), 0);
  EXPECT_TRUE(host->Alerts().empty());
  EXPECT_TRUE(LeftClean(*host));
}

TEST(Driver, AFailingUndoGoesUnnoticed) {
  auto host = HostWithSheet(2);
  host->FailNthEvent(emulator::kEventUndo, 1, -25920);
  const DocumentID source = host->Target();
  ASSERT_EQ(RunExtract(*host), 0);
  EXPECT_EQ(host->DuplicatesOf(source).size(), 2u);
  EXPECT_TRUE(host->Alerts().empty());
  EXPECT_TRUE(LeftClean(*host));
}

TEST(Driver, AListThatIsNotWholePhotographsMakesNoDocument) {
  for (size_t items : {7u, 12u, 17u}) {
    SCOPED_TRACE(items);
    auto host = HostWithDetection(std::vector<double>(items, 50.0));
    const DocumentID source = host->Target();
    ASSERT_EQ(RunSaveAndClose(*host), 0);
    EXPECT_EQ(AlertsOf(*host), (std::vector<Shown>{{kMessageAnError, 24946}}));
    EXPECT_TRUE(host->DuplicatesOf(source).empty());
    EXPECT_TRUE(host->IsOpen(source));
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(Driver, AWorkingArrayThatCannotBeHadIsOutOfMemory) {
  // The first allocation of a run is the PhotoQuad array, the second the
  // DocumentID array.
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    auto host = HostWithSheet(3);
    const DocumentID source = host->Target();
    testing_support::FailWorkingAllocation(nth);
    ASSERT_EQ(RunSaveAndClose(*host), 0);
    testing_support::FailWorkingAllocation(0);
    EXPECT_EQ(AlertsOf(*host), (std::vector<Shown>{{kMessageAnError, 65388}}));
    EXPECT_TRUE(host->DuplicatesOf(source).empty());
    EXPECT_TRUE(host->IsOpen(source));
    // Without the DocumentID array the source is still selected once.
    EXPECT_EQ(host->Log().CountEvent(emulator::kEventSelect), nth == 2 ? 1 : 0);
    EXPECT_EQ(testing_support::LiveWorkingBlocks(), 0);
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(Driver, FreesBothArraysOnEveryPath) {
  for (int photos : {0, 1, 3}) {
    auto clean = HostWithSheet(photos);
    ASSERT_EQ(RunSaveAndClose(*clean), 0);
    auto failing = HostWithSheet(photos);
    failing->FailNthEvent(emulator::kEventSave, 1, -1);
    ASSERT_EQ(RunSaveAndClose(*failing), 0);
    EXPECT_EQ(testing_support::LiveWorkingBlocks(), 0) << photos << " photographs";
  }
}

}  // namespace
