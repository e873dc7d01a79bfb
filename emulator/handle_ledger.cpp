/*
 * Gives out made-up handle values and checks each one that comes back. IssueValue stores an entry
 * under a new value, Use looks it up and notes misuse in problems_, and Free goes through Use
 * before marking the entry dead. Entries are kept after being freed, which lets a late use be told
 * from a value that was not issued here.
 */
#include "emulator/handle_ledger.h"

namespace emulator {
namespace {

// The kind's letter and the serial: a list with serial 7 is L7. Serials are shared by the three
// kinds, so no two handles have the same number.
std::string HandleName(HandleKind kind, int serial) {
  std::string name(1, kind == HandleKind::kDescriptor ? 'D' : kind == HandleKind::kList ? 'L' : 'R');
  name += std::to_string(serial);
  return name;
}

}  // namespace

uintptr_t HandleLedger::IssueValue(HandleKind kind, std::string origin) {
  const int serial = nextSerial_++;
  // The value is a key to look up, not the address of the data behind it. Steps of 16 keep values
  // apart: serial 3 gives 0x7E500030.
  const uintptr_t value = uintptr_t(0x7E500000) + uintptr_t(serial) * 16;
  HandleEntry entry{kind, serial, true, std::move(origin), nullptr, nullptr, nullptr};
  // One of the three payloads is filled, by kind; the others stay null.
  if (kind == HandleKind::kDescriptor) entry.descriptor = std::make_shared<DescriptorData>();
  if (kind == HandleKind::kList) entry.list = std::make_shared<ListData>();
  if (kind == HandleKind::kReference) entry.reference = std::make_shared<ReferenceData>();
  handles_.emplace(value, std::move(entry));
  return value;
}

// Kind is tested before liveness, so a freed handle passed to the wrong suite is reported as the
// wrong kind. Each failure adds one problem and returns null.
HandleEntry* HandleLedger::Use(const void* handle, HandleKind kind, Op op) {
  if (handle == nullptr) {
    problems_.push_back(Format("%s was passed no handle", OpName(op)));
    return nullptr;
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end()) {
    problems_.push_back(Format("%s was passed %p, which this host never handed out", OpName(op), handle));
    return nullptr;
  }
  HandleEntry& entry = it->second;
  if (entry.kind != kind) {
    problems_.push_back(Format("%s was passed %s, a handle of another suite", OpName(op),
                               HandleName(entry.kind, entry.serial).c_str()));
    return nullptr;
  }
  if (!entry.live) {
    problems_.push_back(
        Format("%s was passed %s after it was freed", OpName(op), HandleName(entry.kind, entry.serial).c_str()));
    return nullptr;
  }
  return &entry;
}

// The same tests as Use, but a mismatch returns null without noting a problem.
HandleEntry* HandleLedger::Peek(const void* handle, HandleKind kind) {
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end() || !it->second.live || it->second.kind != kind) return nullptr;
  return &it->second;
}

// A second free fails in Use and is noted there as a use after freeing. On success the returned
// entry keeps its kind, serial and origin, but its payload pointers are already empty.
HandleEntry* HandleLedger::Free(const void* handle, HandleKind kind, Op op) {
  HandleEntry* entry = Use(handle, kind, op);
  if (entry == nullptr) return nullptr;
  entry->live = false;
  entry->descriptor.reset();
  entry->list.reset();
  entry->reference.reset();
  return entry;
}

// Freed handles keep their name, and an unknown value is printed as a pointer, so naming one adds
// no problem.
std::string HandleLedger::Name(const void* handle) const {
  if (handle == nullptr) return "none";
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end()) return Format("%p", handle);
  return HandleName(it->second.kind, it->second.serial);
}

std::vector<std::string> HandleLedger::Live() const {
  std::vector<std::string> live;
  for (const auto& [value, entry] : handles_)
    if (entry.live) live.push_back(HandleName(entry.kind, entry.serial) + " (" + entry.origin + ")");
  return live;
}

}  // namespace emulator
