// What the host does when the plug-in plays an event or gets a property: the
// document events on the open documents, and the detection through a pluggable
// detector. Knows nothing of handles, slots or faults: it sees the requests as
// the descriptors behind them.
#pragma once

#include <functional>
#include <vector>

#include "emulator/descriptor_model.h"
#include "emulator/documents.h"
#include "emulator/handle_ledger.h"

namespace emulator {

// The host's answer to the detection event.
struct DetectionAnswer {
  HostError code = kNoError;
  std::vector<double> values;  // eight to a photograph, under "Vl  "
  bool withList = true;        // false: a result without "Vl  "
};
using Detector = std::function<DetectionAnswer(const Document& target, bool largestOnly)>;
using Saver = std::function<HostError(const Document& target)>;

// A scripted detector: always the same values.
Detector ScriptedDetection(std::vector<double> values);

// What a detector might answer for a sheet of `photos` level 400 x 300
// photographs side by side: eight doubles each, the corners clockwise on screen
// from the top-left.
std::vector<double> LevelPhotographQuads(int photos);

class HostEvents {
 public:
  HostEvents(Documents& documents, Problems& problems) : documents_(documents), problems_(problems) {}

  void SetDetector(Detector detector) { detector_ = std::move(detector); }
  void SetSaver(Saver saver) { saver_ = std::move(saver); }
  bool LastDetectionLargestOnly() const { return lastLargestOnly_; }

  // Carries out the event; request is none when the play carried no descriptor.
  // What the event hands back goes into result.
  HostError Play(uint32_t event, const DescriptorData* request, DescriptorData* result);
  // The one property this host serves: "DocI" of the target document.
  HostError Get(const ReferenceData& reference, DescriptorData* result);

 private:
  HostError PlaySelect(const DescriptorData* request);
  HostError PlayDuplicate(const DescriptorData* request);
  HostError PlayCrop(const DescriptorData* request);
  HostError PlaySave();
  HostError PlayClose(const DescriptorData* request);
  HostError PlayUndo(const DescriptorData* request);
  HostError PlayDetection(const DescriptorData* request, DescriptorData* result);
  HostError CheckTargetReference(const DescriptorData* request, const char* event);

  Documents& documents_;
  Problems& problems_;
  Detector detector_;
  Saver saver_;
  bool lastLargestOnly_ = false;
};

}  // namespace emulator
