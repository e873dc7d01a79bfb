#include "emulator/emulated_host.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "emulator/descriptor_model.h"

namespace emulator {
namespace {

EmulatedHost* gActiveHost = nullptr;

EmulatedHost::Impl& Active() {
  if (gActiveHost == nullptr) {
    std::fprintf(stderr, "emulated host: a suite was called with no host active\n");
    std::abort();
  }
  return gActiveHost->impl();
}

constexpr uint32_t kKeyNull = FourCC("null");
constexpr uint32_t kKeyOne = FourCC("One ");
constexpr uint32_t kKeyList = FourCC("Vl  ");
constexpr uint32_t kKeyDocumentID = FourCC("DocI");
constexpr uint32_t kKeyRectangle = FourCC("T   ");
constexpr uint32_t kKeyAngle = FourCC("Angl");
constexpr uint32_t kKeySaving = FourCC("Svng");
constexpr uint32_t kClassDocument = FourCC("Dcmn");
constexpr uint32_t kClassProperty = FourCC("Prpr");
constexpr uint32_t kClassRectangle = FourCC("Rctn");
constexpr uint32_t kEnumOrdinal = FourCC("Ordn");
constexpr uint32_t kOrdinalTarget = FourCC("Trgt");
constexpr uint32_t kEnumYesNo = FourCC("YsN ");
constexpr uint32_t kNo = FourCC("N   ");
constexpr uint32_t kUnitPixels = FourCC("#Pxl");
constexpr uint32_t kUnitAngle = FourCC("#Ang");

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Quoted(uint32_t code) {
  std::string text(1, '\'');
  text += CodeText(code);
  text += '\'';
  return text;
}

}  // namespace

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
  return "?";
}

bool IsSuiteCall(Op op) {
  return op != Op::kInitializeDialogs && op != Op::kDeinitializeDialogs && op != Op::kStopAlert;
}

bool IsFreeOrRelease(Op op) {
  return op == Op::kDescriptorFree || op == Op::kListFree || op == Op::kReferenceFree ||
         op == Op::kReleaseSuite;
}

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
  return int(std::count_if(calls_.begin(), calls_.end(),
                           [event](const Call& c) { return c.op == Op::kPlay && c.event == event; }));
}

