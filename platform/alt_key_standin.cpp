#include "platform/alt_key.h"
#include "platform/standin.h"

namespace {
bool gStandInAltDown = false;
}  // namespace

extern "C" void StandInSetAltKeyDown(bool down) { gStandInAltDown = down; }

// The emulated host decides what the user is holding.
bool IsAltKeyDown() { return gStandInAltDown; }
