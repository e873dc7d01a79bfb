// Scan outcomes as JSON: the report the user reads, and the line a worker
// process sends back for each scan it ran.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/sheetsplit/host_side.h"

namespace sheetsplit {

// Per scan and per photograph the corners, the crop sent, the score and the
// file written.
std::string ReportJson(const std::vector<ScanOutcome>& outcomes);

// Every field, so that an outcome read back equals the one written.
nlohmann::json OutcomeToWire(const ScanOutcome& outcome);
// Missing or mistyped fields are left at their defaults: the line comes from
// our own worker.
ScanOutcome OutcomeFromWire(const nlohmann::json& wire);

}  // namespace sheetsplit