std::vector<std::string> CallLog::Lines() const {
  std::vector<std::string> lines;
  for (const Call& call : calls_) {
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

Detector ScriptedDetection(std::vector<double> values) {
  return [values = std::move(values)](const Document&, bool) { return DetectionAnswer{kNoError, values, true}; };
}

std::vector<double> LevelPhotographQuads(int photos) {
  std::vector<double> values;
  for (int i = 0; i < photos; ++i) {
    const double left = 100 + 500 * i, top = 200, right = left + 400, bottom = top + 300;
    const double corners[8] = {left, top, right, top, right, bottom, left, bottom};
    values.insert(values.end(), corners, corners + 8);
  }
  return values;
}

// ---------------------------------------------------------------------------
// The host's inside: handles, documents, faults and the events.

struct EmulatedHost::Impl {
  explicit Impl(EmulatedHost& host) : host(host) {}

  EmulatedHost& host;

  // What the C suites below may read of the host's settings.
  bool FailedPlayResult() const { return host.failedPlayResult_; }
  bool DetectionThrows() const { return host.detectionThrows_; }
  bool DetectionThrowsNonStandard() const { return host.detectionThrowsNonStandard_; }
  const std::function<void()>& DetectionRaise() const { return host.detectionRaise_; }
  bool PlaysWithoutResult() const { return host.playsWithoutResult_; }

  // Handles are numbers dressed as pointers: the plug-in never looks inside,
  // and a stale or foreign one is caught by the ledger, not by a crash.
  enum class Kind { kDescriptor, kList, kReference };
  struct Entry {
    Kind kind;
    int serial;
    bool live;
    std::string origin;
    std::shared_ptr<DescriptorData> descriptor;
    std::shared_ptr<ListData> list;
    std::shared_ptr<ReferenceData> reference;
  };
  std::map<uintptr_t, Entry> handles;
  int nextSerial = 1;

  // Documents, in the order they were opened; the target is the front of `order`.
  std::vector<std::unique_ptr<Document>> documents;
  std::vector<DocumentID> order;  // front to back
  DocumentID nextID = 1001;

  struct Fault {
    enum class Scope { kOverall, kOp, kEvent } scope;
    Op op;
    uint32_t event;
    int n;
    HostError code;
    FaultMode mode;
  };
  std::vector<Fault> faults;
  int suiteCalls = 0;
  std::map<Op, int> opCalls;
  std::map<uint32_t, int> eventCalls;
  std::map<int, int32_t> refusedRows;
  std::map<std::pair<std::string, int32_t>, int> heldSuites;

  // ---- the log and faults

  static std::string HandleName(Kind kind, int serial) {
    std::string name(1, kind == Kind::kDescriptor ? 'D' : kind == Kind::kList ? 'L' : 'R');
    name += std::to_string(serial);
    return name;
  }

  // Counts the call and decides whether a fault takes it.
  std::optional<HostError> Begin(Op op, uint32_t event = 0) {
    ++suiteCalls;
    const int opCount = ++opCalls[op];
    const int eventCount = op == Op::kPlay ? ++eventCalls[event] : 0;
    for (const Fault& f : faults) {
      int count = 0;
      switch (f.scope) {
        case Fault::Scope::kOverall: count = suiteCalls; break;
        case Fault::Scope::kOp: count = f.op == op ? opCount : 0; break;
        case Fault::Scope::kEvent: count = (op == Op::kPlay && f.event == event) ? eventCount : 0; break;
      }
      if (count == 0) continue;
      if (count == f.n || (f.mode == FaultMode::kFromThenOn && count > f.n)) return f.code;
    }
    return std::nullopt;
  }

  HostError Log(Op op, std::string text, HostError result, bool injected, uint32_t event = 0) {
    Call call;
    call.number = suiteCalls;
    call.op = op;
    call.event = event;
    call.text = std::move(text);
    call.result = result;
    call.injected = injected;
    if (injected && host.faultCall_ == 0) host.faultCall_ = suiteCalls;
    host.log_.Append(std::move(call));
    return result;
  }

  void Problem(std::string text) { host.problems_.push_back(std::move(text)); }

  // ---- the ledger

  template <typename Handle>
  Handle Issue(Kind kind, std::string origin) {
    const int serial = nextSerial++;
    const uintptr_t value = uintptr_t(0x7E500000) + uintptr_t(serial) * 16;
    Entry entry{kind, serial, true, std::move(origin), nullptr, nullptr, nullptr};
    if (kind == Kind::kDescriptor) entry.descriptor = std::make_shared<DescriptorData>();
    if (kind == Kind::kList) entry.list = std::make_shared<ListData>();
    if (kind == Kind::kReference) entry.reference = std::make_shared<ReferenceData>();
    handles.emplace(value, std::move(entry));
    return reinterpret_cast<Handle>(value);
  }

  // The entry behind a handle passed to `op`, or none with a problem recorded.
  Entry* Use(const void* handle, Kind kind, Op op) {
    if (handle == nullptr) {
      Problem(Format("%s was passed no handle", OpName(op)));
      return nullptr;
    }
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) {
      Problem(Format("%s was passed %p, which this host never handed out", OpName(op), handle));
      return nullptr;
    }
    Entry& entry = it->second;
    if (entry.kind != kind) {
      Problem(Format("%s was passed %s, a handle of another suite", OpName(op),
                     HandleName(entry.kind, entry.serial).c_str()));
      return nullptr;
    }
    if (!entry.live) {
      Problem(Format("%s was passed %s after it was freed", OpName(op), HandleName(entry.kind, entry.serial).c_str()));
      return nullptr;
    }
    return &entry;
  }

  std::string Name(const void* handle) const {
    if (handle == nullptr) return "none";
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) return Format("%p", handle);
    return HandleName(it->second.kind, it->second.serial);
  }

  int16_t Free(const void* handle, Kind kind, Op op) {
    const auto fault = Begin(op);
    const std::string text = Format("%s(%s)", OpName(op), Name(handle).c_str());
    Entry* entry = Use(handle, kind, op);
    // A failing free still frees: the plug-in never looks at the result, and the
    // ledger should speak only of what the plug-in did.
    if (entry != nullptr) {
      entry->live = false;
      entry->descriptor.reset();
      entry->list.reset();
      entry->reference.reset();
    }
    if (fault) return int16_t(Log(op, text, *fault, true));
    return int16_t(Log(op, text, entry != nullptr ? kNoError : kErrBadParameter, false));
  }

  std::vector<std::string> LiveHandles() const {
    std::vector<std::string> live;
    for (const auto& [value, entry] : handles)
      if (entry.live) live.push_back(HandleName(entry.kind, entry.serial) + " (" + entry.origin + ")");
    return live;
  }

  // ---- documents

  Document* Find(DocumentID id) {
    for (auto& doc : documents)
      if (doc->id == id) return doc.get();
    return nullptr;
  }
  Document* Target() {
    if (order.empty()) return nullptr;
    return Find(order.front());
  }
  void BringToFront(DocumentID id) {
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    order.insert(order.begin(), id);
  }
  DocumentID Open(std::string name, std::unique_ptr<DocumentContent> content, DocumentID duplicateOf) {
    auto doc = std::make_unique<Document>();
    doc->id = nextID++;
    doc->name = std::move(name);
    doc->content = std::move(content);
    doc->duplicateOf = duplicateOf;
    const DocumentID id = doc->id;
    documents.push_back(std::move(doc));
    BringToFront(id);
    return id;
  }

  // ---- the events

  // Whether a reference names the target document and nothing else.
  static bool IsTargetDocument(const ReferenceData& ref) {
    return ref.elements.size() == 1 && ref.elements[0].form == RefElement::Form::kEnum &&
           ref.elements[0].referenceClass == kClassDocument && ref.elements[0].enumType == kEnumOrdinal &&
           ref.elements[0].value == kOrdinalTarget;
  }

  HostError CheckTargetReference(const DescriptorData* request, const char* event) {
    const Item* item = request != nullptr ? request->Find(kKeyNull) : nullptr;
    if (item == nullptr || item->type != Item::Type::kReference || !IsTargetDocument(item->reference)) {
      Problem(Format("'%s' was played without \"null\" naming the target document", event));
      return kErrBadParameter;
    }
    return kNoError;
  }

  HostError PlaySelect(const DescriptorData* request) {
    const Item* item = request != nullptr ? request->Find(kKeyNull) : nullptr;
    if (item == nullptr || item->type != Item::Type::kReference || item->reference.elements.size() != 1 ||
        item->reference.elements[0].form != RefElement::Form::kID ||
        item->reference.elements[0].referenceClass != kClassDocument) {
      Problem("'slct' was played without \"null\" naming a document by its ID");
      return kErrBadParameter;
    }
    const DocumentID id = DocumentID(item->reference.elements[0].value);
    Document* doc = Find(id);
    if (doc == nullptr || !doc->open) return kErrNoSuchObject;
    BringToFront(id);
    return kNoError;
  }

  HostError PlayDuplicate(const DescriptorData* request) {
    if (HostError err = CheckTargetReference(request, "Dplc"); err != kNoError) return err;
    Document* source = Target();
    if (source == nullptr) return kErrNoSuchObject;
    std::unique_ptr<DocumentContent> content = source->content ? source->content->Duplicate() : nullptr;
    const int copies = int(std::count_if(documents.begin(), documents.end(),
                                         [&](const auto& d) { return d->duplicateOf == source->id; }));
    const DocumentID sourceID = source->id;
    Open(source->name + " copy " + std::to_string(copies + 1), std::move(content), sourceID);
    return kNoError;
  }

  HostError PlayCrop(const DescriptorData* request) {
    Document* target = Target();
    if (target == nullptr) return kErrNoSuchObject;
    // The crop runs with whatever keys arrived; a missing one counts as 0.
    CropValues crop;
    auto unitValue = [](const DescriptorData* d, uint32_t key, uint32_t unit) {
      const Item* item = d != nullptr ? d->Find(key) : nullptr;
      return item != nullptr && item->type == Item::Type::kUnitDouble && item->unit == unit ? item->number : 0.0;
    };
    const Item* rect = request != nullptr ? request->Find(kKeyRectangle) : nullptr;
    const DescriptorData* r =
        rect != nullptr && rect->type == Item::Type::kObject && rect->objectClass == kClassRectangle
            ? rect->object.get()
            : nullptr;
    crop.top = unitValue(r, FourCC("Top "), kUnitPixels);
    crop.left = unitValue(r, FourCC("Left"), kUnitPixels);
    crop.bottom = unitValue(r, FourCC("Btom"), kUnitPixels);
    crop.right = unitValue(r, FourCC("Rght"), kUnitPixels);
    crop.angleDegrees = unitValue(request, kKeyAngle, kUnitAngle);
    if (target->content) {
      if (HostError err = target->content->Crop(crop); err != kNoError) return err;
    }
    target->crops.push_back(crop);
    target->history.push_back("Crop");
    return kNoError;
  }

  HostError PlaySave() {
    Document* target = Target();
    if (target == nullptr) return kErrNoSuchObject;
    if (host.saver_) {
      if (HostError err = host.saver_(*target); err != kNoError) return err;
    }
    ++target->saves;
    target->savedWhenClosed = true;
    return kNoError;
  }

  HostError PlayClose(const DescriptorData* request) {
    const Item* saving = request != nullptr ? request->Find(kKeySaving) : nullptr;
    if (saving == nullptr || saving->type != Item::Type::kEnum || saving->enumType != kEnumYesNo ||
        saving->enumValue != kNo) {
      Problem("'Cls ' was played without \"Svng\" = 'YsN '/'N   '");
      return kErrBadParameter;
    }
    if (HostError err = CheckTargetReference(request, "Cls "); err != kNoError) return err;
    Document* target = Target();
    if (target == nullptr) return kErrNoSuchObject;
    target->open = false;
    order.erase(order.begin());
    return kNoError;
  }

  HostError PlayUndo(const DescriptorData* request) {
    if (request != nullptr) Problem("'undo' was played with a descriptor");
    Document* target = Target();
    if (target == nullptr || target->history.empty()) return kErrNotAvailable;
    target->history.pop_back();
    return kNoError;
  }

  HostError PlayDetection(const DescriptorData* request, DescriptorData* result) {
    const Item* one = request != nullptr ? request->Find(kKeyOne) : nullptr;
    if (one == nullptr || one->type != Item::Type::kBool || request->items.size() != 1) {
      Problem("the detection was played without exactly one item, \"One \"");
      return kErrBadParameter;
    }
    Document* target = Target();
    if (target == nullptr) return kErrNotAvailable;
    host.lastLargestOnly_ = one->flag;
    DetectionAnswer answer = host.detector_ ? host.detector_(*target, one->flag) : DetectionAnswer{};
    if (answer.code != kNoError) return answer.code;
    target->history.push_back(kDetectionEventName);
    if (answer.withList) {
      Item item;
      item.type = Item::Type::kList;
      item.list = std::move(answer.values);
      result->Set(kKeyList, std::move(item));
    }
    return kNoError;
  }

  HostError Play(uint32_t event, const DescriptorData* request, DescriptorData* result) {
    switch (event) {
      case kEventSelect: return PlaySelect(request);
      case kEventDuplicate: return PlayDuplicate(request);
      case kEventCrop: return PlayCrop(request);
      case kEventSave: return PlaySave();
      case kEventClose: return PlayClose(request);
      case kEventUndo: return PlayUndo(request);
      case kDetectionEventID: return PlayDetection(request, result);
      default:
        Problem("an event this host does not know was played: " + CodeText(event));
        return kErrNotAvailable;
    }
  }
};

