#include "host/document_commands.h"

#include "host/handles.h"
#include "host/host_codes.h"

namespace {

HostError AppendTargetDocument(ReferenceHandle reference) {
  return Widen(gReferenceSuite->appendByEnum(reference, kClassDocument, kEnumOrdinal, kOrdinalTarget));
}

// A request and the reference it will carry, made in that order.
HostError MakeRequestAndReference(OwnedDescriptor& request, OwnedReference& reference) {
  const HostError err = Widen(gDescriptorSuite->make(request.out()));
  if (err != kNoError) return err;
  return Widen(gReferenceSuite->make(reference.out()));
}

// Places the reference under "null", the request's last key, and plays. The
// event's result descriptor is not read, only freed.
HostError PlayWithReference(uint32_t event, const OwnedDescriptor& request, const OwnedReference& reference,
                            int32_t dialogOption) {
  const HostError err = Widen(gDescriptorSuite->setReference(request.get(), kKeyNull, reference.get()));
  if (err != kNoError) return err;
  OwnedDescriptor result;
  return Widen(gControlSuite->play(result.out(), event, request.get(), dialogOption));
}

}  // namespace

HostError GetTargetDocumentID(DocumentID* id) {
  OwnedReference reference;
  HostError err = Widen(gReferenceSuite->make(reference.out()));
  if (err != kNoError) return err;

  err = Widen(gReferenceSuite->appendProperty(reference.get(), kClassProperty, kKeyDocumentID));
  if (err != kNoError) return err;
  err = AppendTargetDocument(reference.get());
  if (err != kNoError) return err;

  OwnedDescriptor result;
  err = Widen(gControlSuite->get(result.out(), reference.get()));
  if (err != kNoError) return err;

  return Widen(gDescriptorSuite->getInt32(result.get(), kKeyDocumentID, id));
}

HostError SelectDocumentByID(DocumentID id) {
  OwnedDescriptor request;
  OwnedReference reference;
  HostError err = MakeRequestAndReference(request, reference);
  if (err != kNoError) return err;

  // The identifier is the DocumentID's 32 bits as they stand.
  err = Widen(gReferenceSuite->appendByID(reference.get(), kClassDocument, uint32_t(id)));
  if (err != kNoError) return err;
  return PlayWithReference(kEventSelect, request, reference, kDialogOption2);
}

HostError DuplicateTargetDocument() {
  // No name or other key: the host names the copy.
  OwnedDescriptor request;
  OwnedReference reference;
  HostError err = MakeRequestAndReference(request, reference);
  if (err != kNoError) return err;

  err = AppendTargetDocument(reference.get());
  if (err != kNoError) return err;
  return PlayWithReference(kEventDuplicate, request, reference, kDialogOption0);
}

HostError CropTargetDocument(double top, double left, double bottom, double right, double angle) {
  // Without either descriptor there is no crop to play; the caller needs only
  // to know that the crop did not happen.
  OwnedDescriptor request;
  HostError err = Widen(gDescriptorSuite->make(request.out()));
  if (err != kNoError) return err;
  OwnedDescriptor rectangle;
  err = Widen(gDescriptorSuite->make(rectangle.out()));
  if (err != kNoError) return err;

  // The host's play decides whether the crop succeeded; a key that could not
  // be set is the host's to judge, so the set operations' codes are not looked at.
  gDescriptorSuite->setUnitDouble(rectangle.get(), kKeyTop, kUnitPixels, top);
  gDescriptorSuite->setUnitDouble(rectangle.get(), kKeyLeft, kUnitPixels, left);
  gDescriptorSuite->setUnitDouble(rectangle.get(), kKeyBottom, kUnitPixels, bottom);
  gDescriptorSuite->setUnitDouble(rectangle.get(), kKeyRight, kUnitPixels, right);
  gDescriptorSuite->setObject(request.get(), kKeyRectangle, kClassRectangle, rectangle.get());
  gDescriptorSuite->setUnitDouble(request.get(), kKeyAngle, kUnitAngle, angle);

  OwnedDescriptor result;
  return Widen(gControlSuite->play(result.out(), kEventCrop, request.get(), kDialogOption2));
}

HostError SaveTargetDocument() {
  OwnedDescriptor request;  // empty: where and how to save is the host's affair
  HostError err = Widen(gDescriptorSuite->make(request.out()));
  if (err != kNoError) return err;

  OwnedDescriptor result;
  return Widen(gControlSuite->play(result.out(), kEventSave, request.get(), kDialogOption2));
}

HostError CloseTargetDocument() {
  OwnedDescriptor request;
  OwnedReference reference;
  HostError err = MakeRequestAndReference(request, reference);
  if (err != kNoError) return err;

  err = AppendTargetDocument(reference.get());
  if (err != kNoError) return err;
  // "Svng" stands before "null" in the descriptor.
  err = Widen(gDescriptorSuite->setEnum(request.get(), kKeySaving, kEnumYesNo, kValueNo));
  if (err != kNoError) return err;
  return PlayWithReference(kEventClose, request, reference, kDialogOption0);
}

void PlayUndo() {
  // No descriptor at all, not an empty one.
  OwnedDescriptor result;
  gControlSuite->play(result.out(), kEventUndo, nullptr, kDialogOption2);
}
