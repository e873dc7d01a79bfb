// Linked into a test program in place of the plug-in's own working memory.
#include "tests/support/failing_memory.h"

#include <new>

#include "extract/working_memory.h"

namespace {
int gFailAt = 0;
int gAllocations = 0;
int gLive = 0;
}  // namespace

namespace testing_support {
void FailWorkingAllocation(int nth) {
  gFailAt = nth;
  gAllocations = 0;
}
int WorkingAllocations() { return gAllocations; }
int LiveWorkingBlocks() { return gLive; }
}  // namespace testing_support

void* AllocateWorkingMemory(std::size_t bytes) {
  if (++gAllocations == gFailAt) return nullptr;
  void* block = ::operator new(bytes, std::nothrow);
  if (block != nullptr) ++gLive;
  return block;
}

void FreeWorkingMemory(void* block) {
  if (block == nullptr) return;
  --gLive;
  ::operator delete(block);
}