// ---------------------------------------------------------------------------
// The C suites. Each is a thin function that logs, consults the faults and
// forwards to the active host.

namespace {

using Impl = EmulatedHost::Impl;
using Kind = Impl::Kind;

template <int Suite, int Slot>
int16_t UnexpectedSlot() {
  Impl& h = Active();
  h.Begin(Op::kUnexpectedSlot);
  h.Problem(Format("the plug-in called slot %d of suite %d, which it must never call", Slot, Suite));
  return int16_t(h.Log(Op::kUnexpectedSlot, Format("suite %d slot %d", Suite, Slot), kErrUnexpectedSlot, false));
}

template <int Suite, size_t N, size_t... I>
void FillUnexpected(UnusedSlot (&slots)[N], size_t first, std::index_sequence<I...>) {
  ((slots[I] = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<Suite, int(I)>)), ...);
  (void)first;
}

// Suite numbers in messages: 1 descriptor, 2 list, 3 reference, 4 control, 5 handle.
int16_t DescriptorMake(DescriptorHandle* out) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kDescriptorMake);
  if (out == nullptr) {
    h.Problem("descriptor.make was given nowhere to put the descriptor");
    return int16_t(h.Log(Op::kDescriptorMake, "descriptor.make(no slot)", kErrBadParameter, false));
  }
  if (*out != nullptr) h.Problem("descriptor.make was given a slot that already holds " + h.Name(*out));
  if (fault) {
    *out = nullptr;
    return int16_t(h.Log(Op::kDescriptorMake, "descriptor.make()", *fault, true));
  }
  *out = h.Issue<DescriptorHandle>(Kind::kDescriptor, Format("descriptor.make at call %d", h.suiteCalls));
  return int16_t(h.Log(Op::kDescriptorMake, "descriptor.make() -> " + h.Name(*out), kNoError, false));
}

