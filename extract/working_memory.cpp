/*
 * Allocates with nothrow new, so failure gives null; freeing null does nothing.
 */
#include "extract/working_memory.h"

#include <new>

void* AllocateWorkingMemory(std::size_t bytes) { return ::operator new(bytes, std::nothrow); }

void FreeWorkingMemory(void* block) { ::operator delete(block); }
