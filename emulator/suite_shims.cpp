/*
 * Presents one emulated host to the plug-in as tables of plain functions. The basic suite hands
 * out the other tables by name and version, and each function reaches its HostState through a
 * single global pointer, so SetActiveHost must come before the first suite call. A call begins
 * with the fault plan, which numbers it and may take it, then checks its handles against the
 * ledger, acts and is logged. Faults are held back until misuse has been recorded, so an injected
 * failure does not hide a plug-in mistake. Outside the basic suite, results are narrowed to 16
 * bits on the way out.
 */
#include "emulator/suite_shims.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace emulator {
namespace {

// The suite functions have no parameter that could carry a host, so they all find it here. The
// pointer does not own the state.
HostState* gActive = nullptr;

// Aborts rather than answering an error, because without a host there is no log or problem list to
// record the call in.
HostState& Active() {
  if (gActive == nullptr) {
    std::fprintf(stderr, "emulated host: a suite was called with no host active\n");
    std::abort();
  }
  return *gActive;
}

// Appended rather than added: GCC 12 at -O3 misreads a chain of additions to a
// one-character string as an overlapping copy.
std::string Quoted(uint32_t code) {
  std::string text(1, '\'');
  text += CodeText(code);
  text += '\'';
  return text;
}

// Records the call under the number the fault plan gave it; a result that a
// fault injected is noted with the plan.
HostError Logged(HostState& h, Op op, std::string text, HostError result, bool injected, uint32_t event = 0) {
  // Begin must already have run for this call, since the number is read back from the plan here.
  // The result is returned unchanged, so a caller can log and answer in one expression.
  Call call;
  call.number = h.faults.CallNumber();
  call.op = op;
  call.event = event;
  call.text = std::move(text);
  call.result = result;
  call.injected = injected;
  if (injected) h.faults.NoteFailed();
  h.log.Append(std::move(call));
  return result;
}

// The answer of a suite other than the basic one. The fault plan admits no code
// beyond 16 bits; an event whose own code does not fit is the host's mistake.
int16_t Answer(HostState& h, HostError result) {
  // Codes from a detector, a saver or a document's content arrive here as they were given. A
  // result of -40000 is below -32768, so it is recorded as a problem before the cast cuts it down.
  if (result < INT16_MIN || result > INT16_MAX)
    h.problems.push_back(Format("the host answered %d, which the suite's 16-bit result cannot carry", int(result)));
  return int16_t(result);
}

// ---- Slots the plug-in must never call

enum class SuiteId { kDescriptor, kList, kReference, kControl, kHandle1, kHandle2 };

const char* SuiteName(SuiteId suite) {
  switch (suite) {
    case SuiteId::kDescriptor: return "the descriptor suite";
    case SuiteId::kList: return "the list suite";
    case SuiteId::kReference: return "the reference suite";
    case SuiteId::kControl: return "the control suite";
    case SuiteId::kHandle1: return "the handle suite, version 1";
    case SuiteId::kHandle2: return "the handle suite, version 2";
  }
  return "?";
}

// Each suite and slot pair gets a function of its own, because a slot called through the table has
// no other way to tell which one it was.
template <SuiteId Suite, int Slot>
int16_t UnexpectedSlot() {
  HostState& h = Active();
  // Counted like any suite call, but no fault takes it: the call itself is the fault.
  h.faults.Begin(Op::kUnexpectedSlot);
  h.problems.push_back(Format("the plug-in called slot %d of %s, which it must never call", Slot, SuiteName(Suite)));
  return Answer(h, Logged(h, Op::kUnexpectedSlot, Format("%s, slot %d", SuiteName(Suite), Slot), kErrUnexpectedSlot,
                          false));
}

// Fills slots first, first + 1, ... with the unexpected slot of that number.
template <SuiteId Suite, int First, size_t N, size_t... I>
void FillUnexpected(UnusedSlot (&slots)[N], std::index_sequence<I...>) {
  static_assert(sizeof...(I) == N);
  ((slots[I] = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<Suite, First + int(I)>)), ...);
}

// The length is deduced from the array, so First is the one number to keep in step with the
// table's layout.
template <SuiteId Suite, int First, size_t N>
void FillUnexpected(UnusedSlot (&slots)[N]) {
  FillUnexpected<Suite, First>(slots, std::make_index_sequence<N>{});
}