int16_t DescriptorFree(DescriptorHandle d) { return Active().Free(d, Kind::kDescriptor, Op::kDescriptorFree); }

// A set operation: logs, checks the handle, and stores the item unless a fault
// takes the call.
int16_t SetItem(Op op, DescriptorHandle d, uint32_t key, Item item, const std::string& args) {
  Impl& h = Active();
  const auto fault = h.Begin(op);
  const std::string text = Format("%s(%s, %s, ", OpName(op), h.Name(d).c_str(), Quoted(key).c_str()) + args + ")";
  Impl::Entry* entry = h.Use(d, Kind::kDescriptor, op);
  if (fault) return int16_t(h.Log(op, text, *fault, true));
  if (entry == nullptr) return int16_t(h.Log(op, text, kErrBadParameter, false));
  entry->descriptor->Set(key, std::move(item));
  return int16_t(h.Log(op, text, kNoError, false));
}

int16_t SetUnitDouble(DescriptorHandle d, uint32_t key, uint32_t unit, double value) {
  Item item;
  item.type = Item::Type::kUnitDouble;
  item.unit = unit;
  item.number = value;
  return SetItem(Op::kSetUnitDouble, d, key, std::move(item), Format("%s, %.9g", Quoted(unit).c_str(), value));
}

int16_t SetBool(DescriptorHandle d, uint32_t key, uint8_t value) {
  Item item;
  item.type = Item::Type::kBool;
  item.flag = value != 0;
  if (value > 1) Active().Problem(Format("descriptor.setBool was passed %u, not 0 or 1", unsigned(value)));
  return SetItem(Op::kSetBool, d, key, std::move(item), value != 0 ? "true" : "false");
}

int16_t SetObject(DescriptorHandle d, uint32_t key, uint32_t objectClass, DescriptorHandle object) {
  Impl& h = Active();
  Item item;
  item.type = Item::Type::kObject;
  item.objectClass = objectClass;
  const std::string args = Quoted(objectClass) + ", " + h.Name(object);
  auto it = h.handles.find(reinterpret_cast<uintptr_t>(object));
  if (it != h.handles.end() && it->second.live && it->second.kind == Kind::kDescriptor)
    item.object = std::make_shared<DescriptorData>(*it->second.descriptor);
  else
    h.Use(object, Kind::kDescriptor, Op::kSetObject);  // records what is wrong with it
  return SetItem(Op::kSetObject, d, key, std::move(item), args);
}

int16_t SetEnum(DescriptorHandle d, uint32_t key, uint32_t enumType, uint32_t value) {
  Item item;
  item.type = Item::Type::kEnum;
  item.enumType = enumType;
  item.enumValue = value;
  return SetItem(Op::kSetEnum, d, key, std::move(item), Quoted(enumType) + ", " + Quoted(value));
}

int16_t SetReference(DescriptorHandle d, uint32_t key, ReferenceHandle reference) {
  Impl& h = Active();
  Item item;
  item.type = Item::Type::kReference;
  const std::string args = h.Name(reference);
  auto it = h.handles.find(reinterpret_cast<uintptr_t>(reference));
  if (it != h.handles.end() && it->second.live && it->second.kind == Kind::kReference)
    item.reference = *it->second.reference;
  else
    h.Use(reference, Kind::kReference, Op::kSetReference);
  return SetItem(Op::kSetReference, d, key, std::move(item), args);
}

int16_t GetInt32(DescriptorHandle d, uint32_t key, int32_t* value) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kGetInt32);
  std::string text = Format("descriptor.getInt32(%s, %s)", h.Name(d).c_str(), Quoted(key).c_str());
  Impl::Entry* entry = h.Use(d, Kind::kDescriptor, Op::kGetInt32);
  if (fault) return int16_t(h.Log(Op::kGetInt32, text, *fault, true));
  const Item* item = entry != nullptr ? entry->descriptor->Find(key) : nullptr;
  if (item == nullptr || item->type != Item::Type::kInt32 || value == nullptr)
    return int16_t(h.Log(Op::kGetInt32, text + " -> no such key", kErrNoSuchObject, false));
  *value = item->integer;
  return int16_t(h.Log(Op::kGetInt32, text + " -> " + std::to_string(item->integer), kNoError, false));
}

