// The faults a test plans: which suite calls fail, with which code, once or
// from then on, and which suites are refused. The plan counts the suite calls
// it places its faults by, and it alone knows whether one was reached.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "emulator/call_log.h"

namespace emulator {

enum class FaultMode { kOnce, kFromThenOn };

class FaultPlan {
 public:
  // Calls count from 1. Every suite but the basic one answers with 16 bits: a
  // code that does not fit them could never reach the plug-in as given, and is
  // refused here (std::invalid_argument) rather than narrowed. Only a fault
  // aimed at acquireSuite or releaseSuite alone may use all 32 bits.
  void FailCall(int n, HostError code, FaultMode mode);
  void FailNth(Op op, int n, HostError code, FaultMode mode);
  void FailNthEvent(uint32_t event, int n, HostError code, FaultMode mode);

  // The suite in that row (1 to 6, in the plug-in's order) is refused with the
  // code: the host's own answer, not an injected fault.
  void RefuseSuiteRow(int row, int32_t code) { refusedRows_[row] = code; }
  std::optional<int32_t> RefusalOf(int row) const;

  // Counts a suite call (a play also under its event) and answers the code a
  // fault fails it with, if one does.
  std::optional<HostError> Begin(Op op, uint32_t event = 0);
  // The number Begin gave the call now being made.
  int CallNumber() const { return suiteCalls_; }
  // The call now being made was failed as Begin said.
  void NoteFailed() {
    if (firstFailed_ == 0) firstFailed_ = suiteCalls_;
  }
  bool Reached() const { return firstFailed_ != 0; }
  int FirstFailedCall() const { return firstFailed_; }  // 0 while none

 private:
  enum class Scope { kOverall, kOp, kEvent };
  struct Fault {
    Scope scope;
    Op op;
    uint32_t event;
    int n;
    HostError code;
    FaultMode mode;
  };
  void Add(Fault fault, bool wide);

  std::vector<Fault> faults_;
  int suiteCalls_ = 0;
  std::map<Op, int> opCalls_;
  std::map<uint32_t, int> eventCalls_;
  std::map<int, int32_t> refusedRows_;
  int firstFailed_ = 0;
};

}  // namespace emulator
