// The run's working arrays. Allocation never throws: none comes back when the
// memory is not there, and the caller turns that into kErrOutOfMemory.
#pragma once

#include <cstddef>
#include <cstdint>

// The one place the plug-in asks for memory; a build may put its own in its
// place (the tests do, to make it fail on demand).
void* AllocateWorkingMemory(std::size_t bytes);
void FreeWorkingMemory(void* block);

// count records of a trivial type, none when the byte size would not fit.
template <typename T>
T* AllocateWorkingArray(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(AllocateWorkingMemory(count * sizeof(T)));
}

// Owns a working array for the length of a run and frees it on every path.
template <typename T>
class WorkingArray {
 public:
  WorkingArray() = default;
  WorkingArray(const WorkingArray&) = delete;
  WorkingArray& operator=(const WorkingArray&) = delete;
  ~WorkingArray() { FreeWorkingMemory(block_); }
  T* get() const { return block_; }
  // For the step that allocates the array and hands it back.
  T** out() { return &block_; }

 private:
  T* block_ = nullptr;
};