int16_t GetList(DescriptorHandle d, uint32_t key, ListHandle* out) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kGetList);
  std::string text = Format("descriptor.getList(%s, %s)", h.Name(d).c_str(), Quoted(key).c_str());
  Impl::Entry* entry = h.Use(d, Kind::kDescriptor, Op::kGetList);
  if (out != nullptr && *out != nullptr) h.Problem("descriptor.getList was given a slot that already holds a list");
  if (fault) return int16_t(h.Log(Op::kGetList, text, *fault, true));
  const Item* item = entry != nullptr ? entry->descriptor->Find(key) : nullptr;
  if (item == nullptr || item->type != Item::Type::kList || out == nullptr)
    return int16_t(h.Log(Op::kGetList, text + " -> no such key", kErrNoSuchObject, false));
  *out = h.Issue<ListHandle>(Kind::kList, Format("descriptor.getList at call %d", h.suiteCalls));
  h.handles.at(reinterpret_cast<uintptr_t>(*out)).list->values = item->list;
  return int16_t(h.Log(Op::kGetList, text + " -> " + h.Name(*out), kNoError, false));
}

int16_t ListFree(ListHandle l) { return Active().Free(l, Kind::kList, Op::kListFree); }

int16_t ListSize(ListHandle l, uint32_t* count) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kListSize);
  std::string text = Format("list.size(%s)", h.Name(l).c_str());
  Impl::Entry* entry = h.Use(l, Kind::kList, Op::kListSize);
  if (fault) return int16_t(h.Log(Op::kListSize, text, *fault, true));
  if (entry == nullptr || count == nullptr) return int16_t(h.Log(Op::kListSize, text, kErrBadParameter, false));
  *count = uint32_t(entry->list->values.size());
  return int16_t(h.Log(Op::kListSize, text + " -> " + std::to_string(*count), kNoError, false));
}

int16_t GetDouble(ListHandle l, uint32_t index, double* value) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kGetDouble);
  std::string text = Format("list.getDouble(%s, %u)", h.Name(l).c_str(), index);
  Impl::Entry* entry = h.Use(l, Kind::kList, Op::kGetDouble);
  if (fault) return int16_t(h.Log(Op::kGetDouble, text, *fault, true));
  if (entry == nullptr || value == nullptr || index >= entry->list->values.size())
    return int16_t(h.Log(Op::kGetDouble, text + " -> out of range", kErrBadParameter, false));
  *value = entry->list->values[index];
  return int16_t(h.Log(Op::kGetDouble, text + Format(" -> %.17g", *value), kNoError, false));
}

int16_t ReferenceMake(ReferenceHandle* out) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kReferenceMake);
  if (out == nullptr) {
    h.Problem("reference.make was given nowhere to put the reference");
    return int16_t(h.Log(Op::kReferenceMake, "reference.make(no slot)", kErrBadParameter, false));
  }
  if (*out != nullptr) h.Problem("reference.make was given a slot that already holds " + h.Name(*out));
  if (fault) {
    *out = nullptr;
    return int16_t(h.Log(Op::kReferenceMake, "reference.make()", *fault, true));
  }
  *out = h.Issue<ReferenceHandle>(Kind::kReference, Format("reference.make at call %d", h.suiteCalls));
  return int16_t(h.Log(Op::kReferenceMake, "reference.make() -> " + h.Name(*out), kNoError, false));
}

int16_t ReferenceFree(ReferenceHandle r) { return Active().Free(r, Kind::kReference, Op::kReferenceFree); }

int16_t Append(Op op, ReferenceHandle r, RefElement element, const std::string& args) {
  Impl& h = Active();
  const auto fault = h.Begin(op);
  const std::string text = Format("%s(%s, ", OpName(op), h.Name(r).c_str()) + args + ")";
  Impl::Entry* entry = h.Use(r, Kind::kReference, op);
  if (fault) return int16_t(h.Log(op, text, *fault, true));
  if (entry == nullptr) return int16_t(h.Log(op, text, kErrBadParameter, false));
  entry->reference->elements.push_back(element);
  return int16_t(h.Log(op, text, kNoError, false));
}

int16_t AppendByID(ReferenceHandle r, uint32_t referenceClass, uint32_t identifier) {
  RefElement e{RefElement::Form::kID, referenceClass, 0, identifier};
  return Append(Op::kAppendByID, r, e, Quoted(referenceClass) + ", " + std::to_string(int32_t(identifier)));
}

int16_t AppendByEnum(ReferenceHandle r, uint32_t referenceClass, uint32_t enumType, uint32_t value) {
  RefElement e{RefElement::Form::kEnum, referenceClass, enumType, value};
  return Append(Op::kAppendByEnum, r, e, Quoted(referenceClass) + ", " + Quoted(enumType) + ", " + Quoted(value));
}

int16_t AppendProperty(ReferenceHandle r, uint32_t referenceClass, uint32_t key) {
  RefElement e{RefElement::Form::kProperty, referenceClass, 0, key};
  return Append(Op::kAppendProperty, r, e, Quoted(referenceClass) + ", " + Quoted(key));
}

