// The stand-in for the support library and the keyboard, used wherever the real
// host is not: natively it is linked into the plug-in; on Windows the same code is
// the stand-in "PLUGIN.dll". An observer (the emulated host) sees every call.
#pragma once

#include <cstdint>

#include "host/scripting.h"

#if defined(_WIN32) && defined(GATHRIX_STANDIN_DLL)
#define GATHRIX_STANDIN_API __declspec(dllexport)
#elif defined(_WIN32) && defined(GATHRIX_STANDIN_IMPORT)
#define GATHRIX_STANDIN_API __declspec(dllimport)
#else
#define GATHRIX_STANDIN_API
#endif

extern "C" {

// Plain C, so that it can cross a module boundary.
struct SupportLibraryObserver {
  void* context;
  void (*initializeDialogs)(void* context, const BasicSuite* basicSuite);
  void (*deinitializeDialogs)(void* context, const BasicSuite* basicSuite);
  void (*stopAlert)(void* context, const char* message, int32_t code);
};

// The observer is copied; none stops observing.
GATHRIX_STANDIN_API void StandInObserveSupportLibrary(const SupportLibraryObserver* observer);

// Native builds only: what IsAltKeyDown answers. On Windows the module asks the
// real keyboard.
GATHRIX_STANDIN_API void StandInSetAltKeyDown(bool down);
}
