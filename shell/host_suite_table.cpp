#include "shell/plugin_globals.h"

const BasicSuite* gBasicSuite = nullptr;

namespace {

// The suite variables are typed for their callers; the table reaches them as
// untyped suite pointers, which is what acquireSuite writes.
const void*& AsSuiteSlot(const DescriptorSuite*& variable) { return reinterpret_cast<const void*&>(variable); }
const void*& AsSuiteSlot(const ListSuite*& variable) { return reinterpret_cast<const void*&>(variable); }
const void*& AsSuiteSlot(const ReferenceSuite*& variable) { return reinterpret_cast<const void*&>(variable); }
const void*& AsSuiteSlot(const ControlSuite*& variable) { return reinterpret_cast<const void*&>(variable); }

// Rows 5 and 6 share one name string and differ only in the version.
constexpr const char* kHandleSuite = kHandleSuiteName;

}  // namespace

const HostSuiteEntry HostSuiteTable[] = {
    {kDescriptorSuiteName, 3, AsSuiteSlot(gDescriptorSuite)},
    {kListSuiteName, 2, AsSuiteSlot(gListSuite)},
    {kReferenceSuiteName, 3, AsSuiteSlot(gReferenceSuite)},
    {kControlSuiteName, 3, AsSuiteSlot(gControlSuite)},
    {kHandleSuite, 1, gHandleSuiteV1},
    {kHandleSuite, 2, gHandleSuiteV2},
};
const int16_t kHostSuiteCount = int16_t(sizeof HostSuiteTable / sizeof HostSuiteTable[0]);

HostError AcquireHostSuites(const BasicSuite* basicSuite) {
  for (int16_t row = 0; row < kHostSuiteCount; ++row) HostSuiteTable[row].suiteVariable = nullptr;
  if (basicSuite == nullptr) return kErrNoBasicSuite;

  for (int16_t row = 0; row < kHostSuiteCount; ++row) {
    const HostSuiteEntry& entry = HostSuiteTable[row];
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
