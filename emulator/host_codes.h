// The host side's own codes, written once: what the emulated host answers with
// when something goes wrong on its side, and the events, keys, classes,
// enumerations and units it understands. They are the host's, spelled out here
// and not taken from the plug-in, so that a test never checks the plug-in
// against its own constants.
#pragma once

#include <cstdint>

// HostError, DocumentID and kNoError are the vocabulary both sides share.
#include "host/scripting.h"

namespace emulator {

// Four ASCII characters, the first in the most significant byte.
constexpr uint32_t HostCode(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// The host's own codes for what goes wrong on its side.
constexpr HostError kErrNoSuchObject = -1728;     // no such document or property
constexpr HostError kErrBadParameter = -1715;     // a request the host cannot read
constexpr HostError kErrNotAvailable = -25920;    // the event cannot run in this state
constexpr HostError kErrUnknownSuite = -30901;    // no suite of that name and version
constexpr HostError kErrUnexpectedSlot = -30902;  // a slot the plug-in must never call

// The type identifier the host hands out for "Gathrix0001": not a four-character
// code, so that a plug-in that built one in would miss it.
constexpr uint32_t kDetectionEventID = 0x00DE7EC1u;
inline constexpr const char* kDetectionEventName = "Gathrix0001";

constexpr uint32_t kEventSelect = HostCode("slct");
constexpr uint32_t kEventDuplicate = HostCode("Dplc");
constexpr uint32_t kEventCrop = HostCode("Crop");
constexpr uint32_t kEventSave = HostCode("save");
constexpr uint32_t kEventClose = HostCode("Cls ");
constexpr uint32_t kEventUndo = HostCode("undo");

constexpr uint32_t kKeyNull = HostCode("null");
constexpr uint32_t kKeyOne = HostCode("One ");
constexpr uint32_t kKeyList = HostCode("Vl  ");
constexpr uint32_t kKeyDocumentID = HostCode("DocI");
constexpr uint32_t kKeyRectangle = HostCode("T   ");
constexpr uint32_t kKeyTop = HostCode("Top ");
constexpr uint32_t kKeyLeft = HostCode("Left");
constexpr uint32_t kKeyBottom = HostCode("Btom");
constexpr uint32_t kKeyRight = HostCode("Rght");
constexpr uint32_t kKeyAngle = HostCode("Angl");
constexpr uint32_t kKeySaving = HostCode("Svng");
constexpr uint32_t kClassDocument = HostCode("Dcmn");
constexpr uint32_t kClassProperty = HostCode("Prpr");
constexpr uint32_t kClassRectangle = HostCode("Rctn");
constexpr uint32_t kEnumOrdinal = HostCode("Ordn");
constexpr uint32_t kOrdinalTarget = HostCode("Trgt");
constexpr uint32_t kEnumYesNo = HostCode("YsN ");
constexpr uint32_t kValueNo = HostCode("N   ");
constexpr uint32_t kUnitPixels = HostCode("#Pxl");
constexpr uint32_t kUnitAngle = HostCode("#Ang");

}  // namespace emulator
