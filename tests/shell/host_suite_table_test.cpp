// The host suite table, acquired and released straight through the basic suite.
#include <gtest/gtest.h>

#include "shell/plugin_globals.h"
#include "tests/support/plugin_host.h"

namespace {

using emulator::Op;

// Copies the pointers as they stand at the moment of the call, so it has to be called again after
// each acquisition or release.
std::vector<const void*> SuiteVariables() {
  std::vector<const void*> variables;
  for (int16_t row = 0; row < kHostSuiteCount; ++row) variables.push_back(HostSuiteTable[row].suiteVariable);
  return variables;
}

bool AllNone() {
  for (const void* variable : SuiteVariables())
    if (variable != nullptr) return false;
  return true;
}

// Cuts off the routine's name and keeps the text from the bracket on, which lets acquisitions and
// releases be compared with the same kRowsInOrder list.
std::vector<std::string> CallsOf(const emulator::EmulatedHost& host, Op op) {
  std::vector<std::string> calls;
  for (const emulator::Call& call : host.Log().Calls())
    if (call.op == op) calls.push_back(call.text.substr(call.text.find('(')));
  return calls;
}

const std::vector<std::string> kRowsInOrder = {
    "(\"df135115-c769-11d0-8079-00c04fd7ec47\", 3)", "(\"df135116-c769-11d0-8079-00c04fd7ec47\", 2)",
    "(\"df135117-c769-11d0-8079-00c04fd7ec47\", 3)", "(\"bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee\", 3)",
    "(\"Tamblor Handle Suite for Plug-ins\", 1)",    "(\"Tamblor Handle Suite for Plug-ins\", 2)"};

TEST(HostSuiteTable, HoldsSixRowsWithTheHandleSuiteNameShared) {
  ASSERT_EQ(kHostSuiteCount, 6);
  EXPECT_EQ(HostSuiteTable[4].name, HostSuiteTable[5].name);
  EXPECT_EQ(HostSuiteTable[4].version, 1);
  EXPECT_EQ(HostSuiteTable[5].version, 2);
  // The two versions of the handle suite need a variable each, as both are held at the same time.
  EXPECT_NE(&HostSuiteTable[4].suiteVariable, &HostSuiteTable[5].suiteVariable);
}

TEST(HostSuiteTable, AcquiresAndReleasesEveryRowInOrder) {
  emulator::EmulatedHost host;
  ASSERT_EQ(AcquireHostSuites(host.BasicSuiteTable()), 0);
  EXPECT_EQ(CallsOf(host, Op::kAcquireSuite), kRowsInOrder);
  for (const void* variable : SuiteVariables()) EXPECT_NE(variable, nullptr);
  // Going through the global shows that the acquisition filled the pointer the plug-in itself
  // uses, not just an entry in the table.
  EXPECT_EQ(gDescriptorSuite->make != nullptr, true);

  ReleaseHostSuites(host.BasicSuiteTable());
  // Releases run in the same order as the acquisitions, not in reverse.
  EXPECT_EQ(CallsOf(host, Op::kReleaseSuite), kRowsInOrder);
  EXPECT_TRUE(AllNone());
  EXPECT_EQ(host.HeldSuites(), 0);

  // Released variables are none, so a second release makes no call.
  ReleaseHostSuites(host.BasicSuiteTable());
  EXPECT_EQ(host.Log().Count(Op::kReleaseSuite), 6);
  EXPECT_TRUE(host.Problems().empty());
}

TEST(HostSuiteTable, ARefusedRowStopsTheAcquisitionWhateverTheHostsCode) {
  for (int32_t code : {-1, 1, -30900, 0x7FFFFFFF}) {
    SCOPED_TRACE(code);
    emulator::EmulatedHost host;
    // Rows count from 1 here but from 0 in the table, so row 3 is HostSuiteTable[2].
    host.RefuseSuiteRow(3, code);
    // Any nonzero answer counts as a refusal, positive ones included, and the caller gets -30900
    // in place of the host's own code.
    EXPECT_EQ(AcquireHostSuites(host.BasicSuiteTable()), -30900);
    // Two successes and the refusal make three calls; rows 4 to 6 are not tried.
    EXPECT_EQ(host.Log().Count(Op::kAcquireSuite), 3);
    EXPECT_NE(HostSuiteTable[0].suiteVariable, nullptr);
    EXPECT_NE(HostSuiteTable[1].suiteVariable, nullptr);
    for (int row = 2; row < 6; ++row) EXPECT_EQ(HostSuiteTable[row].suiteVariable, nullptr) << "row " << row + 1;

    // A failed acquisition keeps what it already got, so the caller still has to release. Only the
    // two rows that are set are given back.
    ReleaseHostSuites(host.BasicSuiteTable());
    EXPECT_EQ(CallsOf(host, Op::kReleaseSuite), std::vector<std::string>(kRowsInOrder.begin(), kRowsInOrder.begin() + 2));
    EXPECT_EQ(host.HeldSuites(), 0);
    EXPECT_TRUE(host.Problems().empty());
  }
}

TEST(HostSuiteTable, NoBasicSuiteClearsEveryVariableAndCallsNothing) {
  emulator::EmulatedHost host;
  ASSERT_EQ(AcquireHostSuites(host.BasicSuiteTable()), 0);  // leaves all six set
  // The variables are cleared without being released, since there is no basic suite to release
  // them through. The host's log therefore stays at six acquisitions and no release.
  EXPECT_EQ(AcquireHostSuites(nullptr), -1);
  EXPECT_TRUE(AllNone());
  ReleaseHostSuites(nullptr);
  EXPECT_EQ(host.Log().Count(Op::kReleaseSuite), 0);
  EXPECT_EQ(host.Log().Count(Op::kAcquireSuite), 6);
}

TEST(HostSuiteTable, AStaleVariableIsNoneAgainAfterAFailedFirstRow) {
  emulator::EmulatedHost host;
  ASSERT_EQ(AcquireHostSuites(host.BasicSuiteTable()), 0);  // never released: stale
  host.RefuseSuiteRow(1, -5);
  // The refusal comes at the very first row, so rows 2 to 6 are never reached, yet their old
  // pointers must be gone too. Clearing cannot be left to each row's own acquisition.
  EXPECT_EQ(AcquireHostSuites(host.BasicSuiteTable()), -30900);
  EXPECT_TRUE(AllNone());
}

}  // namespace
