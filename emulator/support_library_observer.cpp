/*
 * Turns the support library's callbacks into counts, alerts, problems and log entries. The static
 * functions get the watcher back from the context pointer that Record hands out. Set-ups and
 * teardowns move one shared depth, by which a stop alert is judged.
 */
#include "emulator/support_library_observer.h"

namespace emulator {

::SupportLibraryObserver SupportLibraryWatcher::Record() {
  // The record holds a bare pointer to this watcher, which must outlive its use.
  return ::SupportLibraryObserver{this, Initialize, Deinitialize, StopAlert};
}

void SupportLibraryWatcher::Log(Op op, std::string text) {
  Call call;
  call.op = op;
  call.text = std::move(text);
  log_.Append(std::move(call));
}

void SupportLibraryWatcher::Initialize(void* context, const BasicSuite* basicSuite) {
  auto& self = *static_cast<SupportLibraryWatcher*>(context);
  ++self.depth_;
  ++self.setUps_;
  self.Log(Op::kInitializeDialogs,
           Format("support.InitializePIExpressDialogs(%s)", basicSuite != nullptr ? "basic suite" : "none"));
}

void SupportLibraryWatcher::Deinitialize(void* context, const BasicSuite* basicSuite) {
  auto& self = *static_cast<SupportLibraryWatcher*>(context);
  // An unmatched teardown leaves the depth at 0, not -1, so the next set-up still brings it to 1.
  if (self.depth_ == 0)
    self.problems_.push_back("dialogs torn down that were never set up");
  else
    --self.depth_;
  ++self.tearDowns_;
  self.Log(Op::kDeinitializeDialogs,
           Format("support.DeinitializePIExpressDialogs(%s)", basicSuite != nullptr ? "basic suite" : "none"));
}

void SupportLibraryWatcher::StopAlert(void* context, const char* message, int32_t code) {
  auto& self = *static_cast<SupportLibraryWatcher*>(context);
  const bool up = self.depth_ > 0;
  if (!up) self.problems_.push_back("a stop alert was shown while no dialogs were set up");
  // A null message is kept as empty text but logged as (none).
  self.alerts_.push_back(Alert{message != nullptr ? message : "", code, up});
  self.Log(Op::kStopAlert, Format("support.PIZStopAlert(\"%s\", %d)", message != nullptr ? message : "(none)", int(code)));
}

}  // namespace emulator
