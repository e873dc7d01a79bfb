// Photo extraction: the detection exchange with the host, the per-photo
// duplicate-and-crop with its geometry, and the driver that runs a whole sheet.
// Below the driver nothing shows an alert; the driver reports the first failure
// that ends a run, once.
#pragma once

#include <cstdint>

#include "host/scripting.h"

// The argument of ExtractPhotos. Any value other than 0 counts as save-and-close.
using RunMode = uint8_t;
constexpr RunMode kExtractMode = 0;       // the new documents stay open
constexpr RunMode kSaveAndCloseMode = 1;  // each is saved and closed, then the source closed

// The plug-in's own failures.
constexpr HostError kErrOutOfMemory = -148;           // a working array could not be had
constexpr HostError kErrBadDetection = FourCC("fbar");  // the detection threw, or its list is malformed

// One detected photograph: four corners one after another along its outline,
// in source-document pixels (x right, y down), exactly as the host listed them.
struct PhotoQuad {
  double x0, y0, x1, y1, x2, y2, x3, y3;
};

// The whole job, inside an entry call that holds the host suites. Returns 0 when
// the run completed (also with no photograph found), otherwise the code of the
// failure that ended it, already reported.
HostError ExtractPhotos(RunMode mode);

// Plays "Gathrix0001" with "One " = whether Alt is held. *result is set to none
// first and then holds whatever the play handed back, also after a failure: the
// caller frees it. An exception out of the host's play becomes "fbar".
HostError PlayDetectionEvent(DescriptorHandle* result);

// Turns the detection result's list "Vl  " into *count records at *quads,
// eight items to a photograph. On success with a count of 0 there is no array.
// After a failure *count may still be set (a failed allocation or read) and
// *quads may hold a partly read block, which the caller only frees, with
// FreeWorkingMemory.
HostError ReadDetectedQuads(DescriptorHandle detection, PhotoQuad** quads, int32_t* count);

// Duplicates the source (the target on entry) once per photograph, crops the
// copy and notes its DocumentID in *documents[i], then selects the source again;
// after the loop, whatever its outcome, selects the source once more. *documents
// is the new array, set before the first photograph and handed back also on
// failure (the caller frees it with FreeWorkingMemory); it stays none when the
// array cannot be had.
HostError ExtractEachPhoto(const PhotoQuad* quads, int32_t count, DocumentID source, DocumentID** documents);

// Crops the host's target document to the photograph's levelled rectangle.
HostError CropToQuad(const PhotoQuad& quad);

// What CropToQuad sends for a photograph: the rectangle ("Top ", "Left", "Btom",
// "Rght", in source pixels) and the angle ("Angl", degrees) that level it about
// its centre. Needs no host.
struct QuadCrop {
  double top, left, bottom, right, angleDegrees;
};
QuadCrop ComputeQuadCrop(const PhotoQuad& quad);

struct QuadCorner {
  double x, y;
};

// Picks the first edge, in the order 3->2, 0->3, 1->0, 2->1, that lies within
// 45 degrees of growing x (both bounds included) and renumbers the corners
// cyclically so that it runs from corner 3 to corner 2. Returns the angle that
// levels it, in degrees, positive when that edge rises to the right on screen.
double ReorderQuadCorners(QuadCorner (&corners)[4]);

// Selects the documents last to first, so that the first ends as the target.
HostError SelectDocumentsInReverse(const DocumentID* documents, int32_t count);

// Selects, saves and closes each new document first to last until one fails,
// then selects and closes the source without saving, whatever happened before.
// The earliest failure wins.
HostError SaveAndCloseExtracted(const DocumentID* documents, int32_t count, DocumentID source);
