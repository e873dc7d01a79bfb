// The seven document commands: each one request to the host, made through the
// suite variables. All but SelectDocumentByID act on whatever document is the
// host's target at the moment of the call. None shows anything; each frees every
// handle it made or received, on every path, and returns the code of the call
// that ended it, widened with its sign.
#pragma once

#include "host/host_suites.h"
#include "host/scripting.h"

// Reads the target document's DocumentID into *id, meaningful only on success.
HostError GetTargetDocumentID(DocumentID* id);

// Makes the open document with that DocumentID the host's target.
HostError SelectDocumentByID(DocumentID id);

// Duplicates the target document; on success the copy is the host's new target.
HostError DuplicateTargetDocument();

// Crops the target document to the rectangle turned by the angle (degrees). The
// values pass unchanged. Only the play's code counts: a set operation that
// fails does not stop the crop, which then runs with the keys that were set.
HostError CropTargetDocument(double top, double left, double bottom, double right, double angle);

// Saves the target document where and how the host sees fit.
HostError SaveTargetDocument();

// Closes the target document without saving it.
HostError CloseTargetDocument();

// Undoes the host's last step. Its code is dropped: a failing undo goes unnoticed.
void PlayUndo();
