// What the host sees of the support library "PLUGIN.dll" through its stand-in:
// the dialogs set up and torn down, and the stop alerts with whether dialogs
// were up when each came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/call_log.h"
#include "emulator/handle_ledger.h"
#include "platform/standin.h"

namespace emulator {

struct Alert {
  std::string message;
  int32_t code = 0;
  bool dialogsUp = false;  // the support library's dialogs were set up
};

class SupportLibraryWatcher {
 public:
  SupportLibraryWatcher(CallLog& log, Problems& problems) : log_(log), problems_(problems) {}

  // The stand-in's observer record, pointing here; the stand-in copies it.
  ::SupportLibraryObserver Record();

  const std::vector<Alert>& Alerts() const { return alerts_; }
  int SetUps() const { return setUps_; }
  int TearDowns() const { return tearDowns_; }
  bool DialogsUp() const { return depth_ > 0; }

 private:
  static void Initialize(void* context, const BasicSuite* basicSuite);
  static void Deinitialize(void* context, const BasicSuite* basicSuite);
  static void StopAlert(void* context, const char* message, int32_t code);
  // Its calls carry number 0: they are not suite calls and leave the numbering
  // of those untouched.
  void Log(Op op, std::string text);

  CallLog& log_;
  Problems& problems_;
  std::vector<Alert> alerts_;
  int depth_ = 0;
  int setUps_ = 0;
  int tearDowns_ = 0;
};

}  // namespace emulator