template <SuiteId Suite, int Slot>
UnusedSlot Unexpected() {
  return reinterpret_cast<UnusedSlot>(&UnexpectedSlot<Suite, Slot>);
}

// ---- Shared steps

int16_t Free(const void* handle, HandleKind kind, Op op) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(op);
  // The text is built before the ledger frees the handle, so it names the handle as it was passed.
  const std::string text = Format("%s(%s)", OpName(op), h.ledger.Name(handle).c_str());
  // A failing free still frees: the plug-in never looks at the result, and the
  // ledger should speak only of what the plug-in did.
  const HandleEntry* entry = h.ledger.Free(handle, kind, op);
  if (fault) return Answer(h, Logged(h, op, text, *fault, true));
  // The entry serves only as a sign of success, since what lay behind it has been dropped.
  return Answer(h, Logged(h, op, text, entry != nullptr ? kNoError : kErrBadParameter, false));
}

// A new handle for an out slot, after checking the slot; none when a fault takes the call.
template <typename Handle>
int16_t Make(Op op, HandleKind kind, Handle* out) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(op);
  // This comes before the fault is looked at, so a call with no slot is answered as a bad
  // parameter and is not noted as an injected failure.
  if (out == nullptr) {
    h.problems.push_back(Format("%s was given nowhere to put the handle", OpName(op)));
    return Answer(h, Logged(h, op, Format("%s(no slot)", OpName(op)), kErrBadParameter, false));
  }
  // Only recorded: the call goes on and overwrites the slot. The old handle stays live in the
  // ledger until it is freed through some other copy.
  if (*out != nullptr)
    h.problems.push_back(Format("%s was given a slot that already holds %s", OpName(op), h.ledger.Name(*out).c_str()));
  if (fault) {
    *out = nullptr;
    return Answer(h, Logged(h, op, Format("%s()", OpName(op)), *fault, true));
  }
  *out = h.ledger.Issue<Handle>(kind, Format("%s at call %d", OpName(op), h.faults.CallNumber()));
  return Answer(h, Logged(h, op, Format("%s() -> %s", OpName(op), h.ledger.Name(*out).c_str()), kNoError, false));
}

// ---- The descriptor suite

int16_t DescriptorMake(DescriptorHandle* out) { return Make(Op::kDescriptorMake, HandleKind::kDescriptor, out); }

int16_t DescriptorFree(DescriptorHandle d) { return Free(d, HandleKind::kDescriptor, Op::kDescriptorFree); }

// A set operation: logs, checks the handle, and stores the item unless a fault
// takes the call.
int16_t SetItem(Op op, DescriptorHandle d, uint32_t key, Item item, const std::string& args) {
  // The setters build the item and the log text of their arguments, and this does the rest. The
  // item is stored only if no fault was due and the descriptor handle is usable.
  HostState& h = Active();
  const auto fault = h.faults.Begin(op);
  const std::string text =
      Format("%s(%s, %s, ", OpName(op), h.ledger.Name(d).c_str(), Quoted(key).c_str()) + args + ")";
  // Used before the fault is answered, so a bad handle is recorded even in a call that was going
  // to fail anyway.
  HandleEntry* entry = h.ledger.Use(d, HandleKind::kDescriptor, op);
  if (fault) return Answer(h, Logged(h, op, text, *fault, true));
  if (entry == nullptr) return Answer(h, Logged(h, op, text, kErrBadParameter, false));
  entry->descriptor->Set(key, std::move(item));
  return Answer(h, Logged(h, op, text, kNoError, false));
}

int16_t SetUnitDouble(DescriptorHandle d, uint32_t key, uint32_t unit, double value) {
  Item item;
  item.type = Item::Type::kUnitDouble;
  item.unit = unit;
  item.number = value;
  // The log shortens the number to nine significant digits, so a third reads 0.333333333; the item
  // keeps the full double.
  return SetItem(Op::kSetUnitDouble, d, key, std::move(item), Format("%s, %.9g", Quoted(unit).c_str(), value));
}

int16_t SetBool(DescriptorHandle d, uint32_t key, uint8_t value) {
  Item item;
  item.type = Item::Type::kBool;
  item.flag = value != 0;
  // A value such as 2 is recorded as a problem but still stored as true.
  if (value > 1) Active().problems.push_back(Format("descriptor.setBool was passed %u, not 0 or 1", unsigned(value)));
  return SetItem(Op::kSetBool, d, key, std::move(item), value != 0 ? "true" : "false");
}

