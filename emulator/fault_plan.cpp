/*
 * Decides, call by call, whether a planned fault strikes. The Fail methods store faults after a
 * range check, and Begin raises the counters and then compares them with each fault in the order
 * added.
 */
#include "emulator/fault_plan.h"

#include <stdexcept>

namespace emulator {

// Throws before storing, so a refused fault leaves the plan as it was.
void FaultPlan::Add(Fault fault, bool wide) {
  if (!wide && (fault.code < INT16_MIN || fault.code > INT16_MAX))
    throw std::invalid_argument(Format("a fault with code %d: the suites answer with 16 bits", int(fault.code)));
  faults_.push_back(fault);
}

void FaultPlan::FailCall(int n, HostError code, FaultMode mode) {
  // The op is a filler that Begin does not read in this scope. The nth call may be of any op, so
  // the code must fit 16 bits.
  Add({Scope::kOverall, Op::kUnexpectedSlot, 0, n, code, mode}, false);
}

void FaultPlan::FailNth(Op op, int n, HostError code, FaultMode mode) {
  Add({Scope::kOp, op, 0, n, code, mode}, HasWideResult(op));
}

void FaultPlan::FailNthEvent(uint32_t event, int n, HostError code, FaultMode mode) {
  Add({Scope::kEvent, Op::kPlay, event, n, code, mode}, false);
}

std::optional<int32_t> FaultPlan::RefusalOf(int row) const {
  const auto refused = refusedRows_.find(row);
  if (refused == refusedRows_.end()) return std::nullopt;
  return refused->second;
}

std::optional<HostError> FaultPlan::Begin(Op op, uint32_t event) {
  // Counted before the faults are looked at, so failed calls take numbers too.
  ++suiteCalls_;
  const int opCount = ++opCalls_[op];
  const int eventCount = op == Op::kPlay ? ++eventCalls_[event] : 0;
  for (const Fault& f : faults_) {
    int count = 0;
    switch (f.scope) {
      case Scope::kOverall: count = suiteCalls_; break;
      case Scope::kOp: count = f.op == op ? opCount : 0; break;
      case Scope::kEvent: count = (op == Op::kPlay && f.event == event) ? eventCount : 0; break;
    }
    // Zero means the fault is aimed at other calls; without this, a fault with n of 0 would match
    // them.
    if (count == 0) continue;
    // With n = 3, kOnce matches count 3, while kFromThenOn matches 3, 4, 5 and on. The first match
    // wins.
    if (count == f.n || (f.mode == FaultMode::kFromThenOn && count > f.n)) return f.code;
  }
  return std::nullopt;
}

}  // namespace emulator
