/*
 * Builds the whole review page as one string in memory and writes it in a single call at the end.
 * WriteReviewPage goes through the outcomes once for each Group; GroupOf picks the scan's group,
 * ScanSection renders the scan, and PhotoItem renders each of its photographs. Pictures go through
 * Embedded and Base64 into data URIs, while a link goes through UrlPath and then Escaped. Names
 * and messages from outside must pass through Escaped before they join the markup. The helpers
 * share no state, so only the order of appending matters.
 */
#include "tools/sheetsplit/review_page.h"

#include <fstream>

#include "tools/sheetsplit/progress.h"

namespace sheetsplit {
namespace {

// The pictures are in the page itself, so that it opens at once, the same
// anywhere it is moved or mailed, and never reads the full-size photographs
// to show a thumbnail; each thumbnail links to its photograph beside it.
// Status colours are plain and far apart: a person tells them at a glance.
constexpr const char* kStyle = R"(
body { font: 15px/1.4 sans-serif; margin: 16px; background: #fff; color: #111; }
h1 { font-size: 20px; margin: 0 0 4px; }
.totals { margin: 0 0 16px; color: #444; }
section { border-left: 14px solid #00a000; padding: 6px 12px; margin: 0 0 18px; background: #f4f4f4; }
section.failed { border-left-color: #d00000; }
section.check { border-left-color: #f0a000; }
h2 { font-size: 16px; margin: 0 0 6px; word-break: break-all; }
.status { font-weight: bold; margin-right: 8px; }
.error { color: #a00000; margin: 4px 0; }
.pages { display: flex; flex-wrap: wrap; gap: 12px; }
.preview img { max-width: 420px; max-height: 320px; display: block; }
ol { list-style: none; padding: 0; margin: 0; display: flex; flex-wrap: wrap; gap: 10px; }
li { width: 132px; font-size: 12px; word-break: break-all; }
li img { max-width: 128px; max-height: 128px; display: block; border: 2px solid #ccc; }
li.weak img { border-color: #f0a000; }
.number { font-weight: bold; }
.weakness { color: #a06000; display: block; }
)";

// Works byte by byte: the bytes of a multi-byte UTF-8 character match no case and pass through
// unchanged. Both kinds of quote are replaced, so the result fits inside an attribute as well as
// in text. Apply it once only, since a second pass would escape the ampersands of the first.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A relative URL: every byte but the unreserved ones and the separators
// percent-encoded, so that no name can end the attribute or turn into a scheme.
std::string UrlPath(const std::filesystem::path& relative) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : relative.generic_string()) {
    // Plain char may be signed; without the cast a byte above 127 could make the shift below index
    // before the start of kHex.
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                       u == '_' || u == '.' || u == '~' || u == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // High four bits first, then the low four: a space, 0x20, becomes %20, and the byte 0xE9
      // becomes %E9.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  // "./" keeps a first part with a colon in it from reading as a scheme.
  return out.empty() || out[0] == '/' ? out : "./" + out;
}

// An empty result means there is no picture to show, whether the path is absent or the file is
// missing, unreadable or empty; callers test for that. The media type is fixed, so the files given
// here must be JPEG.
std::string Embedded(const std::optional<std::filesystem::path>& picture) {
  if (!picture) return {};
  std::ifstream in(*picture, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) return {};
  return "data:image/jpeg;base64," + Base64(bytes);
}

// ScanSection uses these values as indexes into kClass and kStatus, so the three orders must
// agree. A new group must also join the list in WriteReviewPage, or its scans would not appear on
// the page.
enum class Group { kFailed, kCheck, kDone };

// Failure outranks a weak outline, and one weak photograph is enough to put the whole scan under
// kCheck. A scan that is ok but has no photographs counts as kDone.
Group GroupOf(const ScanOutcome& o) {
  if (!o.ok()) return Group::kFailed;
  for (const PhotoOutcome& p : o.photos)
    if (IsWeakOutline(p)) return Group::kCheck;
  return Group::kDone;
}

std::string PhotoItem(const PhotoOutcome& p, size_t number, const std::filesystem::path& pageFolder) {
  const bool weak = IsWeakOutline(p);
  std::string html = weak ? "<li class=\"weak\">" : "<li>";
  const std::string picture = Embedded(p.thumbnail);
  // Built by appending: GCC 12 at -O3 misreads a chain of string additions.
  std::string label;
  // Page 0 stands for no page prefix: number 3 gives "3" there, and "p2-3" on page 2.
  if (p.page != 0) label.append("p").append(std::to_string(p.page)).append("-");
  label.append(std::to_string(number));
  std::string image = picture.empty() ? std::string("<span>(no picture)</span>")
                                      : "<img src=\"" + picture + "\" alt=\"photograph " + label + "\">";
  if (p.written) {
    std::error_code ec;
    // Made absolute and normalised like pageFolder, because lexically_relative only compares the
    // text of two paths. With the page in /out/review, the photograph /out/a.jpg gives ../a.jpg.
    const std::filesystem::path target = std::filesystem::absolute(*p.written, ec).lexically_normal();
    const std::filesystem::path relative = target.lexically_relative(pageFolder);
    // The relative path is empty when none can be formed; the link then uses the absolute path.
    html += "<a href=\"" + Escaped(UrlPath(relative.empty() ? target : relative)) + "\">" + image + "</a>";
  } else {
    html += image;
  }
  html += "<span class=\"number\">" + label + "</span> ";
  html += Escaped(p.written ? p.written->filename().string() : std::string(p.open ? "left open" : "not written"));
  if (weak) html += "<span class=\"weakness\">check: weak outline</span>";
  return html + "</li>\n";
}

std::string ScanSection(const ScanOutcome& o, size_t index, const std::filesystem::path& pageFolder) {
  static const char* kClass[] = {"failed", "check", "done"};
  static const char* kStatus[] = {"failed", "to check", "done"};
  const int group = int(GroupOf(o));
  // The id comes from the scan's place in the batch, not its place on the page, so it does not
  // shift with the grouping: index 4 is scan-5 wherever it lands.
  std::string html = "<section class=\"" + std::string(kClass[group]) + "\" id=\"scan-" + std::to_string(index + 1) +
                     "\">\n<h2><span class=\"status\">" + kStatus[group] + "</span>" + Escaped(o.scan.string());
  if (o.doneEarlier) html += " <small>(done before)</small>";
  html += "</h2>\n";
  if (!o.error.empty()) html += "<p class=\"error\">" + Escaped(o.error) + "</p>\n";
  for (const HostAlert& a : o.alerts)
    html += "<p class=\"error\">the plug-in says: " + Escaped(a.text) + " (code " + std::to_string(a.code) + ")</p>\n";
  html += "<div class=\"pages\">\n";
  for (const std::filesystem::path& preview : o.reviewPreviews) {
    // A preview that cannot be read is left out without a note, unlike a thumbnail, which gets a
    // placeholder.
    const std::string picture = Embedded(preview);
    if (!picture.empty())
      html += "<figure class=\"preview\"><img src=\"" + picture + "\" alt=\"outlines found on " +
              Escaped(o.scan.filename().string()) + "\"></figure>\n";
  }
  html += "<ol>\n";
  // Runs parallel to o.photos: the loop below reads one number for each photograph.
  const std::vector<size_t> numbers = NumbersOnPages(o);
  for (size_t i = 0; i < o.photos.size(); ++i) html += PhotoItem(o.photos[i], numbers[i], pageFolder);
  return html + "</ol>\n</div>\n</section>\n";
}

}  // namespace

std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three bytes, each giving four characters: 4 bytes need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The uint8_t casts stop a negative char from spreading its sign over the other bytes. Bytes
    // past the end count as zero.
    const uint32_t a = uint8_t(bytes[i]), b = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0,
                   c = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
    const uint32_t triple = a << 16 | b << 8 | c;
    out += kAlphabet[triple >> 18 & 63];
    out += kAlphabet[triple >> 12 & 63];
    // A character that would carry no input bits becomes padding: the single byte "M" gives
    // "TQ==", and two bytes end in one "=".
    out += i + 1 < bytes.size() ? kAlphabet[triple >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

// `problem` must not be null; it is set only when the write fails and is otherwise left as it was.
bool WriteReviewPage(const std::filesystem::path& page, const std::vector<ScanOutcome>& outcomes,
                     std::string* problem) {
  std::error_code ec;
  const std::filesystem::path pageFolder = std::filesystem::absolute(page, ec).lexically_normal().parent_path();
  const BatchCounts counts = CountOutcomes(outcomes, 0);
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing from elsewhere: no scripts at all, pictures from the page itself.
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src "
      "'unsafe-inline'\">\n";
  html += "<title>sheetsplit review: " + std::to_string(outcomes.size()) + " scans</title>\n<style>" +
          std::string(kStyle) + "</style>\n</head>\n<body>\n";
  html += "<h1>" + std::to_string(outcomes.size()) + " scans, " + std::to_string(counts.photos) +
          " photographs</h1>\n<p class=\"totals\">" + std::to_string(counts.failed) + " failed, " +
          std::to_string(counts.toCheck) + " to check</p>\n";
  // Each outcome belongs to exactly one group, so it appears once. Outcomes that are done, failed,
  // to check, failed come out as scan-2, scan-4, scan-3, scan-1.
  for (const Group group : {Group::kFailed, Group::kCheck, Group::kDone})
    for (size_t i = 0; i < outcomes.size(); ++i)
      if (GroupOf(outcomes[i]) == group) html += ScanSection(outcomes[i], i, pageFolder);
  html += "</body>\n</html>\n";
  const WriteResult written = WriteFileBytes(std::vector<uint8_t>(html.begin(), html.end()), page, true);
  if (!written.ok()) *problem = written.error;
  return written.ok();
}

}  // namespace sheetsplit
