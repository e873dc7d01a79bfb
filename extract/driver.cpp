#include "extract/extraction.h"
#include "extract/working_memory.h"
#include "host/document_commands.h"
#include "host/handles.h"
#include "platform/support_library.h"
#include "shell/error_alerts.h"

namespace {

// The one report of a run: every step that ends the run passes through here.
HostError Reported(HostError err, bool duringDetection) {
  ReportError(err, duringDetection);
  return err;
}

}  // namespace

HostError SelectDocumentsInReverse(const DocumentID* documents, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    const HostError err = SelectDocumentByID(documents[i]);
    if (err != kNoError) return err;
  }
  return kNoError;
}

HostError SaveAndCloseExtracted(const DocumentID* documents, int32_t count, DocumentID source) {
  HostError copies = kNoError;
  for (int32_t i = 0; i < count && copies == kNoError; ++i) {
    copies = SelectDocumentByID(documents[i]);
    if (copies == kNoError) copies = SaveTargetDocument();
    if (copies == kNoError) copies = CloseTargetDocument();
  }

  // The source closes even after a copy failed; the copy's failure is the one
  // the user reads.
  HostError err = SelectDocumentByID(source);
  if (err == kNoError) err = CloseTargetDocument();
  return copies != kNoError ? copies : err;
}

HostError ExtractPhotos(RunMode mode) {
  // Freed at the end of every path, in this order: the detection result, the
  // PhotoQuad array, the DocumentID array.
  WorkingArray<DocumentID> documents;
  WorkingArray<PhotoQuad> quads;
  OwnedDescriptor detection;

  DocumentID source = 0;
  HostError err = GetTargetDocumentID(&source);
  if (err != kNoError) return Reported(err, false);

  err = PlayDetectionEvent(detection.out());
  if (err != kNoError) return Reported(err, true);
  // The detection leaves a step in the source's history; taking it back keeps
  // the source as the user left it. Whether that worked changes nothing here.
  PlayUndo();

  int32_t count = 0;
  err = ReadDetectedQuads(detection.get(), quads.out(), &count);
  if (err != kNoError) return Reported(err, false);
  if (count == 0) {
    PIZStopAlert(kMessageNoPhotosFound, 0);
    return kNoError;
  }

  err = ExtractEachPhoto(quads.get(), count, source, documents.out());
  if (err != kNoError) return Reported(err, false);
  err = SelectDocumentsInReverse(documents.get(), count);
  if (err != kNoError) return Reported(err, false);

  if (mode != kExtractMode) {
    err = SaveAndCloseExtracted(documents.get(), count, source);
    if (err != kNoError) return Reported(err, false);
  }
  return kNoError;
}
