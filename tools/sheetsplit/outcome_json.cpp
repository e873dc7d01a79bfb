/*
 * Turns scan outcomes into two JSON shapes. The wire shape goes both ways: OutcomeToWire writes it
 * and OutcomeFromWire reads it back, each with a helper for the photographs, and the two sides are
 * tied only by their key strings and by the order of values in the short arrays. Reading goes
 * through Get and PathFrom, which put a default where a value is missing. ReportJson goes one way
 * and names what the wire keeps by position.
 */
#include "tools/sheetsplit/outcome_json.h"

namespace sheetsplit {
namespace {

using nlohmann::json;

// No path becomes null and an empty path becomes "", so PathFrom can tell the two apart when it
// reads them back.
json PathOrNull(const std::optional<std::filesystem::path>& path) {
  return path ? json(path->string()) : json(nullptr);
}

std::optional<std::filesystem::path> PathFrom(const json& j) {
  if (!j.is_string()) return std::nullopt;
  return std::filesystem::path(j.get<std::string>());
}

// The fallback also picks the type to read: 0 asks for an int, std::string() for a string. With a
// json fallback any value passes as it is, so the caller has to check its kind. A key that is
// absent, null or of a type that won't convert gives the fallback.
template <typename T>
T Get(const json& j, const char* key, T fallback) {
  const auto at = j.find(key);
  if (at == j.end() || at->is_null()) return fallback;
  try {
    return at->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

json PhotoToWire(const PhotoOutcome& p) {
  json corners = json::array();
  for (const cv::Point2d& c : p.corners) corners.push_back({c.x, c.y});
  json photo = {{"page", p.page},
                {"corners", corners},
                {"confidence", p.confidence ? json(*p.confidence) : json(nullptr)},
                {"size", {p.sizePx.width, p.sizePx.height}},
                {"document", p.document},
                {"name", p.documentName},
                {"open", p.open},
                {"file", PathOrNull(p.written)},
                {"error", p.error},
                {"thumbnail", PathOrNull(p.thumbnail)}};
  // The key is left out when there is no crop; the reader takes an absent key and a null alike.
  if (p.crop) {
    const emulator::CropValues& c = *p.crop;
    // PhotoFromWire takes these five by position, so the order here and there must change
    // together.
    photo["crop"] = {c.top, c.left, c.bottom, c.right, c.angleDegrees};
  }
  return photo;
}

PhotoOutcome PhotoFromWire(const json& j) {
  PhotoOutcome p;
  p.page = Get(j, "page", 0);
  const json corners = Get(j, "corners", json::array());
  // An entry that is not a pair is passed over without moving the others: if the second is
  // malformed, the third still lands in corners[2].
  for (size_t i = 0; i < 4 && i < corners.size(); ++i)
    if (corners[i].is_array() && corners[i].size() == 2)
      p.corners[i] = {corners[i][0].get<double>(), corners[i][1].get<double>()};
  // A missing score stays empty rather than becoming 0, since 0 would count as a weak outline and
  // no score does not.
  if (j.contains("confidence") && j["confidence"].is_number()) p.confidence = j["confidence"].get<double>();
  const json size = Get(j, "size", json::array());
  if (size.is_array() && size.size() == 2) p.sizePx = cv::Size(size[0].get<int>(), size[1].get<int>());
  p.document = Get(j, "document", DocumentID(0));
  p.documentName = Get(j, "name", std::string());
  p.open = Get(j, "open", false);
  p.written = PathFrom(Get(j, "file", json(nullptr)));
  p.error = Get(j, "error", std::string());
  p.thumbnail = PathFrom(Get(j, "thumbnail", json(nullptr)));
  const json crop = Get(j, "crop", json(nullptr));
  if (crop.is_array() && crop.size() == 5)
    p.crop = emulator::CropValues{crop[0].get<double>(), crop[1].get<double>(), crop[2].get<double>(),
                                  crop[3].get<double>(), crop[4].get<double>()};
  return p;
}

}  // namespace

// A new field needs its key here and in OutcomeFromWire; a key that differs between them raises no
// error and reads back as the default.
json OutcomeToWire(const ScanOutcome& o) {
  json photos = json::array();
  for (const PhotoOutcome& p : o.photos) photos.push_back(PhotoToWire(p));
  json alerts = json::array();
  for (const HostAlert& a : o.alerts) alerts.push_back({a.text, a.code});
  json previews = json::array();
  for (const std::filesystem::path& p : o.reviewPreviews) previews.push_back(p.string());
  return {{"scan", o.scan.string()},
          {"error", o.error},
          {"alerts", alerts},
          {"photos", photos},
          {"preview", PathOrNull(o.preview)},
          {"review_previews", previews},
          {"pages", o.pages},
          {"entry_result", o.entryResult},
          {"source_open", o.sourceOpen},
          {"source_untouched", o.sourceUntouched},
          {"host_problems", o.hostProblems},
          {"done_earlier", o.doneEarlier}};
}

ScanOutcome OutcomeFromWire(const json& j) {
  ScanOutcome o;
  o.scan = Get(j, "scan", std::string());
  o.error = Get(j, "error", std::string());
  // The array Get returns is a temporary that the range-for keeps alive for the whole loop.
  // Entries that are not pairs are dropped.
  for (const json& a : Get(j, "alerts", json::array()))
    if (a.is_array() && a.size() == 2) o.alerts.push_back({a[0].get<std::string>(), a[1].get<int32_t>()});
  for (const json& p : Get(j, "photos", json::array())) o.photos.push_back(PhotoFromWire(p));
  o.preview = PathFrom(Get(j, "preview", json(nullptr)));
  for (const json& p : Get(j, "review_previews", json::array()))
    if (p.is_string()) o.reviewPreviews.emplace_back(p.get<std::string>());
  o.pages = Get(j, "pages", 0);
  o.entryResult = Get(j, "entry_result", HostError(0));
  o.sourceOpen = Get(j, "source_open", false);
  o.sourceUntouched = Get(j, "source_untouched", false);
  // Converted as a whole, so one entry that is not a string empties the list, whereas
  // review_previews above loses just the bad entry.
  o.hostProblems = Get(j, "host_problems", std::vector<std::string>());
  o.doneEarlier = Get(j, "done_earlier", false);
  return o;
}

std::string ReportJson(const std::vector<ScanOutcome>& outcomes) {
  json scans = json::array();
  for (const ScanOutcome& o : outcomes) {
    json photos = json::array();
    // Holds one number for each photograph, at the same index as in o.photos.
    const std::vector<size_t> numbers = NumbersOnPages(o);
    for (size_t i = 0; i < o.photos.size(); ++i) {
      const PhotoOutcome& p = o.photos[i];
      json corners = json::array();
      for (const cv::Point2d& c : p.corners) corners.push_back({c.x, c.y});
      json photo = {{"number", numbers[i]}, {"corners", corners}};
      // Page 0 stands for a scan without pages, so the report leaves the key out.
      if (p.page != 0) photo["page"] = p.page;
      if (p.crop)
        photo["crop"] = {{"top", p.crop->top},
                         {"left", p.crop->left},
                         {"bottom", p.crop->bottom},
                         {"right", p.crop->right},
                         {"angle", p.crop->angleDegrees}};
      else
        photo["crop"] = nullptr;
      // Score, crop, file and preview are written as null when there is none, while the error keys
      // appear only when there is an error to tell.
      photo["confidence"] = p.confidence ? json(*p.confidence) : json(nullptr);
      photo["size"] = {p.sizePx.width, p.sizePx.height};
      photo["document"] = {{"id", p.document}, {"name", p.documentName}, {"open", p.open}};
      photo["file"] = PathOrNull(p.written);
      if (!p.error.empty()) photo["error"] = p.error;
      photos.push_back(photo);
    }
    json alerts = json::array();
    for (const HostAlert& a : o.alerts) alerts.push_back({{"message", a.text}, {"code", a.code}});
    json scan = {{"scan", o.scan.string()},
                 {"status", o.ok() ? "done" : "failed"},
                 {"photos", photos},
                 {"alerts", alerts},
                 {"source_open", o.sourceOpen}};
    if (o.doneEarlier) scan["done_earlier"] = true;
    if (!o.error.empty()) scan["error"] = o.error;
    scan["preview"] = PathOrNull(o.preview);
    scans.push_back(scan);
  }
  // A name that is not UTF-8 is shown with replacement characters rather than
  // losing the whole report.
  return json{{"scans", scans}}.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace sheetsplit
