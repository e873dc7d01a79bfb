#include <type_traits>

#include "extract/extraction.h"
#include "extract/working_memory.h"
#include "host/handles.h"
#include "platform/alt_key.h"
#include "platform/foreign_exception.h"

namespace {

constexpr const char kDetectionEventName[] = "Gathrix0001";
constexpr uint32_t kKeyLargestOnly = FourCC("One ");
constexpr uint32_t kKeyQuadList = FourCC("Vl  ");
constexpr int32_t kDetectionDialogOption = 2;
constexpr uint32_t kItemsPerQuad = 8;

static_assert(std::is_trivial_v<PhotoQuad> && sizeof(PhotoQuad) == kItemsPerQuad * sizeof(double),
              "the list's items are read straight into the records, field by field");

// The host's play of the detection, as the foreign-throw frame calls it. It
// holds nothing to destroy: an exception of the host's passes straight through.
struct DetectionPlay {
  uint32_t event;
  DescriptorHandle request;
  DescriptorHandle* result;
  int16_t code;
};

void PlayDetection(void* context) {
  auto& play = *static_cast<DetectionPlay*>(context);
  play.code = gControlSuite->play(play.result, play.event, play.request, kDetectionDialogOption);
}

// The catch-all and the foreign-throw frame hold the host's play alone: making
// and filling the request report their own codes, and the request is freed by
// its guard on every path.
HostError PlayGuarded(uint32_t event, DescriptorHandle request, DescriptorHandle* result) {
  DetectionPlay play{event, request, result, 0};
  try {
    // The host's own detection runs inside this call, and nothing may unwind
    // across the C boundary back into the host: neither an exception of the
    // module's runtime nor one of the platform compiler's.
    if (!CallCatchingForeignThrow(PlayDetection, &play)) return kErrBadDetection;
    return Widen(play.code);
  } catch (...) {
    return kErrBadDetection;
  }
}

double* Field(PhotoQuad& quad, uint32_t index) {
  double* fields[kItemsPerQuad] = {&quad.x0, &quad.y0, &quad.x1, &quad.y1,
                                   &quad.x2, &quad.y2, &quad.x3, &quad.y3};
  return fields[index];
}

}  // namespace

HostError PlayDetectionEvent(DescriptorHandle* result) {
  *result = nullptr;
  OwnedDescriptor request;
  HostError err = Widen(gDescriptorSuite->make(request.out()));
  if (err != kNoError) return err;

  // Alt is sampled now, as the request is built: holding it asks for the
  // largest photograph only.
  err = Widen(gDescriptorSuite->setBool(request.get(), kKeyLargestOnly, IsAltKeyDown() ? 1 : 0));
  if (err != kNoError) return err;

  // Looked up for every request: the host assigns the identifier at run time.
  uint32_t event = 0;
  err = Widen(gControlSuite->typeIDForString(kDetectionEventName, &event));
  if (err != kNoError) return err;

  return PlayGuarded(event, request.get(), result);
}

HostError ReadDetectedQuads(DescriptorHandle detection, PhotoQuad** quads, int32_t* count) {
  *quads = nullptr;
  *count = 0;

  OwnedList list;
  HostError err = Widen(gDescriptorSuite->getList(detection, kKeyQuadList, list.out()));
  if (err != kNoError) return err;
  uint32_t items = 0;
  err = Widen(gListSuite->size(list.get(), &items));
  if (err != kNoError) return err;
  if (items % kItemsPerQuad != 0) return kErrBadDetection;

  // The count is set before the allocation, so that a failed one leaves it.
  *count = int32_t(items / kItemsPerQuad);
  if (*count == 0) return kNoError;
  PhotoQuad* block = AllocateWorkingArray<PhotoQuad>(size_t(*count));
  if (block == nullptr) return kErrOutOfMemory;
  *quads = block;

  for (uint32_t k = 0; k < items; ++k) {
    err = Widen(gListSuite->getDouble(list.get(), k, Field(block[k / kItemsPerQuad], k % kItemsPerQuad)));
    if (err != kNoError) return err;
  }
  return kNoError;
}
