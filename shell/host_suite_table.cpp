/*
 * Ties suite names and versions to the globals that receive them, and fills or empties those
 * globals by walking one table in row order; a non-null global is the only record that its suite
 * is held, so release also works after a partial acquisition.
 */
#include "shell/plugin_globals.h"

constinit const BasicSuite* gBasicSuite = nullptr;

namespace {

// Rows 5 and 6 share one name string and differ only in the version.
constexpr const char* kHandleSuite = kHandleSuiteName;

}  // namespace

// Constant data, fixed when the module is built: loading it runs nothing.
constinit const HostSuiteEntry HostSuiteTable[] = {
    {kDescriptorSuiteName, 3, gDescriptorSuite.suite},
    {kListSuiteName, 2, gListSuite.suite},
    {kReferenceSuiteName, 3, gReferenceSuite.suite},
    {kControlSuiteName, 3, gControlSuite.suite},
    {kHandleSuite, 1, gHandleSuiteV1},
    {kHandleSuite, 2, gHandleSuiteV2},
};
constinit const int16_t kHostSuiteCount = int16_t(sizeof HostSuiteTable / sizeof HostSuiteTable[0]);

HostError AcquireHostSuites(const BasicSuite* basicSuite) {
  // Cleared before the null check, so that a failed call leaves no pointer from an earlier run.
  for (int16_t row = 0; row < kHostSuiteCount; ++row) HostSuiteTable[row].suiteVariable = nullptr;
  if (basicSuite == nullptr) return kErrNoBasicSuite;

  for (int16_t row = 0; row < kHostSuiteCount; ++row) {
    const HostSuiteEntry& entry = HostSuiteTable[row];
    // A refusal at row 2 leaves rows 0 and 1 held until the caller runs ReleaseHostSuites.
    if (basicSuite->acquireSuite(entry.name, int32_t(entry.version), &entry.suiteVariable) != 0)
      return kErrSuiteRefused;
  }
  return kNoError;
}

void ReleaseHostSuites(const BasicSuite* basicSuite) {
  if (basicSuite == nullptr) return;
  for (int16_t row = 0; row < kHostSuiteCount; ++row) {
    const HostSuiteEntry& entry = HostSuiteTable[row];
    if (entry.suiteVariable == nullptr) continue;
    basicSuite->releaseSuite(entry.name, int32_t(entry.version));
    entry.suiteVariable = nullptr;
  }
}
