#include "extract/extraction.h"
#include "extract/working_memory.h"
#include "host/document_commands.h"

HostError CropToQuad(const PhotoQuad& quad) {
  const QuadCrop crop = ComputeQuadCrop(quad);
  return CropTargetDocument(crop.top, crop.left, crop.bottom, crop.right, crop.angleDegrees);
}

HostError ExtractEachPhoto(const PhotoQuad* quads, int32_t count, DocumentID source, DocumentID** documents) {
  *documents = nullptr;
  DocumentID* ids = count >= 0 ? AllocateWorkingArray<DocumentID>(size_t(count)) : nullptr;
  *documents = ids;
  HostError result = ids != nullptr ? kNoError : kErrOutOfMemory;

  for (int32_t i = 0; i < count && result == kNoError; ++i) {
    // The copy is the target from its duplication until the source is selected.
    result = DuplicateTargetDocument();
    if (result == kNoError) result = CropToQuad(quads[i]);
    if (result == kNoError) result = GetTargetDocumentID(&ids[i]);
    if (result == kNoError) result = SelectDocumentByID(source);
  }

  // The source is the target again also after a failure; the loop's failure is
  // the one the user reads.
  const HostError closing = SelectDocumentByID(source);
  return result != kNoError ? result : closing;
}
