// The two resources the host reads from the module before it ever calls it: the
// plug-in property list (type "PIPL", id 16000) and the terminology resource
// (type "AETE", id 128). The plug-in's code never reads them; the builder exists
// so that the bytes are written from named fields rather than kept as a blob.
//
// Both are little-endian throughout, and every four-character code is stored as
// a 32-bit little-endian value, so its letters stand reversed on disk.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint16_t kPropertyListResourceID = 16000;
constexpr uint16_t kTerminologyResourceID = 128;

// Nine properties, each padded to a multiple of four bytes: 690 bytes.
std::vector<uint8_t> BuildPropertyList();

// One suite with one event and one parameter, no padding anywhere: 178 bytes.
std::vector<uint8_t> BuildTerminology();
