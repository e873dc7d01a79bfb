#include "shell/error_alerts.h"

#include "platform/support_library.h"

void ReportError(HostError code, bool duringDetection) {
  // Memory comes first: it reads the same whichever step ran out.
  if (code == kErrHostNoMemory) {
    PIZStopAlert(kMessageNoMemory, code);
  } else if (code == kErrEventNotAvailable && duringDetection) {
    PIZStopAlert(kMessageEventNotAvailable, code);
  } else if (code == kErrEventNotAvailable) {
    PIZStopAlert(kMessageRequiredOpNotAvailable, code);
  } else if (code == kErrUserCanceled) {
    // The user stopped the run and knows it.
  } else {
    // The generic alert shows the code's low 16 bits as an unsigned number:
    // -148 reads 65388, "fbar" 24946.
    PIZStopAlert(kMessageAnError, int32_t(uint16_t(uint32_t(code) & 0xFFFFu)));
  }
}
