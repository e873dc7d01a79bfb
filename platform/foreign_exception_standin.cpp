#include "platform/foreign_exception.h"

// Natively every exception is the module's own kind, which the caller's
// catch-all sees: there is nothing foreign to stop.
bool CallCatchingForeignThrow(void (*call)(void* context), void* context) {
  call(context);
  return true;
}