int16_t Play(DescriptorHandle* result, uint32_t event, DescriptorHandle descriptor, int32_t dialogOption) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kPlay, event);
  std::string text =
      Format("control.play(%s, %s, %d)", Quoted(event).c_str(), h.Name(descriptor).c_str(), int(dialogOption));
  if (result == nullptr) {
    h.Problem("control.play was given nowhere to put the result");
    return int16_t(h.Log(Op::kPlay, text, kErrBadParameter, false, event));
  }
  if (*result != nullptr) h.Problem("control.play was given a result slot that already holds " + h.Name(*result));
  *result = nullptr;
  const DescriptorData* request = nullptr;
  if (descriptor != nullptr) {
    Impl::Entry* entry = h.Use(descriptor, Kind::kDescriptor, Op::kPlay);
    if (entry != nullptr) request = entry->descriptor.get();
  }
  if (fault) {
    if (h.FailedPlayResult())
      *result = h.Issue<DescriptorHandle>(Kind::kDescriptor, Format("result of a failed play at call %d", h.suiteCalls));
    return int16_t(h.Log(Op::kPlay, text + (*result ? " -> result " + h.Name(*result) : ""), *fault, true, event));
  }
  if (event == kDetectionEventID && h.DetectionRaise()) {
    h.Log(Op::kPlay, text + " -> raises", kNoError, false, event);
    h.DetectionRaise()();
  }
  if (event == kDetectionEventID && h.DetectionThrowsNonStandard()) {
    h.Log(Op::kPlay, text + " -> throws", kNoError, false, event);
    throw 0x7E57;
  }
  if (event == kDetectionEventID && h.DetectionThrows()) {
    h.Log(Op::kPlay, text + " -> throws", kNoError, false, event);
    throw std::runtime_error("the host's detection threw");
  }
  DescriptorData answer;
  const HostError err = h.Play(event, request, &answer);
  if (!h.PlaysWithoutResult() && (err == kNoError || h.FailedPlayResult())) {
    *result = h.Issue<DescriptorHandle>(Kind::kDescriptor,
                                        Format("result of %s at call %d", Quoted(event).c_str(), h.suiteCalls));
    *h.handles.at(reinterpret_cast<uintptr_t>(*result)).descriptor = std::move(answer);
  }
  return int16_t(h.Log(Op::kPlay, text + (*result ? " -> result " + h.Name(*result) : ""), err, false, event));
}

int16_t Get(DescriptorHandle* result, ReferenceHandle reference) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kGet);
  std::string text = Format("control.get(%s)", h.Name(reference).c_str());
  if (result == nullptr) {
    h.Problem("control.get was given nowhere to put the result");
    return int16_t(h.Log(Op::kGet, text, kErrBadParameter, false));
  }
  if (*result != nullptr) h.Problem("control.get was given a result slot that already holds " + h.Name(*result));
  *result = nullptr;
  Impl::Entry* entry = h.Use(reference, Kind::kReference, Op::kGet);
  if (fault) return int16_t(h.Log(Op::kGet, text, *fault, true));
  if (entry == nullptr) return int16_t(h.Log(Op::kGet, text, kErrBadParameter, false));
  const auto& elements = entry->reference->elements;
  const bool isTargetID = elements.size() == 2 && elements[0].form == RefElement::Form::kProperty &&
                          elements[0].referenceClass == kClassProperty && elements[0].value == kKeyDocumentID &&
                          Impl::IsTargetDocument(ReferenceData{{elements[1]}});
  if (!isTargetID) {
    h.Problem("control.get was asked for a property this host does not serve");
    return int16_t(h.Log(Op::kGet, text, kErrNoSuchObject, false));
  }
  Document* target = h.Target();
  if (target == nullptr) return int16_t(h.Log(Op::kGet, text + " -> no document", kErrNoSuchObject, false));
  *result = h.Issue<DescriptorHandle>(Kind::kDescriptor, Format("result of control.get at call %d", h.suiteCalls));
  Item item;
  item.type = Item::Type::kInt32;
  item.integer = target->id;
  h.handles.at(reinterpret_cast<uintptr_t>(*result)).descriptor->Set(kKeyDocumentID, std::move(item));
  return int16_t(h.Log(Op::kGet, text + " -> result " + h.Name(*result), kNoError, false));
}

int16_t TypeIDForString(const char* name, uint32_t* typeID) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kTypeIDForString);
  std::string text = Format("control.typeIDForString(\"%s\")", name != nullptr ? name : "(none)");
  if (fault) return int16_t(h.Log(Op::kTypeIDForString, text, *fault, true));
  if (name == nullptr || typeID == nullptr || std::strcmp(name, kDetectionEventName) != 0)
    return int16_t(h.Log(Op::kTypeIDForString, text + " -> unknown", kErrNoSuchObject, false));
  *typeID = kDetectionEventID;
  return int16_t(h.Log(Op::kTypeIDForString, text + " -> " + Format("0x%08X", kDetectionEventID), kNoError, false));
}

// The six rows the host serves, in the plug-in's order.
struct ServedSuite {
  const char* name;
  int32_t version;
  const void* table;
};

DescriptorSuite MakeDescriptorSuite() {
  DescriptorSuite s{};
  s.make = DescriptorMake;
  s.free = DescriptorFree;
  FillUnexpected<1>(s.unused2to10, 2, std::make_index_sequence<9>{});
  s.setUnitDouble = SetUnitDouble;
  s.unused12 = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<1, 12>);
  s.setBool = SetBool;
  s.unused14 = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<1, 14>);
  s.setObject = SetObject;
  s.unused16 = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<1, 16>);
  s.setEnum = SetEnum;
  s.setReference = SetReference;
  FillUnexpected<1>(s.unused19to21, 19, std::make_index_sequence<3>{});
  s.getInt32 = GetInt32;
  FillUnexpected<1>(s.unused23to27, 23, std::make_index_sequence<5>{});
  s.getList = GetList;
  return s;
}