// A bad object handle does not stop the call: the item is stored with no object behind it, and the
// answer depends on d. A crop whose rectangle was set that way reads all four edges as 0.
int16_t SetObject(DescriptorHandle d, uint32_t key, uint32_t objectClass, DescriptorHandle object) {
  HostState& h = Active();
  Item item;
  item.type = Item::Type::kObject;
  item.objectClass = objectClass;
  const std::string args = Quoted(objectClass) + ", " + h.ledger.Name(object);
  // A copy: the caller's descriptor stays the caller's.
  if (const HandleEntry* entry = h.ledger.Peek(object, HandleKind::kDescriptor))
    item.object = std::make_shared<DescriptorData>(*entry->descriptor);
  else
    h.ledger.Use(object, HandleKind::kDescriptor, Op::kSetObject);  // records what is wrong with it
  return SetItem(Op::kSetObject, d, key, std::move(item), args);
}

int16_t SetEnum(DescriptorHandle d, uint32_t key, uint32_t enumType, uint32_t value) {
  Item item;
  item.type = Item::Type::kEnum;
  item.enumType = enumType;
  item.enumValue = value;
  return SetItem(Op::kSetEnum, d, key, std::move(item), Quoted(enumType) + ", " + Quoted(value));
}

// The reference is copied by value, so appending to it or freeing it later does not change the
// descriptor. A bad handle leaves an empty reference, which later fails the check for the target
// document because it has no elements.
int16_t SetReference(DescriptorHandle d, uint32_t key, ReferenceHandle reference) {
  HostState& h = Active();
  Item item;
  item.type = Item::Type::kReference;
  const std::string args = h.ledger.Name(reference);
  if (const HandleEntry* entry = h.ledger.Peek(reference, HandleKind::kReference))
    item.reference = *entry->reference;
  else
    h.ledger.Use(reference, HandleKind::kReference, Op::kSetReference);
  return SetItem(Op::kSetReference, d, key, std::move(item), args);
}

int16_t GetInt32(DescriptorHandle d, uint32_t key, int32_t* value) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kGetInt32);
  const std::string text = Format("descriptor.getInt32(%s, %s)", h.ledger.Name(d).c_str(), Quoted(key).c_str());
  const HandleEntry* entry = h.ledger.Use(d, HandleKind::kDescriptor, Op::kGetInt32);
  if (fault) return Answer(h, Logged(h, Op::kGetInt32, text, *fault, true));
  const Item* item = entry != nullptr ? entry->descriptor->Find(key) : nullptr;
  // An unusable handle, a missing key, another item type and a missing out pointer all get the
  // same answer, and *value is left alone. There is no conversion: a double or a flag is not
  // served as an integer.
  if (item == nullptr || item->type != Item::Type::kInt32 || value == nullptr)
    return Answer(h, Logged(h, Op::kGetInt32, text + " -> no such key", kErrNoSuchObject, false));
  *value = item->integer;
  return Answer(h, Logged(h, Op::kGetInt32, text + " -> " + std::to_string(item->integer), kNoError, false));
}

// The list handed out is a new handle with its own copy of the values. The plug-in must free it
// separately, and freeing the descriptor does not end it.
int16_t GetList(DescriptorHandle d, uint32_t key, ListHandle* out) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kGetList);
  const std::string text = Format("descriptor.getList(%s, %s)", h.ledger.Name(d).c_str(), Quoted(key).c_str());
  const HandleEntry* entry = h.ledger.Use(d, HandleKind::kDescriptor, Op::kGetList);
  if (out != nullptr && *out != nullptr)
    h.problems.push_back("descriptor.getList was given a slot that already holds a list");
  // A fault leaves *out as it was, whereas Make clears its slot.
  if (fault) return Answer(h, Logged(h, Op::kGetList, text, *fault, true));
  const Item* item = entry != nullptr ? entry->descriptor->Find(key) : nullptr;
  if (item == nullptr || item->type != Item::Type::kList || out == nullptr)
    return Answer(h, Logged(h, Op::kGetList, text + " -> no such key", kErrNoSuchObject, false));
  *out = h.ledger.Issue<ListHandle>(HandleKind::kList, Format("descriptor.getList at call %d", h.faults.CallNumber()));
  h.ledger.Peek(*out, HandleKind::kList)->list->values = item->list;
  return Answer(h, Logged(h, Op::kGetList, text + " -> " + h.ledger.Name(*out), kNoError, false));
}

