// The review page: one HTML file a person opens to look over a whole batch.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {

// Writes the page for `outcomes` (in the order of the scans) to `page`. Each
// scan's outline preview and its photographs' thumbnails are embedded in the
// page; each thumbnail links to its photograph by a path relative to the page.
// Failures come first, then scans with a photograph to check, then the rest,
// each group in the order of the scans. On failure, a line naming the page.
bool WriteReviewPage(const std::filesystem::path& page, const std::vector<ScanOutcome>& outcomes, std::string* problem);

// Base64 with padding, as a data URI and exiftool's "base64:" values carry it.
std::string Base64(const std::string& bytes);

}  // namespace sheetsplit
