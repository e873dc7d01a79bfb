/*
 * Keeps each document for the life of the collection and tracks separately which ones are open and
 * in what order they lie. Closing clears the open flag and takes the id out of order_, but the
 * record stays in documents_, so Find still answers for it. Each Document is allocated on its own,
 * so pointers from Find and Target survive later calls to Open.
 */
#include "emulator/documents.h"

#include <algorithm>

namespace emulator {

DocumentID Documents::Open(std::string name, std::unique_ptr<DocumentContent> content, DocumentID duplicateOf) {
  auto doc = std::make_unique<Document>();
  doc->id = nextID_++;
  doc->name = std::move(name);
  doc->content = std::move(content);
  doc->duplicateOf = duplicateOf;
  const DocumentID id = doc->id;
  documents_.push_back(std::move(doc));
  BringToFront(id);
  return id;
}

Document* Documents::Find(DocumentID id) {
  for (auto& doc : documents_)
    if (doc->id == id) return doc.get();
  return nullptr;
}

const Document* Documents::Find(DocumentID id) const { return const_cast<Documents*>(this)->Find(id); }

Document* Documents::Target() { return order_.empty() ? nullptr : Find(order_.front()); }

// Removing the id first keeps it from appearing twice; for a new document the removal finds
// nothing.
void Documents::BringToFront(DocumentID id) {
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  order_.insert(order_.begin(), id);
}

void Documents::CloseTarget() {
  Document* target = Target();
  if (target == nullptr) return;
  target->open = false;
  order_.erase(order_.begin());
}

std::vector<DocumentID> Documents::OpenIDs() const {
  std::vector<DocumentID> open;
  for (const auto& doc : documents_)
    if (doc->open) open.push_back(doc->id);
  return open;
}

// Closed copies are included. A source of 0 gives the documents that Open was told are no
// duplicates.
std::vector<DocumentID> Documents::DuplicatesOf(DocumentID source) const {
  std::vector<DocumentID> copies;
  for (const auto& doc : documents_)
    if (doc->duplicateOf == source) copies.push_back(doc->id);
  return copies;
}

}  // namespace emulator