// ---- The list suite

int16_t ListFree(ListHandle l) { return Free(l, HandleKind::kList, Op::kListFree); }

int16_t ListSize(ListHandle l, uint32_t* count) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kListSize);
  const std::string text = Format("list.size(%s)", h.ledger.Name(l).c_str());
  const HandleEntry* entry = h.ledger.Use(l, HandleKind::kList, Op::kListSize);
  if (fault) return Answer(h, Logged(h, Op::kListSize, text, *fault, true));
  // The count is in single doubles, not photographs: two detected quads give 16.
  if (entry == nullptr || count == nullptr) return Answer(h, Logged(h, Op::kListSize, text, kErrBadParameter, false));
  *count = uint32_t(entry->list->values.size());
  return Answer(h, Logged(h, Op::kListSize, text + " -> " + std::to_string(*count), kNoError, false));
}

int16_t GetDouble(ListHandle l, uint32_t index, double* value) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kGetDouble);
  const std::string text = Format("list.getDouble(%s, %u)", h.ledger.Name(l).c_str(), index);
  const HandleEntry* entry = h.ledger.Use(l, HandleKind::kList, Op::kGetDouble);
  if (fault) return Answer(h, Logged(h, Op::kGetDouble, text, *fault, true));
  // The entry is tested before its values are touched. Indexes start at 0, so a list of eight
  // serves 0 to 7 and refuses 8.
  if (entry == nullptr || value == nullptr || index >= entry->list->values.size())
    return Answer(h, Logged(h, Op::kGetDouble, text + " -> out of range", kErrBadParameter, false));
  *value = entry->list->values[index];
  // Seventeen significant digits are enough to tell any two doubles apart, so the log shows
  // exactly which value was handed over.
  return Answer(h, Logged(h, Op::kGetDouble, text + Format(" -> %.17g", *value), kNoError, false));
}

// ---- The reference suite

int16_t ReferenceMake(ReferenceHandle* out) { return Make(Op::kReferenceMake, HandleKind::kReference, out); }

int16_t ReferenceFree(ReferenceHandle r) { return Free(r, HandleKind::kReference, Op::kReferenceFree); }

// The counterpart of SetItem for references. Elements keep the order in which they were appended,
// and control.get depends on it: the property first, then the document.
int16_t Append(Op op, ReferenceHandle r, RefElement element, const std::string& args) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(op);
  const std::string text = Format("%s(%s, ", OpName(op), h.ledger.Name(r).c_str()) + args + ")";
  HandleEntry* entry = h.ledger.Use(r, HandleKind::kReference, op);
  if (fault) return Answer(h, Logged(h, op, text, *fault, true));
  if (entry == nullptr) return Answer(h, Logged(h, op, text, kErrBadParameter, false));
  entry->reference->elements.push_back(element);
  return Answer(h, Logged(h, op, text, kNoError, false));
}

int16_t AppendByID(ReferenceHandle r, uint32_t referenceClass, uint32_t identifier) {
  RefElement e{RefElement::Form::kID, referenceClass, 0, identifier};
  // The identifier is logged as signed, so 0xFFFFFFFF reads -1, while the element keeps the
  // unsigned value.
  return Append(Op::kAppendByID, r, e, Quoted(referenceClass) + ", " + std::to_string(int32_t(identifier)));
}

// Builds the form in which the host expects the target document: 'Dcmn', 'Ordn', 'Trgt'.
int16_t AppendByEnum(ReferenceHandle r, uint32_t referenceClass, uint32_t enumType, uint32_t value) {
  RefElement e{RefElement::Form::kEnum, referenceClass, enumType, value};
  return Append(Op::kAppendByEnum, r, e, Quoted(referenceClass) + ", " + Quoted(enumType) + ", " + Quoted(value));
}