ListSuite MakeListSuite() {
  ListSuite s{};
  s.unused0 = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<2, 0>);
  s.free = ListFree;
  s.unused2 = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<2, 2>);
  s.size = ListSize;
  FillUnexpected<2>(s.unused4to17, 4, std::make_index_sequence<14>{});
  s.getDouble = GetDouble;
  return s;
}

ReferenceSuite MakeReferenceSuite() {
  ReferenceSuite s{};
  s.make = ReferenceMake;
  s.free = ReferenceFree;
  FillUnexpected<3>(s.unused2to5, 2, std::make_index_sequence<4>{});
  s.appendByID = AppendByID;
  s.unused7 = reinterpret_cast<UnusedSlot>(&UnexpectedSlot<3, 7>);
  s.appendByEnum = AppendByEnum;
  s.appendProperty = AppendProperty;
  return s;
}

ControlSuite MakeControlSuite() { return ControlSuite{Play, Get, TypeIDForString}; }

// The handle suites are acquired and never called: every slot is unexpected.
struct HandleSuite {
  UnusedSlot slots[8];
};
template <int Suite>
HandleSuite MakeHandleSuite() {
  HandleSuite s{};
  FillUnexpected<Suite>(s.slots, 0, std::make_index_sequence<8>{});
  return s;
}

const DescriptorSuite kDescriptorSuite = MakeDescriptorSuite();
const ListSuite kListSuite = MakeListSuite();
const ReferenceSuite kReferenceSuite = MakeReferenceSuite();
const ControlSuite kControlSuite = MakeControlSuite();
const HandleSuite kHandleSuite1 = MakeHandleSuite<5>();
const HandleSuite kHandleSuite2 = MakeHandleSuite<6>();

const ServedSuite kServedSuites[] = {
    {kDescriptorSuiteName, 3, &kDescriptorSuite}, {kListSuiteName, 2, &kListSuite},
    {kReferenceSuiteName, 3, &kReferenceSuite},   {kControlSuiteName, 3, &kControlSuite},
    {kHandleSuiteName, 1, &kHandleSuite1},        {kHandleSuiteName, 2, &kHandleSuite2},
};

int RowOf(const char* name, int32_t version) {
  if (name == nullptr) return 0;
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(kServedSuites[i].name, name) == 0 && kServedSuites[i].version == version) return i + 1;
  return 0;
}

int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kAcquireSuite);
  const std::string text = Format("basic.acquireSuite(\"%s\", %d)", name != nullptr ? name : "(none)", int(version));
  const int row = RowOf(name, version);
  if (fault) return h.Log(Op::kAcquireSuite, text, *fault, true);
  if (auto refused = h.refusedRows.find(row); refused != h.refusedRows.end())
    return h.Log(Op::kAcquireSuite, text + " -> refused", refused->second, false);
  if (row == 0 || suite == nullptr) return h.Log(Op::kAcquireSuite, text + " -> unknown", kErrUnknownSuite, false);
  *suite = kServedSuites[row - 1].table;
  ++h.heldSuites[{name, version}];
  return h.Log(Op::kAcquireSuite, text, kNoError, false);
}

int32_t ReleaseSuite(const char* name, int32_t version) {
  Impl& h = Active();
  const auto fault = h.Begin(Op::kReleaseSuite);
  const std::string text = Format("basic.releaseSuite(\"%s\", %d)", name != nullptr ? name : "(none)", int(version));
  auto held = h.heldSuites.find({name != nullptr ? name : "", version});
  if (held == h.heldSuites.end() || held->second == 0)
    h.Problem(text + " released a suite the plug-in did not hold");
  else
    --held->second;
  return h.Log(Op::kReleaseSuite, text, fault ? *fault : kNoError, fault.has_value());
}

const BasicSuite kBasicSuite{AcquireSuite, ReleaseSuite};

}  // namespace

// The support library's stand-in reports here. Its calls carry number 0: they
// are not suite calls and leave the numbering of those untouched.
struct EmulatedHost::SupportLibraryEvents {
  static void Initialize(void* context, const BasicSuite* basicSuite) {
    auto* host = static_cast<EmulatedHost*>(context);
    ++host->dialogDepth_;
    ++host->dialogSetUps_;
    Call call;
    call.op = Op::kInitializeDialogs;
    call.text = Format("support.InitializePIExpressDialogs(%s)", basicSuite != nullptr ? "basic suite" : "none");
    host->log_.Append(std::move(call));
  }
  static void Deinitialize(void* context, const BasicSuite* basicSuite) {
    auto* host = static_cast<EmulatedHost*>(context);
    if (host->dialogDepth_ == 0) host->problems_.push_back("dialogs torn down that were never set up");
    else --host->dialogDepth_;
    ++host->dialogTearDowns_;
    Call call;
    call.op = Op::kDeinitializeDialogs;
    call.text = Format("support.DeinitializePIExpressDialogs(%s)", basicSuite != nullptr ? "basic suite" : "none");
    host->log_.Append(std::move(call));
  }
  static void StopAlert(void* context, const char* message, int32_t code) {
    auto* host = static_cast<EmulatedHost*>(context);
    const bool up = host->dialogDepth_ > 0;
    if (!up) host->problems_.push_back("a stop alert was shown while no dialogs were set up");
    host->alerts_.push_back(Alert{message != nullptr ? message : "", code, up});
    Call call;
    call.op = Op::kStopAlert;
    call.text = Format("support.PIZStopAlert(\"%s\", %d)", message != nullptr ? message : "(none)", int(code));
    host->log_.Append(std::move(call));
  }
};

