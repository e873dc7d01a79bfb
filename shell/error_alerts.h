// The one report of a failed run: a stop alert with a localisable message, or
// nothing for a cancellation (-128). Only the extraction driver calls it, at
// most once a run, and only with a non-zero code.
#pragma once

#include "host/scripting.h"

// duringDetection: the failure is the detection request's own.
void ReportError(HostError code, bool duringDetection);

// The plug-in's message catalogue. The host support library resolves the key
// before "=" and falls back to the English text after it.
inline constexpr const char kMessageNoMemory[] =
    "$$$/KorvidPlugin/Shared/NoMemory=Not enough memory to complete this operation.";
inline constexpr const char kMessageEventNotAvailable[] =
    "$$$/Plugins/Automation/GathrixAuto/Error/EventNotAvailable=In order to Extract Photos, the document must be "
    "in RGB, Grayscale, Lab, or CMYK mode, and a visible, unlocked target layer must be selected.";
inline constexpr const char kMessageRequiredOpNotAvailable[] =
    "$$$/Plugins/Automation/GathrixAuto/Error/RequiredOpNotAvailable=A required operation is unavailable.";
inline constexpr const char kMessageAnError[] =
    "$$$/Plugins/Automation/GathrixAuto/Error/AnError=An error has occurred.";
inline constexpr const char kMessageNoPhotosFound[] =
    "$$$/Plugins/Automation/GathrixAuto/Error/NoPhotosFound=No photos found.";

// Host codes that pick a message of their own.
constexpr HostError kErrHostNoMemory = -108;
constexpr HostError kErrUserCanceled = -128;
constexpr HostError kErrEventNotAvailable = -25920;