// The key goes into the element's value, where HostEvents::Get compares it with "DocI"; the
// enumeration type is unused and stays 0.
int16_t AppendProperty(ReferenceHandle r, uint32_t referenceClass, uint32_t key) {
  RefElement e{RefElement::Form::kProperty, referenceClass, 0, key};
  return Append(Op::kAppendProperty, r, e, Quoted(referenceClass) + ", " + Quoted(key));
}

// ---- The control suite

// Leaves the play by an exception of its own, as a host's detection might.
void ThrowFromTheDetection(HostState& h, const std::string& text) {
  const PlayBehaviour& play = h.play;
  // With none of the three set, this returns quietly and the play goes on. Once one is set, the
  // function does not return normally.
  if (!play.detectionRaise && !play.detectionThrowsNonStandard && !play.detectionThrows) return;
  // Logged here because leaving by an exception skips the logging at the end of Play. No code
  // reaches the plug-in, so kNoError merely fills the field.
  Logged(h, Op::kPlay, text + (play.detectionRaise ? " -> raises" : " -> throws"), kNoError, false, kDetectionEventID);
  // If the caller's raise does return, control falls through to a throw: the int if that was asked
  // for, otherwise the runtime_error.
  if (play.detectionRaise) play.detectionRaise();
  if (play.detectionThrowsNonStandard) throw 0x7E57;
  throw std::runtime_error("the host's detection threw");
}

// The origin carries the call number, so a leaked result can be traced to its play, as in "result
// of 'Crop' at call 12".
DescriptorHandle IssueResult(HostState& h, const std::string& origin) {
  return h.ledger.Issue<DescriptorHandle>(HandleKind::kDescriptor, Format("%s at call %d", origin.c_str(),
                                                                          h.faults.CallNumber()));
}

// Runs one event from request to result. The slot is cleared early, so an error answer leaves a
// null result unless failedPlaysHandBackResult asks for a handle, and a throwing detection leaves
// none.
int16_t Play(DescriptorHandle* result, uint32_t event, DescriptorHandle descriptor, int32_t dialogOption) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kPlay, event);
  const std::string text = Format("control.play(%s, %s, %d)", Quoted(event).c_str(), h.ledger.Name(descriptor).c_str(),
                                  int(dialogOption));
  if (result == nullptr) {
    h.problems.push_back("control.play was given nowhere to put the result");
    return Answer(h, Logged(h, Op::kPlay, text, kErrBadParameter, false, event));
  }
  if (*result != nullptr)
    h.problems.push_back("control.play was given a result slot that already holds " + h.ledger.Name(*result));
  *result = nullptr;
  const DescriptorData* request = nullptr;
  // Playing without a descriptor is allowed and records nothing here. A bad handle is recorded by
  // Use, and the event then runs with a null request as well.
  if (descriptor != nullptr) {
    if (const HandleEntry* entry = h.ledger.Use(descriptor, HandleKind::kDescriptor, Op::kPlay))
      request = entry->descriptor.get();
  }
  // Reads *result at the time of the call, so it must be used only after the slot has its final
  // value.
  auto withResult = [&h, &result](const std::string& base) {
    return *result != nullptr ? base + " -> result " + h.ledger.Name(*result) : base;
  };
  if (fault) {
    if (h.play.failedPlaysHandBackResult) *result = IssueResult(h, "result of a failed play");
    return Answer(h, Logged(h, Op::kPlay, withResult(text), *fault, true, event));
  }
  // Comes after the fault test, so a fault due on this call wins over a throw.
  if (event == kDetectionEventID) ThrowFromTheDetection(h, text);

  DescriptorData answer;
  const HostError err = h.events.Play(event, request, &answer);
  // playsHandBackNoResult wins over the rest. Without it, a success hands back a descriptor even
  // when the event left it empty, and a failure does so only if asked to.
  if (!h.play.playsHandBackNoResult && (err == kNoError || h.play.failedPlaysHandBackResult)) {
    *result = IssueResult(h, "result of " + Quoted(event));
    *h.ledger.Peek(*result, HandleKind::kDescriptor)->descriptor = std::move(answer);
  }
  return Answer(h, Logged(h, Op::kPlay, withResult(text), err, false, event));
}

