/*
 * Passes each support library call to the matching callback of one process-wide observer and
 * answers 0 whatever the callback does; a null callback is skipped.
 */
#include "platform/standin.h"
#include "platform/support_library.h"

namespace {
SupportLibraryObserver gObserver{};
}  // namespace

extern "C" {

void StandInObserveSupportLibrary(const SupportLibraryObserver* observer) {
  // A null observer clears the context and every callback, so later calls still answer 0 but reach
  // nobody.
  gObserver = observer != nullptr ? *observer : SupportLibraryObserver{};
}

GATHRIX_STANDIN_API int32_t InitializePIExpressDialogs(const BasicSuite* basicSuite) {
  if (gObserver.initializeDialogs != nullptr) gObserver.initializeDialogs(gObserver.context, basicSuite);
  return 0;
}

GATHRIX_STANDIN_API int32_t DeinitializePIExpressDialogs(const BasicSuite* basicSuite) {
  if (gObserver.deinitializeDialogs != nullptr) gObserver.deinitializeDialogs(gObserver.context, basicSuite);
  return 0;
}

GATHRIX_STANDIN_API int32_t PIZStopAlert(const char* message, int32_t code) {
  if (gObserver.stopAlert != nullptr) gObserver.stopAlert(gObserver.context, message, code);
  return 0;
}

}  // extern "C"
