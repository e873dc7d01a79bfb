#include <windows.h>

#include "platform/alt_key.h"

// The one place that asks Windows about the keyboard. The asynchronous state is
// the physical key now, not the one recorded with the last window message; the
// low bit (pressed since the last query) says nothing about now.
bool IsAltKeyDown() { return (GetAsyncKeyState(VK_MENU) & 0x8000) != 0; }