// Handles slot, reference and fault in the order Play does, but a failed get never hands back a
// descriptor, and a bad reference ends the call before HostEvents sees it.
int16_t Get(DescriptorHandle* result, ReferenceHandle reference) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kGet);
  const std::string text = Format("control.get(%s)", h.ledger.Name(reference).c_str());
  if (result == nullptr) {
    h.problems.push_back("control.get was given nowhere to put the result");
    return Answer(h, Logged(h, Op::kGet, text, kErrBadParameter, false));
  }
  if (*result != nullptr)
    h.problems.push_back("control.get was given a result slot that already holds " + h.ledger.Name(*result));
  *result = nullptr;
  const HandleEntry* entry = h.ledger.Use(reference, HandleKind::kReference, Op::kGet);
  if (fault) return Answer(h, Logged(h, Op::kGet, text, *fault, true));
  if (entry == nullptr) return Answer(h, Logged(h, Op::kGet, text, kErrBadParameter, false));
  DescriptorData answer;
  const HostError err = h.events.Get(*entry->reference, &answer);
  if (err != kNoError) return Answer(h, Logged(h, Op::kGet, text + " -> nothing", err, false));
  *result = IssueResult(h, "result of control.get");
  *h.ledger.Peek(*result, HandleKind::kDescriptor)->descriptor = std::move(answer);
  return Answer(h, Logged(h, Op::kGet, text + " -> result " + h.ledger.Name(*result), kNoError, false));
}

int16_t TypeIDForString(const char* name, uint32_t* typeID) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kTypeIDForString);
  const std::string text = Format("control.typeIDForString(\"%s\")", name != nullptr ? name : "(none)");
  if (fault) return Answer(h, Logged(h, Op::kTypeIDForString, text, *fault, true));
  // The name is tested for null before strcmp reads it. An unknown name leaves *typeID untouched.
  if (name == nullptr || typeID == nullptr || std::strcmp(name, kDetectionEventName) != 0)
    return Answer(h, Logged(h, Op::kTypeIDForString, text + " -> unknown", kErrNoSuchObject, false));
  *typeID = kDetectionEventID;
  return Answer(h, Logged(h, Op::kTypeIDForString, text + Format(" -> 0x%08X", kDetectionEventID), kNoError, false));
}

// ---- The tables, slot by slot

DescriptorSuite MakeDescriptorSuite() {
  // The numbers passed to the fillers must follow the layout of the table. After slots 19 to 21
  // comes getInt32 as 22, and after 23 to 27 comes getList as 28; a wrong start would report the
  // wrong slot.
  DescriptorSuite s{};
  s.make = DescriptorMake;
  s.free = DescriptorFree;
  FillUnexpected<SuiteId::kDescriptor, 2>(s.unused2to10);
  s.setUnitDouble = SetUnitDouble;
  s.unused12 = Unexpected<SuiteId::kDescriptor, 12>();
  s.setBool = SetBool;
  s.unused14 = Unexpected<SuiteId::kDescriptor, 14>();
  s.setObject = SetObject;
  s.unused16 = Unexpected<SuiteId::kDescriptor, 16>();
  s.setEnum = SetEnum;
  s.setReference = SetReference;
  FillUnexpected<SuiteId::kDescriptor, 19>(s.unused19to21);
  s.getInt32 = GetInt32;
  FillUnexpected<SuiteId::kDescriptor, 23>(s.unused23to27);
  s.getList = GetList;
  return s;
}

// By the same count, size is slot 3 and getDouble slot 18.
ListSuite MakeListSuite() {
  ListSuite s{};
  s.unused0 = Unexpected<SuiteId::kList, 0>();
  s.free = ListFree;
  s.unused2 = Unexpected<SuiteId::kList, 2>();
  s.size = ListSize;
  FillUnexpected<SuiteId::kList, 4>(s.unused4to17);
  s.getDouble = GetDouble;
  return s;
}

ReferenceSuite MakeReferenceSuite() {
  ReferenceSuite s{};
  s.make = ReferenceMake;
  s.free = ReferenceFree;
  FillUnexpected<SuiteId::kReference, 2>(s.unused2to5);
  s.appendByID = AppendByID;
  s.unused7 = Unexpected<SuiteId::kReference, 7>();
  s.appendByEnum = AppendByEnum;
  s.appendProperty = AppendProperty;
  return s;
}

// Filled by position, so the order here must match the order of the fields in ControlSuite.
ControlSuite MakeControlSuite() { return ControlSuite{Play, Get, TypeIDForString}; }

