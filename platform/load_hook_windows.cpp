#include <windows.h>

// Loading the module sets up nothing of the plug-in's own: all its state lives
// for one entry call. The module has no use for per-thread notifications, so the
// host's threads are spared calling in for them.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
