#include <algorithm>
#include <cmath>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/sheetsplit/compose/compose.h"

namespace sheetsplit::compose {
namespace {

namespace fs = std::filesystem;

// A photograph's short side in pixels below which it is a thumbnail or an icon.
constexpr int kMinPhotoSidePx = 280;
// Charts, masks and flat wallpapers use few grey levels or change slowly: a
// photograph spreads over many levels (entropy in bits) and has detail
// (mean absolute Laplacian on a 256-pixel copy, in levels).
constexpr double kMinEntropyBits = 4.8;
constexpr double kMinDetail = 3.0;
// Close-ups of grass or gravel are textures, not the scenes an album holds:
// fine detail everywhere, edge to edge.
constexpr double kMaxDetail = 40.0;

bool IsImageFile(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

double Entropy(const cv::Mat& grey) {
  int histogram[256] = {};
  for (int y = 0; y < grey.rows; ++y)
    for (int x = 0; x < grey.cols; ++x) ++histogram[grey.at<uint8_t>(y, x)];
  double bits = 0;
  const double total = double(grey.total());
  for (int count : histogram)
    if (count > 0) bits -= count / total * std::log2(count / total);
  return bits;
}

double Detail(const cv::Mat& grey) {
  cv::Mat small, laplacian;
  const double f = 256.0 / std::max(grey.cols, grey.rows);
  cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
  cv::Laplacian(small, laplacian, CV_16S);
  return cv::mean(cv::abs(laplacian))[0];
}

// Decodes and checks one file; an empty Mat when it is no photograph.
cv::Mat LoadPhoto(const fs::path& file) {
  cv::Mat pixels = cv::imread(file.string(), cv::IMREAD_COLOR);
  if (pixels.empty() || std::min(pixels.cols, pixels.rows) < kMinPhotoSidePx) return {};
  const int longSide = std::max(pixels.cols, pixels.rows);
  if (longSide > PhotoLibrary::kMaxPhotoSidePx) {
    const double f = double(PhotoLibrary::kMaxPhotoSidePx) / longSide;
    cv::resize(pixels, pixels, cv::Size(), f, f, cv::INTER_AREA);
  }
  cv::Mat grey;
  cv::cvtColor(pixels, grey, cv::COLOR_BGR2GRAY);
  const double detail = Detail(grey);
  if (Entropy(grey) < kMinEntropyBits || detail < kMinDetail || detail > kMaxDetail) return {};
  return pixels;
}

}  // namespace

PhotoLibrary PhotoLibrary::FromFolders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> candidates;
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
      if (it->is_regular_file(error) && IsImageFile(it->path())) candidates.push_back(it->path());
  }
  std::sort(candidates.begin(), candidates.end());
  PhotoLibrary library;
  library.pixels_ = std::make_shared<std::vector<cv::Mat>>();
  for (const fs::path& file : candidates) {
    cv::Mat pixels = LoadPhoto(file);
    if (pixels.empty()) continue;
    library.files_.push_back(file);
    library.pixels_->push_back(std::move(pixels));
  }
  return library;
}

std::vector<fs::path> PhotoLibrary::DefaultFolders() {
  // The desktop package's abstract and desktop folders hold drawn patterns,
  // not photographs.
  return {"/usr/lib/python3/dist-packages/skimage/data", "/usr/share/backgrounds/mate/nature"};
}

const cv::Mat& PhotoLibrary::Photo(size_t index) const { return (*pixels_)[index]; }


}  // namespace sheetsplit::compose
