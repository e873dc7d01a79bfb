// The alert a failure shows: which message, with which code, and none for a
// cancellation.
#include <gtest/gtest.h>

#include "shell/error_alerts.h"
#include "tests/support/plugin_host.h"

namespace {

// The step matters only for -25920, which has one message during detection and another elsewhere.
// Memory, cancellation and the general error come out the same either way.
TEST(ReportError, PicksTheMessageAndCodeByTheFailureAndTheStep) {
  const struct {
    const char* name;
    HostError code;
    bool duringDetection;
    const char* message;  // none: nothing shown
    // The general message shows the low 16 bits of the code read as unsigned: -148 becomes 65536 -
    // 148 = 65388, and 0x66626172 keeps 0x6172, which is 24946. The two specific kinds, -108 and
    // -25920, are shown whole with their sign.
    int32_t shownCode;
  } kCases[] = {
      {"memory during detection", -108, true, kMessageNoMemory, -108},
      {"memory elsewhere", -108, false, kMessageNoMemory, -108},
      {"not available during detection", -25920, true, kMessageEventNotAvailable, -25920},
      {"not available elsewhere", -25920, false, kMessageRequiredOpNotAvailable, -25920},
      {"cancelled during detection", -128, true, nullptr, 0},
      {"cancelled elsewhere", -128, false, nullptr, 0},
      {"malformed detection", int32_t(0x66626172), false, kMessageAnError, 24946},
      {"thrown detection", int32_t(0x66626172), true, kMessageAnError, 24946},
      {"out of memory in the plug-in", -148, false, kMessageAnError, 65388},
      {"no basic suite", -1, false, kMessageAnError, 65535},
      {"a positive host code", 12, false, kMessageAnError, 12},
      {"a code wider than 16 bits", 0x12345678, false, kMessageAnError, 0x5678},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts with no alerts, so the count below belongs to this case
    // alone. ReportError is not handed the host; its alert still has to arrive there.
    emulator::EmulatedHost host;
    ReportError(c.code, c.duringDetection);
    if (c.message == nullptr) {
      EXPECT_TRUE(host.Alerts().empty());
    } else {
      ASSERT_EQ(host.Alerts().size(), 1u);
      EXPECT_EQ(host.Alerts()[0].message, c.message);
      EXPECT_EQ(host.Alerts()[0].code, c.shownCode);
    }
  }
}

// The cases above compare with the constants themselves and would not notice a changed text, so
// the literal wording is pinned here. Each string is a key, an equals sign and the English text.
TEST(ReportError, MessagesCarryTheirKeyAndEnglishText) {
  EXPECT_STREQ(kMessageNoMemory, "$$$/KorvidPlugin/Shared/NoMemory=Not enough memory to complete this operation.");
  EXPECT_STREQ(kMessageEventNotAvailable,
               "$$$/Plugins/Automation/GathrixAuto/Error/EventNotAvailable=In order to Extract Photos, the document "
               "must be in RGB, Grayscale, Lab, or CMYK mode, and a visible, unlocked target layer must be selected.");
  EXPECT_STREQ(kMessageRequiredOpNotAvailable,
               "$$$/Plugins/Automation/GathrixAuto/Error/RequiredOpNotAvailable=A required operation is unavailable.");
  EXPECT_STREQ(kMessageAnError, "$$$/Plugins/Automation/GathrixAuto/Error/AnError=An error has occurred.");
  EXPECT_STREQ(kMessageNoPhotosFound, "$$$/Plugins/Automation/GathrixAuto/Error/NoPhotosFound=No photos found.");
}

}  // namespace
