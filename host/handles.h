// One guard per kind of host handle: whatever the host hands back is freed with
// its own suite when the guard leaves scope, on every path, and only when set.
#pragma once

#include <cassert>

#include "host/host_suites.h"

inline void FreeDescriptor(DescriptorHandle handle) { gDescriptorSuite->free(handle); }
inline void FreeList(ListHandle handle) { gListSuite->free(handle); }
inline void FreeReference(ReferenceHandle handle) { gReferenceSuite->free(handle); }

template <typename Handle, void (*Free)(Handle)>
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // The result of a free is not looked at: there is nothing left to do about it.
  ~Owned() {
    if (handle_ != nullptr) Free(handle_);
  }
  Handle get() const { return handle_; }
  // For the host call that makes the handle; the slot must be empty.
  Handle* out() {
    assert(handle_ == nullptr);
    return &handle_;
  }

 private:
  Handle handle_ = nullptr;
};

using OwnedDescriptor = Owned<DescriptorHandle, FreeDescriptor>;
using OwnedList = Owned<ListHandle, FreeList>;
using OwnedReference = Owned<ReferenceHandle, FreeReference>;
