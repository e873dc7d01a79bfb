// The ledger of every handle the host hands out: what lies behind it, whether
// it is still live, and every misuse of it (no handle, one never handed out, one
// of another suite, one used after its free), recorded as a problem.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/call_log.h"
#include "emulator/descriptor_model.h"

namespace emulator {

using Problems = std::vector<std::string>;

enum class HandleKind { kDescriptor, kList, kReference };

struct HandleEntry {
  HandleKind kind;
  int serial;
  bool live;
  std::string origin;  // where it was handed out, for a report of a leak
  std::shared_ptr<DescriptorData> descriptor;
  std::shared_ptr<ListData> list;
  std::shared_ptr<ReferenceData> reference;
};

class HandleLedger {
 public:
  explicit HandleLedger(Problems& problems) : problems_(problems) {}

  // Handles are numbers dressed as pointers: the plug-in never looks inside,
  // and a stale or foreign one is caught here, not by a crash.
  template <typename Handle>
  Handle Issue(HandleKind kind, std::string origin) {
    return reinterpret_cast<Handle>(IssueValue(kind, std::move(origin)));
  }

  // The entry behind a handle passed to `op`, or none with the misuse recorded.
  HandleEntry* Use(const void* handle, HandleKind kind, Op op);
  // The entry behind a live handle of that kind, none otherwise; records nothing.
  HandleEntry* Peek(const void* handle, HandleKind kind);
  // Marks the handle freed and drops what lay behind it; none if it was not
  // live (the misuse recorded).
  HandleEntry* Free(const void* handle, HandleKind kind, Op op);

  // "D3", "L1", "R2"; "none" for no handle.
  std::string Name(const void* handle) const;
  // Every handle still live, with where it came from.
  std::vector<std::string> Live() const;

 private:
  uintptr_t IssueValue(HandleKind kind, std::string origin);

  Problems& problems_;
  std::map<uintptr_t, HandleEntry> handles_;
  int nextSerial_ = 1;
};

}  // namespace emulator
