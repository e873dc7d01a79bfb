#include "shell/entry.h"

#include <cstring>

#include "extract/extraction.h"
#include "platform/support_library.h"
#include "shell/plugin_globals.h"

namespace {

constexpr char kExpectedCaller[] = "TB Tamblor";
constexpr char kExpectedSelector[] = "Do It";
constexpr int32_t kEntryMark = 2;

enum class Entry { kExtract, kSaveAndClose };

// Six bytes, the terminator included, stopping at the first difference: the
// selector must be exactly "Do It".
bool IsExpectedSelector(const char* selector) {
  for (size_t i = 0; i < sizeof kExpectedSelector; ++i) {
    if (selector[i] != kExpectedSelector[i]) return false;
  }
  return true;
}

HostError RunEntry(Entry entry, const char* caller, const char* selector, PluginMessage* message) {
  HostError result = kNoError;
  gBasicSuite = message->basicSuite;
  InitializePIExpressDialogs(gBasicSuite);

  if (std::strcmp(caller, kExpectedCaller) == 0 && IsExpectedSelector(selector)) {
    if (entry == Entry::kExtract && message->actionParameters != nullptr)
      message->actionParameters->entryMark = kEntryMark;
    result = AcquireHostSuites(gBasicSuite);
    // The driver reports its own failures; its result is not the host's business.
    if (result == kNoError) ExtractPhotos(entry == Entry::kExtract ? kExtractMode : kSaveAndCloseMode);
  }

  DeinitializePIExpressDialogs(gBasicSuite);
  ReleaseHostSuites(gBasicSuite);
  return result;
}

}  // namespace

extern "C" HostError ENTRYPOINT(const char* caller, const char* selector, PluginMessage* message) {
  return RunEntry(Entry::kExtract, caller, selector, message);
}

extern "C" HostError ENTRYPOINT3(const char* caller, const char* selector, PluginMessage* message) {
  return RunEntry(Entry::kSaveAndClose, caller, selector, message);
}
