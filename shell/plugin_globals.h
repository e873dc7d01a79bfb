// The plug-in's whole state: the basic suite of the current entry call and the
// suites of the host suite table, process globals that live for one entry call.
// Nothing here is guarded: the host must not enter the plug-in twice at once.
#pragma once

#include <cstdint>

#include "host/host_suites.h"
#include "host/scripting.h"

// Copied from the PluginMessage first thing in every entry call; read back for
// acquisition, the dialogs' tear-down and release.
extern constinit const BasicSuite* gBasicSuite;

// suiteVariable is where acquireSuite writes the row's suite: the untyped
// pointer inside the row's suite variable.
struct HostSuiteEntry {
  const char* name;
  int16_t version;
  const void*& suiteVariable;
};

extern const HostSuiteEntry HostSuiteTable[];
extern const int16_t kHostSuiteCount;

// Fills every suite variable of the table, row by row: 0 when all arrived, -1
// without a basic suite, -30900 at the first row the host refused (whatever its
// own code), leaving that row and the ones after it none.
HostError AcquireHostSuites(const BasicSuite* basicSuite);

// Releases, row by row, every suite variable that is set, and sets it back to
// none, so that no path releases a suite twice.
void ReleaseHostSuites(const BasicSuite* basicSuite);

constexpr HostError kErrNoBasicSuite = -1;
constexpr HostError kErrSuiteRefused = -30900;
