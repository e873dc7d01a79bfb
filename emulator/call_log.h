// The call log: every call the host sees, in order, as a person reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/host_codes.h"

namespace emulator {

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
// Whether the op answers with 32 bits (the basic suite) rather than the 16 of
// every other suite.
bool HasWideResult(Op op);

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

// printf into a std::string, for the log's texts and the ledger's findings.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace emulator