PlatformHooks InProcessPlatform() {
#if defined(_WIN32)
  return PlatformHooks{};
#else
  return PlatformHooks{StandInObserveSupportLibrary, StandInSetAltKeyDown};
#endif
}

EmulatedHost::EmulatedHost(PlatformHooks platform) : impl_(std::make_unique<Impl>(*this)), platform_(platform) {
  gActiveHost = this;
  if (platform_.observeSupportLibrary != nullptr) {
    const SupportLibraryObserver observer{this, SupportLibraryEvents::Initialize, SupportLibraryEvents::Deinitialize,
                                          SupportLibraryEvents::StopAlert};
    platform_.observeSupportLibrary(&observer);
  }
  if (platform_.setAltKeyDown != nullptr) platform_.setAltKeyDown(false);
}

EmulatedHost::~EmulatedHost() {
  if (platform_.observeSupportLibrary != nullptr) platform_.observeSupportLibrary(nullptr);
  if (gActiveHost == this) gActiveHost = nullptr;
}

DocumentID EmulatedHost::OpenDocument(std::string name, std::unique_ptr<DocumentContent> content) {
  return impl_->Open(std::move(name), std::move(content), 0);
}

const Document* EmulatedHost::FindDocument(DocumentID id) const { return impl_->Find(id); }

bool EmulatedHost::IsOpen(DocumentID id) const {
  const Document* doc = impl_->Find(id);
  return doc != nullptr && doc->open;
}

std::vector<DocumentID> EmulatedHost::OpenDocuments() const {
  std::vector<DocumentID> open;
  for (const auto& doc : impl_->documents)
    if (doc->open) open.push_back(doc->id);
  return open;
}

DocumentID EmulatedHost::Target() const { return impl_->order.empty() ? 0 : impl_->order.front(); }

std::vector<DocumentID> EmulatedHost::DuplicatesOf(DocumentID source) const {
  std::vector<DocumentID> copies;
  for (const auto& doc : impl_->documents)
    if (doc->duplicateOf == source) copies.push_back(doc->id);
  return copies;
}

void EmulatedHost::SetAltKeyDown(bool down) {
  if (platform_.setAltKeyDown != nullptr) platform_.setAltKeyDown(down);
}

const BasicSuite* EmulatedHost::BasicSuiteTable() const { return &kBasicSuite; }

HostError EmulatedHost::CallEntry(EntryRoutine entry, const EntryCall& call) {
  gActiveHost = this;
  actionParameters_.hostOwned = uint32_t(kUntouchedMark);
  actionParameters_.entryMark = kUntouchedMark;
  PluginMessage message{};
  std::memset(message.hostOwned, 0xA5, sizeof message.hostOwned);
  message.basicSuite = call.withBasicSuite ? &kBasicSuite : nullptr;
  message.actionParameters = call.withActionParameters ? &actionParameters_ : nullptr;
  const HostError result = entry(call.caller, call.selector, &message);
  for (const std::string& live : impl_->LiveHandles())
    problems_.push_back("handle " + live + " still live when the entry call returned");
  for (const auto& [suite, count] : impl_->heldSuites)
    if (count > 0)
      problems_.push_back(Format("suite \"%s\" version %d still held when the entry call returned",
                                 suite.first.c_str(), int(suite.second)));
  if (dialogDepth_ != 0) problems_.push_back("dialogs still set up when the entry call returned");
  if (uint32_t(actionParameters_.hostOwned) != uint32_t(kUntouchedMark))
    problems_.push_back("the first field of ActionParameters was written");
  return result;
}

void EmulatedHost::FailCall(int n, HostError code, FaultMode mode) {
  impl_->faults.push_back({Impl::Fault::Scope::kOverall, Op::kUnexpectedSlot, 0, n, code, mode});
}

void EmulatedHost::FailNth(Op op, int n, HostError code, FaultMode mode) {
  impl_->faults.push_back({Impl::Fault::Scope::kOp, op, 0, n, code, mode});
}

void EmulatedHost::FailNthEvent(uint32_t event, int n, HostError code, FaultMode mode) {
  impl_->faults.push_back({Impl::Fault::Scope::kEvent, Op::kPlay, event, n, code, mode});
}

void EmulatedHost::RefuseSuiteRow(int row, int32_t code) { impl_->refusedRows[row] = code; }

const Call* EmulatedHost::FailedCall() const {
  for (const Call& call : log_.Calls())
    if (call.injected) return &call;
  return nullptr;
}

std::vector<int32_t> EmulatedHost::AlertCodes() const {
  std::vector<int32_t> codes;
  for (const Alert& alert : alerts_) codes.push_back(alert.code);
  return codes;
}

std::vector<std::string> EmulatedHost::LiveHandles() const { return impl_->LiveHandles(); }

int EmulatedHost::HeldSuites() const {
  int held = 0;
  for (const auto& [suite, count] : impl_->heldSuites) held += count;
  return held;
}

}  // namespace emulator
