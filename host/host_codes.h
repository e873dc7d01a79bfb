// The four-character codes of the host's events, classes, keys, enumerations and
// units as the document commands send them, each written once.
#pragma once

#include <cstdint>

#include "host/scripting.h"

constexpr uint32_t kEventSelect = FourCC("slct");
constexpr uint32_t kEventDuplicate = FourCC("Dplc");
constexpr uint32_t kEventCrop = FourCC("Crop");
constexpr uint32_t kEventSave = FourCC("save");
constexpr uint32_t kEventClose = FourCC("Cls ");
constexpr uint32_t kEventUndo = FourCC("undo");

constexpr uint32_t kClassDocument = FourCC("Dcmn");
constexpr uint32_t kClassProperty = FourCC("Prpr");
constexpr uint32_t kClassRectangle = FourCC("Rctn");

constexpr uint32_t kKeyNull = FourCC("null");  // where a command places its reference
constexpr uint32_t kKeyDocumentID = FourCC("DocI");
constexpr uint32_t kKeyRectangle = FourCC("T   ");
constexpr uint32_t kKeyTop = FourCC("Top ");
constexpr uint32_t kKeyLeft = FourCC("Left");
constexpr uint32_t kKeyBottom = FourCC("Btom");
constexpr uint32_t kKeyRight = FourCC("Rght");
constexpr uint32_t kKeyAngle = FourCC("Angl");
constexpr uint32_t kKeySaving = FourCC("Svng");

constexpr uint32_t kEnumOrdinal = FourCC("Ordn");
constexpr uint32_t kOrdinalTarget = FourCC("Trgt");
constexpr uint32_t kEnumYesNo = FourCC("YsN ");
constexpr uint32_t kValueNo = FourCC("N   ");

constexpr uint32_t kUnitPixels = FourCC("#Pxl");
constexpr uint32_t kUnitAngle = FourCC("#Ang");

// The fourth argument of play; what it means is the host's.
constexpr int32_t kDialogOption0 = 0;
constexpr int32_t kDialogOption2 = 2;
