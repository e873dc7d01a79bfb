// Whether the user holds the Alt key at this instant (the physical key, not the
// state recorded with any window message).
#pragma once

bool IsAltKeyDown();
