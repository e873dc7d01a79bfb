// The host's open documents: their DocumentIDs, the target (the front one), the
// copies made from each, and what the events did to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/host_codes.h"

namespace emulator {

// The values of one crop event, as the plug-in set them.
struct CropValues {
  double top = 0, left = 0, bottom = 0, right = 0, angleDegrees = 0;
};

// What a document holds beyond its identity: pixels in the command-line host,
// nothing in the tests.
class DocumentContent {
 public:
  virtual ~DocumentContent() = default;
  // The copy for the duplicate event; may share storage until one is changed.
  virtual std::unique_ptr<DocumentContent> Duplicate() const = 0;
  // The host's crop event on this document.
  virtual HostError Crop(const CropValues& crop) = 0;
};

struct Document {
  DocumentID id = 0;
  std::string name;
  std::unique_ptr<DocumentContent> content;
  DocumentID duplicateOf = 0;        // 0 for a document opened from outside
  std::vector<std::string> history;  // steps the undo can take back, oldest first
  std::vector<CropValues> crops;
  int saves = 0;
  bool open = true;
  bool savedWhenClosed = false;  // closed right after its latest save
};

class Documents {
 public:
  // A new open document, made the target; its DocumentID counts from 1001.
  DocumentID Open(std::string name, std::unique_ptr<DocumentContent> content, DocumentID duplicateOf);
  Document* Find(DocumentID id);  // open or closed; none if never known
  const Document* Find(DocumentID id) const;
  Document* Target();  // none when nothing is open
  DocumentID TargetID() const { return order_.empty() ? 0 : order_.front(); }
  void BringToFront(DocumentID id);
  // Closes the target; the one behind it becomes the target.
  void CloseTarget();
  std::vector<DocumentID> OpenIDs() const;  // in the order they were opened
  std::vector<DocumentID> DuplicatesOf(DocumentID source) const;

 private:
  std::vector<std::unique_ptr<Document>> documents_;  // in the order opened
  std::vector<DocumentID> order_;                     // open ones, front to back
  DocumentID nextID_ = 1001;
};

}  // namespace emulator