// The handle suites are acquired and never called: every slot is unexpected.
struct HandleSuite {
  UnusedSlot slots[8];
};
// The suite is a template parameter so that a stray call reports which version of the handle suite
// it came through.
template <SuiteId Suite>
HandleSuite MakeHandleSuite() {
  HandleSuite s{};
  FillUnexpected<Suite, 0>(s.slots);
  return s;
}

// The tables are constant and hold functions only, so one set serves whichever host is active.
const DescriptorSuite kDescriptorSuite = MakeDescriptorSuite();
const ListSuite kListSuite = MakeListSuite();
const ReferenceSuite kReferenceSuite = MakeReferenceSuite();
const ControlSuite kControlSuite = MakeControlSuite();
const HandleSuite kHandleSuite1 = MakeHandleSuite<SuiteId::kHandle1>();
const HandleSuite kHandleSuite2 = MakeHandleSuite<SuiteId::kHandle2>();

// The six rows the host serves, in the plug-in's order.
struct ServedSuite {
  const char* name;
  int32_t version;
  const void* table;
};
// The order matters: a row's position, counted from 1, is the number by which the fault plan is
// asked for a refusal.
const ServedSuite kServedSuites[] = {
    {kDescriptorSuiteName, 3, &kDescriptorSuite}, {kListSuiteName, 2, &kListSuite},
    {kReferenceSuiteName, 3, &kReferenceSuite},   {kControlSuiteName, 3, &kControlSuite},
    {kHandleSuiteName, 1, &kHandleSuite1},        {kHandleSuiteName, 2, &kHandleSuite2},
};

// Returns 0 for no match, which is why rows count from 1: the handle suite, version 2, sits at
// index 5 and gives 6. The bound of the loop must stay equal to the number of rows.
int RowOf(const char* name, int32_t version) {
  if (name == nullptr) return 0;
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(kServedSuites[i].name, name) == 0 && kServedSuites[i].version == version) return i + 1;
  return 0;
}

// ---- The basic suite

int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kAcquireSuite);
  const std::string text =
      Format("basic.acquireSuite(\"%s\", %d)", name != nullptr ? name : "(none)", int(version));
  const int row = RowOf(name, version);
  if (fault) return Logged(h, Op::kAcquireSuite, text, *fault, true);
  // A refusal belongs to the suite rather than to the call number, so it is logged as not injected
  // and the plan is not told of a failure.
  if (const auto refused = h.faults.RefusalOf(row))
    return Logged(h, Op::kAcquireSuite, text + " -> refused", *refused, false);
  if (row == 0 || suite == nullptr) return Logged(h, Op::kAcquireSuite, text + " -> unknown", kErrUnknownSuite, false);
  *suite = kServedSuites[row - 1].table;
  // Only a successful acquire counts as held. The name cannot be null here, because RowOf gives 0
  // for null and that case has already returned.
  ++h.heldSuites[{name, version}];
  return Logged(h, Op::kAcquireSuite, text, kNoError, false);
}

int32_t ReleaseSuite(const char* name, int32_t version) {
  HostState& h = Active();
  const auto fault = h.faults.Begin(Op::kReleaseSuite);
  const std::string text =
      Format("basic.releaseSuite(\"%s\", %d)", name != nullptr ? name : "(none)", int(version));
  // A null name is looked up as "", since a std::string must not be built from a null pointer.
  auto held = h.heldSuites.find({name != nullptr ? name : "", version});
  // An entry stays in the map with a count of 0 after its last release, so both cases mean that
  // the suite is not held.
  if (held == h.heldSuites.end() || held->second == 0)
    h.problems.push_back(text + " released a suite the plug-in did not hold");
  else
    --held->second;
  // The hold has been given up by now even if a fault answers, so the plug-in need not release
  // again after a failure.
  return Logged(h, Op::kReleaseSuite, text, fault ? *fault : kNoError, fault.has_value());
}

const BasicSuite kBasicSuite{AcquireSuite, ReleaseSuite};

}  // namespace

const BasicSuite* EmulatedBasicSuite() { return &kBasicSuite; }

// The caller keeps the state alive while it is active. After setting null, the next suite call
// aborts.
void SetActiveHost(HostState* state) { gActive = state; }

// Returns null when no host is active, where Active would abort.
HostState* ActiveHost() { return gActive; }

}  // namespace emulator
