// The host's scripting interface as the plug-in works with it: its result codes,
// the four-character codes it speaks in, and the host's own declarations
// (host/host_interface.h), which stand apart so that the boundary shows.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

// 0 is success. Suite operations answer with signed 16-bit codes, widened by
// sign; the plug-in's own codes (-1, -30900, -148, "fbar") need all 32 bits.
using HostError = int32_t;
constexpr HostError kNoError = 0;

// The number the host gives an open document, read back as its "DocI" property.
using DocumentID = int32_t;

// Keys, classes, types, units, enumerations and events: four ASCII characters,
// the first in the most significant byte.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}
static_assert(FourCC("Dcmn") == 0x44636D6Eu, "first letter in the top byte");
static_assert(FourCC("T   ") == 0x54202020u, "the blanks belong to the code");
static_assert(FourCC("Cls ") == 0x436C7320u, "the blank belongs to the code");

// Widens a suite's 16-bit answer to a HostError, keeping its sign.
constexpr HostError Widen(int16_t code) { return HostError(code); }

