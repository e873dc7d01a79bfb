/*
 * Carries out the events the plug-in plays on the open documents and answers its one property
 * request. Play picks a handler by event code, and the handlers share Documents, whose target they
 * act on, and the problem list. A request that should not have been made is recorded as a problem,
 * while an absent document yields an error code alone. Crop and detection push an entry onto the
 * target's history, and undo later pops the newest one. A failing saver, detector or content crop
 * ends its handler before the document's own record changes.
 */
#include "emulator/host_events.h"

#include <algorithm>

namespace emulator {
namespace {

// Whether a reference names the target document and nothing else.
bool IsTargetDocument(const ReferenceData& ref) {
  // The size test comes first, so an empty reference never has elements[0] read.
  return ref.elements.size() == 1 && ref.elements[0].form == RefElement::Form::kEnum &&
         ref.elements[0].referenceClass == kClassDocument && ref.elements[0].enumType == kEnumOrdinal &&
         ref.elements[0].value == kOrdinalTarget;
}

}  // namespace

// The closure keeps the values and copies them into each answer, so repeated detections get the
// same list whatever the document or flag. An empty vector still answers with kNoError and an
// empty list.
Detector ScriptedDetection(std::vector<double> values) {
  return [values = std::move(values)](const Document&, bool) { return DetectionAnswer{kNoError, values, true}; };
}

// Zero or fewer photos give an empty vector. Two give 16 values: the first quad spans 100 to 500
// across, the second 600 to 1000, both 200 to 500 down.
std::vector<double> LevelPhotographQuads(int photos) {
  std::vector<double> values;
  for (int i = 0; i < photos; ++i) {
    const double left = 100 + 500 * i, top = 200, right = left + 400, bottom = top + 300;
    const double corners[8] = {left, top, right, top, right, bottom, left, bottom};
    values.insert(values.end(), corners, corners + 8);
  }
  return values;
}

// Only the detection writes to result; the other events leave it as it came. A null request is
// passed on, and each handler that takes one decides what its absence means.
HostError HostEvents::Play(uint32_t event, const DescriptorData* request, DescriptorData* result) {
  switch (event) {
    case kEventSelect: return PlaySelect(request);
    case kEventDuplicate: return PlayDuplicate(request);
    case kEventCrop: return PlayCrop(request);
    case kEventSave: return PlaySave();
    case kEventClose: return PlayClose(request);
    case kEventUndo: return PlayUndo(request);
    case kDetectionEventID: return PlayDetection(request, result);
    default:
      problems_.push_back("an event this host does not know was played: " + CodeText(event));
      return kErrNotAvailable;
  }
}

HostError HostEvents::Get(const ReferenceData& reference, DescriptorData* result) {
  const auto& elements = reference.elements;
  // The property comes first and its owner second: 'Prpr' with "DocI", then the target document.
  // Wrapping the second element in a reference of its own lets IsTargetDocument judge it, since
  // that accepts exactly one element.
  const bool isTargetID = elements.size() == 2 && elements[0].form == RefElement::Form::kProperty &&
                          elements[0].referenceClass == kClassProperty && elements[0].value == kKeyDocumentID &&
                          IsTargetDocument(ReferenceData{{elements[1]}});
  if (!isTargetID) {
    problems_.push_back("control.get was asked for a property this host does not serve");
    return kErrNoSuchObject;
  }
  const Document* target = documents_.Target();
  if (target == nullptr) return kErrNoSuchObject;
  Item item;
  item.type = Item::Type::kInt32;
  item.integer = target->id;
  result->Set(kKeyDocumentID, std::move(item));
  return kNoError;
}

// Judges only the form of the reference, not whether a document is open, so callers still test
// Target() afterwards. The event name serves the problem text alone.
HostError HostEvents::CheckTargetReference(const DescriptorData* request, const char* event) {
  const Item* item = request != nullptr ? request->Find(kKeyNull) : nullptr;
  if (item == nullptr || item->type != Item::Type::kReference || !IsTargetDocument(item->reference)) {
    problems_.push_back(Format("'%s' was played without \"null\" naming the target document", event));
    return kErrBadParameter;
  }
  return kNoError;
}

HostError HostEvents::PlaySelect(const DescriptorData* request) {
  const Item* item = request != nullptr ? request->Find(kKeyNull) : nullptr;
  if (item == nullptr || item->type != Item::Type::kReference || item->reference.elements.size() != 1 ||
      item->reference.elements[0].form != RefElement::Form::kID ||
      item->reference.elements[0].referenceClass != kClassDocument) {
    problems_.push_back("'slct' was played without \"null\" naming a document by its ID");
    return kErrBadParameter;
  }
  const DocumentID id = DocumentID(item->reference.elements[0].value);
  const Document* doc = documents_.Find(id);
  // Naming a closed document is not a misuse here: it gets the same code as an unknown ID, with no
  // problem recorded.
  if (doc == nullptr || !doc->open) return kErrNoSuchObject;
  documents_.BringToFront(id);
  return kNoError;
}

HostError HostEvents::PlayDuplicate(const DescriptorData* request) {
  if (HostError err = CheckTargetReference(request, "Dplc"); err != kNoError) return err;
  const Document* source = documents_.Target();
  if (source == nullptr) return kErrNoSuchObject;
  // A document without content is duplicated as one without content.
  std::unique_ptr<DocumentContent> content = source->content ? source->content->Duplicate() : nullptr;
  const DocumentID sourceID = source->id;
  // Counted before the new copy is opened, hence the + 1: with two duplicates already listed, a
  // source named "A" yields "A copy 3".
  const size_t copies = documents_.DuplicatesOf(sourceID).size();
  documents_.Open(source->name + " copy " + std::to_string(copies + 1), std::move(content), sourceID);
  return kNoError;
}

// Unlike duplicate and close, a crop does not ask for "null" naming the target; it takes the
// target as it finds it.
HostError HostEvents::PlayCrop(const DescriptorData* request) {
  Document* target = documents_.Target();
  if (target == nullptr) return kErrNoSuchObject;
  // The crop runs with whatever keys arrived; a missing one counts as 0.
  auto unitValue = [](const DescriptorData* d, uint32_t key, uint32_t unit) {
    const Item* item = d != nullptr ? d->Find(key) : nullptr;
    // A value of another type or in another unit counts as 0 too, just like a missing one.
    return item != nullptr && item->type == Item::Type::kUnitDouble && item->unit == unit ? item->number : 0.0;
  };
  const Item* rect = request != nullptr ? request->Find(kKeyRectangle) : nullptr;
  // If the rectangle is missing, is no object or has another class, r is null and all four edges
  // become 0. The angle is read from the request itself, so it survives.
  const DescriptorData* r = rect != nullptr && rect->type == Item::Type::kObject && rect->objectClass == kClassRectangle
                                ? rect->object.get()
                                : nullptr;
  CropValues crop;
  crop.top = unitValue(r, kKeyTop, kUnitPixels);
  crop.left = unitValue(r, kKeyLeft, kUnitPixels);
  crop.bottom = unitValue(r, kKeyBottom, kUnitPixels);
  crop.right = unitValue(r, kKeyRight, kUnitPixels);
  crop.angleDegrees = unitValue(request, kKeyAngle, kUnitAngle);
  // The content is cropped first, so a failure there leaves neither a crop nor a history entry
  // behind.
  if (target->content) {
    if (HostError err = target->content->Crop(crop); err != kNoError) return err;
  }
  target->crops.push_back(crop);
  target->history.push_back("Crop");
  return kNoError;
}

HostError HostEvents::PlaySave() {
  Document* target = documents_.Target();
  if (target == nullptr) return kErrNoSuchObject;
  // Without a saver the save simply succeeds. With one, its error is returned before the save is
  // counted.
  if (saver_) {
    if (HostError err = saver_(*target); err != kNoError) return err;
  }
  ++target->saves;
  target->savedWhenClosed = true;
  return kNoError;
}

HostError HostEvents::PlayClose(const DescriptorData* request) {
  // Checked before the target reference, so a request lacking both records one problem, about
  // "Svng".
  const Item* saving = request != nullptr ? request->Find(kKeySaving) : nullptr;
  if (saving == nullptr || saving->type != Item::Type::kEnum || saving->enumType != kEnumYesNo ||
      saving->enumValue != kValueNo) {
    problems_.push_back("'Cls ' was played without \"Svng\" = 'YsN '/'N   '");
    return kErrBadParameter;
  }
  if (HostError err = CheckTargetReference(request, "Cls "); err != kNoError) return err;
  if (documents_.Target() == nullptr) return kErrNoSuchObject;
  documents_.CloseTarget();
  return kNoError;
}

HostError HostEvents::PlayUndo(const DescriptorData* request) {
  // Recorded but not refused: the undo still runs.
  if (request != nullptr) problems_.push_back("'undo' was played with a descriptor");
  Document* target = documents_.Target();
  if (target == nullptr || target->history.empty()) return kErrNotAvailable;
  target->history.pop_back();
  return kNoError;
}

HostError HostEvents::PlayDetection(const DescriptorData* request, DescriptorData* result) {
  const Item* one = request != nullptr ? request->Find(kKeyOne) : nullptr;
  if (one == nullptr || one->type != Item::Type::kBool || request->items.size() != 1) {
    problems_.push_back("the detection was played without exactly one item, \"One \"");
    return kErrBadParameter;
  }
  Document* target = documents_.Target();
  if (target == nullptr) return kErrNotAvailable;
  // Set before the detector runs, so LastDetectionLargestOnly reports the request even when the
  // detection then fails.
  lastLargestOnly_ = one->flag;
  // With no detector the default answer applies: success with an empty list under "Vl  ".
  DetectionAnswer answer = detector_ ? detector_(*target, one->flag) : DetectionAnswer{};
  if (answer.code != kNoError) return answer.code;
  // A successful detection enters the history even if it found nothing or carries no list, so it
  // can be undone.
  target->history.push_back(kDetectionEventName);
  if (answer.withList) {
    Item item;
    item.type = Item::Type::kList;
    item.list = std::move(answer.values);
    result->Set(kKeyList, std::move(item));
  }
  return kNoError;
}

}  // namespace emulator
