// The entry routines as the host calls them: who is accepted, what is written
// into ActionParameters, what the host gets back, and the set-up and tear-down
// around the driver on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/entry.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenarios.h"

namespace {

using emulator::Op;
using testing_support::HostWithSheet;
using testing_support::LeftClean;

constexpr const char* kInit = "support.InitializePIExpressDialogs(basic suite)";
constexpr const char* kInitNone = "support.InitializePIExpressDialogs(none)";
constexpr const char* kDeinit = "support.DeinitializePIExpressDialogs(basic suite)";
constexpr const char* kDeinitNone = "support.DeinitializePIExpressDialogs(none)";

std::string Acquire(int row) {
  static const char* const kRows[] = {
      "\"df135115-c769-11d0-8079-00c04fd7ec47\", 3", "\"df135116-c769-11d0-8079-00c04fd7ec47\", 2",
      "\"df135117-c769-11d0-8079-00c04fd7ec47\", 3", "\"bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee\", 3",
      "\"Tamblor Handle Suite for Plug-ins\", 1",    "\"Tamblor Handle Suite for Plug-ins\", 2"};
  return std::string("basic.acquireSuite(") + kRows[row - 1] + ")";
}
std::string Release(int row) {
  std::string text = Acquire(row);
  return "basic.releaseSuite" + text.substr(text.find('('));
}

// The calls of the shell itself: dialogs and suites, without the driver's.
std::vector<std::string> ShellCalls(const emulator::EmulatedHost& host) {
  std::vector<std::string> calls;
  for (const emulator::Call& call : host.Log().Calls()) {
    if (call.op != Op::kInitializeDialogs && call.op != Op::kDeinitializeDialogs && call.op != Op::kAcquireSuite &&
        call.op != Op::kReleaseSuite)
      continue;
    std::string text = call.text;
    const size_t refused = text.find(" -> refused");
    if (refused != std::string::npos) text.erase(refused);
    calls.push_back(text);
  }
  return calls;
}

// What the shell itself calls for a row: the dialogs around the acquisitions,
// then the releases.
std::vector<std::string> ShellCallsFor(const scenarios::EntryCase& c) {
  std::vector<std::string> calls = {c.call.withBasicSuite ? kInit : kInitNone};
  for (int row = 1; row <= c.acquisitions; ++row) calls.push_back(Acquire(row));
  calls.push_back(c.call.withBasicSuite ? kDeinit : kDeinitNone);
  for (int row = 1; row <= c.releases; ++row) calls.push_back(Release(row));
  return calls;
}

TEST(Entry, AcceptsOnlyTheExactCallerAndSelectorAndReturnsTheAcquisitionsResult) {
  for (const scenarios::EntryCase& c : scenarios::EntryCases()) {
    SCOPED_TRACE(c.name);
    auto host = HostWithSheet(1);
    if (c.refusedRow != 0) host->RefuseSuiteRow(c.refusedRow, -7);
    EXPECT_EQ(host->CallEntry(c.entry == scenarios::Entry::kExtract ? ENTRYPOINT : ENTRYPOINT3, c.call), c.result);
    EXPECT_EQ(ShellCalls(*host), ShellCallsFor(c));
    EXPECT_EQ(host->Log().ContainsEvent(emulator::kDetectionEventID), c.driverRuns);
    EXPECT_EQ(host->LastActionParameters().entryMark, c.mark);
    EXPECT_EQ(host->DialogSetUps(), 1);
    EXPECT_EQ(host->DialogTearDowns(), 1);
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(Entry, ReturnsZeroWhateverTheDriverMet) {
  // No photographs, a failed detection and a failed crop: the driver reports,
  // the host hears 0.
  for (emulator::EntryRoutine entry : {ENTRYPOINT, ENTRYPOINT3}) {
    auto none = HostWithSheet(0);
    EXPECT_EQ(none->RunEntry(entry), 0);
    auto failing = HostWithSheet(2);
    failing->FailNthEvent(emulator::kEventCrop, 1, -25920);
    EXPECT_EQ(failing->RunEntry(entry), 0);
    EXPECT_EQ(failing->Alerts().size(), 1u);
    EXPECT_TRUE(LeftClean(*none));
    EXPECT_TRUE(LeftClean(*failing));
  }
}

TEST(Entry, RunsTheDriverInItsOwnMode) {
  auto extract = HostWithSheet(2);
  ASSERT_EQ(testing_support::RunExtract(*extract), 0);
  EXPECT_EQ(extract->Log().CountEvent(emulator::kEventSave), 0);
  EXPECT_EQ(extract->OpenDocuments().size(), 3u);

  auto saveAndClose = HostWithSheet(2);
  ASSERT_EQ(testing_support::RunSaveAndClose(*saveAndClose), 0);
  EXPECT_EQ(saveAndClose->Log().CountEvent(emulator::kEventSave), 2);
  EXPECT_TRUE(saveAndClose->OpenDocuments().empty());
  EXPECT_TRUE(LeftClean(*extract));
  EXPECT_TRUE(LeftClean(*saveAndClose));
}

TEST(Entry, NothingIsCarriedFromOneCallToTheNext) {
  // A rejected call after an accepted one releases nothing a second time, and a
  // second accepted call acquires everything anew.
  auto host = HostWithSheet(1);
  ASSERT_EQ(testing_support::RunExtract(*host), 0);
  ASSERT_EQ(host->CallEntry(ENTRYPOINT, {"someone else", "Do It"}), 0);
  ASSERT_EQ(testing_support::RunSaveAndClose(*host), 0);
  EXPECT_EQ(host->Log().Count(Op::kAcquireSuite), 12);
  EXPECT_EQ(host->Log().Count(Op::kReleaseSuite), 12);
  EXPECT_TRUE(LeftClean(*host));
}

}  // namespace
