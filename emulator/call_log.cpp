/*
 * Turns recorded calls into readable text and counts them for a caller that wants to know what was
 * asked of the host. Append in the header fills calls_ in order, and the queries here walk it from
 * the front without changing it. Lines builds the padded text of each call and Trace joins those
 * lines. The free functions classify an Op or print a code, and need no log.
 */
#include "emulator/call_log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace emulator {

// Text longer than 511 characters is cut to fit the buffer, since vsnprintf stops there and adds
// the terminating null. The return copies the buffer into a std::string, so nothing points at the
// stack afterwards.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

const char* OpName(Op op) {
  switch (op) {
    case Op::kAcquireSuite: return "basic.acquireSuite";
    case Op::kReleaseSuite: return "basic.releaseSuite";
    case Op::kDescriptorMake: return "descriptor.make";
    case Op::kDescriptorFree: return "descriptor.free";
    case Op::kSetUnitDouble: return "descriptor.setUnitDouble";
    case Op::kSetBool: return "descriptor.setBool";
    case Op::kSetObject: return "descriptor.setObject";
    case Op::kSetEnum: return "descriptor.setEnum";
    case Op::kSetReference: return "descriptor.setReference";
    case Op::kGetInt32: return "descriptor.getInt32";
    case Op::kGetList: return "descriptor.getList";
    case Op::kListFree: return "list.free";
    case Op::kListSize: return "list.size";
    case Op::kGetDouble: return "list.getDouble";
    case Op::kReferenceMake: return "reference.make";
    case Op::kReferenceFree: return "reference.free";
    case Op::kAppendByID: return "reference.appendByID";
    case Op::kAppendByEnum: return "reference.appendByEnum";
    case Op::kAppendProperty: return "reference.appendProperty";
    case Op::kPlay: return "control.play";
    case Op::kGet: return "control.get";
    case Op::kTypeIDForString: return "control.typeIDForString";
    case Op::kUnexpectedSlot: return "unexpected slot";
    case Op::kInitializeDialogs: return "support.InitializePIExpressDialogs";
    case Op::kDeinitializeDialogs: return "support.DeinitializePIExpressDialogs";
    case Op::kStopAlert: return "support.PIZStopAlert";
  }
  // Reached by a value outside the enum. The switch has no default, so a compiler that checks enum
  // switches can point out an op added without a name.
  return "?";
}

// Defined by exclusion: a new op counts as a suite call unless it is added here.
bool IsSuiteCall(Op op) {
  return op != Op::kInitializeDialogs && op != Op::kDeinitializeDialogs && op != Op::kStopAlert;
}

bool IsFreeOrRelease(Op op) {
  return op == Op::kDescriptorFree || op == Op::kListFree || op == Op::kReferenceFree ||
         op == Op::kReleaseSuite;
}

bool HasWideResult(Op op) { return op == Op::kAcquireSuite || op == Op::kReleaseSuite; }

// Takes the bytes from the highest down: 0x44636D6E gives 0x44, 0x63, 0x6D, 0x6E, which reads
// Dcmn. One byte outside 0x20 to 0x7E gives up the text so far and the whole code is printed in
// hex, as 0x00000001 is. Where char is signed, bytes from 0x80 up are negative and fail the first
// test; elsewhere they fail the second.
std::string CodeText(uint32_t code) {
  if (code == kDetectionEventID) return kDetectionEventName;
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) return Format("0x%08" PRIX32, code);
    text += c;
  }
  return text;
}

int CallLog::Count(Op op) const {
  return int(std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

int CallLog::CountEvent(uint32_t event) const {
  // The op is tested too because event stays 0 by default in a call that is not a play, and would
  // otherwise match a search for event 0.
  return int(std::count_if(calls_.begin(), calls_.end(),
                           [event](const Call& c) { return c.op == Op::kPlay && c.event == event; }));
}

std::vector<std::string> CallLog::Lines() const {
  std::vector<std::string> lines;
  for (const Call& call : calls_) {
    // Both forms are four characters wide up to call 999, so the texts line up.
    std::string line = call.number > 0 ? Format("%3d ", call.number) : std::string("    ");
    line += call.text;
    if (call.result != kNoError) line += "  => " + std::to_string(call.result);
    if (call.injected) line += "   <- injected fault";
    lines.push_back(line);
  }
  return lines;
}

std::string CallLog::Trace() const {
  std::string trace;
  for (const std::string& line : Lines()) trace += line + "\n";
  return trace;
}

std::vector<Op> CallLog::Ops() const {
  std::vector<Op> ops;
  for (const Call& call : calls_) ops.push_back(call.op);
  return ops;
}

}  // namespace emulator
