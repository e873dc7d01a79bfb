// The emulated host itself, where a fault in it would let a plug-in fault pass:
// the slot it names when the plug-in calls one it must not, and the codes it
// lets a test inject.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "emulator/emulated_host.h"

namespace {

using emulator::EmulatedHost;
using emulator::Op;

// Hands back the suite untyped, so each caller must cast it to the struct that fits the name and
// version it asked for. EXPECT_EQ records a refusal without ending the test.
const void* Acquired(const EmulatedHost& host, const char* name, int32_t version) {
  const void* suite = nullptr;
  EXPECT_EQ(host.BasicSuiteTable()->acquireSuite(name, version, &suite), 0);
  return suite;
}

TEST(EmulatedHost, NamesTheSlotThePlugInMustNotCall) {
  EmulatedHost host;
  const auto* descriptor = static_cast<const DescriptorSuite*>(Acquired(host, kDescriptorSuiteName, 3));
  const auto* list = static_cast<const ListSuite*>(Acquired(host, kListSuiteName, 2));
  const auto* reference = static_cast<const ReferenceSuite*>(Acquired(host, kReferenceSuiteName, 3));
  // Read as a bare array of slots, so the index is the slot number itself: handles[3] is slot 3.
  const auto* handles = static_cast<const UnusedSlot*>(Acquired(host, kHandleSuiteName, 2));
  // The array members carry their first and last slot in their names, so a slot is the first one
  // plus the index: unused2to10[8] is slot 2 + 8 = 10, and unused4to17[13] is slot 4 + 13 = 17.
  const struct {
    UnusedSlot slot;
    const char* problem;
  } kCases[] = {
      {descriptor->unused2to10[0], "slot 2 of the descriptor suite"},
      {descriptor->unused2to10[8], "slot 10 of the descriptor suite"},
      {descriptor->unused12, "slot 12 of the descriptor suite"},
      {descriptor->unused19to21[2], "slot 21 of the descriptor suite"},
      {descriptor->unused23to27[4], "slot 27 of the descriptor suite"},
      {list->unused0, "slot 0 of the list suite"},
      {list->unused4to17[13], "slot 17 of the list suite"},
      {reference->unused2to5[3], "slot 5 of the reference suite"},
      {reference->unused7, "slot 7 of the reference suite"},
      {handles[3], "slot 3 of the handle suite, version 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.problem);
    // One host serves all the rows and keeps its earlier problems, so a row is held to exactly one
    // more than there were before its call.
    const size_t before = host.Problems().size();
    // Every unexpected slot takes nothing and answers a 16-bit code.
    EXPECT_EQ(reinterpret_cast<int16_t (*)()>(c.slot)(), emulator::kErrUnexpectedSlot);
    // Fatal, because back() below needs at least one problem to read.
    ASSERT_EQ(host.Problems().size(), before + 1);
    EXPECT_EQ(host.Problems().back(), std::string("the plug-in called ") + c.problem + ", which it must never call");
  }
}

TEST(EmulatedHost, InjectsOnlyCodesTheFailedCallsResultCanCarry) {
  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain pointer and each row picks its
    // own way to inject.
    void (*fail)(EmulatedHost& host, HostError code);
    HostError code;
    bool accepted;
  } kCases[] = {
      {"any call, 16-bit low end", [](EmulatedHost& h, HostError c) { h.FailCall(1, c); }, -32768, true},
      {"any call, 16-bit high end", [](EmulatedHost& h, HostError c) { h.FailCall(1, c); }, 32767, true},
      {"any call, one below", [](EmulatedHost& h, HostError c) { h.FailCall(1, c); }, -32769, false},
      {"any call, one above", [](EmulatedHost& h, HostError c) { h.FailCall(1, c); }, 32768, false},
      {"a play", [](EmulatedHost& h, HostError c) { h.FailNthEvent(emulator::kEventCrop, 1, c); }, 40000, false},
      {"a free", [](EmulatedHost& h, HostError c) { h.FailNth(Op::kDescriptorFree, 1, c); }, -40000, false},
      // The basic suite answers with 32 bits.
      {"acquireSuite", [](EmulatedHost& h, HostError c) { h.FailNth(Op::kAcquireSuite, 1, c); }, -40000, true},
      {"releaseSuite", [](EmulatedHost& h, HostError c) { h.FailNth(Op::kReleaseSuite, 1, c); }, 70000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new host for each row, so a fault set by one row cannot still be pending in the next. No
    // suite is called: the code must be taken or refused at the moment it is set.
    EmulatedHost host;
    if (c.accepted) {
      EXPECT_NO_THROW(c.fail(host, c.code));
    } else {
      EXPECT_THROW(c.fail(host, c.code), std::invalid_argument);
    }
  }
}

TEST(EmulatedHost, AnAcquireSuiteFaultAnswersAllThirtyTwoBits) {
  EmulatedHost host;
  // -40000 lies below the 16-bit low end, -32768. Cut to 16 bits it would come back as 25536, so
  // the equality below fails if the width is lost.
  host.FailNth(Op::kAcquireSuite, 1, -40000);
  const void* suite = nullptr;
  EXPECT_EQ(host.BasicSuiteTable()->acquireSuite(kListSuiteName, 2, &suite), -40000);
  EXPECT_EQ(suite, nullptr);
  EXPECT_TRUE(host.FaultWasReached());
  EXPECT_EQ(host.FailedCall()->number, 1);
}

}  // namespace
