// The review page as a person sees it: opened in headless Chromium, and the
// screenshot read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include <opencv2/imgcodecs.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/host_side.h"
#include "tools/sheetsplit/review_page.h"

namespace sheetsplit {
namespace {

using testing::FreshFolder;

bool HaveChromium() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// The page's screenshot at one CSS pixel a pixel; empty when Chromium fails.
cv::Mat Screenshot(const std::filesystem::path& page, const std::filesystem::path& scratch, int heightPx) {
  const std::filesystem::path shot = scratch / "shot.png";
  const std::string command = "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                              "--force-device-scale-factor=1 --user-data-dir='" +
                              (scratch / "profile").string() + "' --window-size=1000," + std::to_string(heightPx) +
                              " --screenshot='" + shot.string() + "' 'file://" + page.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return cv::imread(shot.string(), cv::IMREAD_COLOR);
}

enum class Bar { kNone, kFailed, kCheck, kDone };

Bar BarColour(const cv::Vec3b& bgr) {
  const auto near = [&](int b, int g, int r) {
    return std::abs(bgr[0] - b) < 40 && std::abs(bgr[1] - g) < 40 && std::abs(bgr[2] - r) < 40;
  };
  if (near(0, 0, 208)) return Bar::kFailed;
  if (near(0, 160, 240)) return Bar::kCheck;
  if (near(0, 160, 0)) return Bar::kDone;
  return Bar::kNone;
}

struct Section {
  Bar bar;
  int top, bottom;  // rows of the screenshot
};

// The scans shown, top to bottom, by the coloured bar at each one's left.
std::vector<Section> SectionsShown(const cv::Mat& shot) {
  std::vector<Section> sections;
  const int x = 22;  // inside the bar: the page's margin is 16, the bar 14 wide
  Bar current = Bar::kNone;
  int start = 0;
  for (int y = 0; y <= shot.rows; ++y) {
    const Bar here = y < shot.rows ? BarColour(shot.at<cv::Vec3b>(y, x)) : Bar::kNone;
    if (here == current) continue;
    if (current != Bar::kNone && y - start >= 20) sections.push_back({current, start, y});
    current = here;
    start = y;
  }
  return sections;
}

// How many different colours a part of the screenshot holds: a picture holds
// many, text on a plain ground few.
size_t ColoursIn(const cv::Mat& shot, const cv::Rect& area) {
  std::set<int> colours;
  const cv::Mat part = shot(area & cv::Rect(0, 0, shot.cols, shot.rows));
  for (int y = 0; y < part.rows; ++y)
    for (int x = 0; x < part.cols; ++x) {
      const cv::Vec3b p = part.at<cv::Vec3b>(y, x);
      colours.insert((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
    }
  return colours.size();
}

std::filesystem::path Sheet(const GeneratorOptions& options, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const WriteResult written = WriteImageFile(GenerateSheet(options).image, path, ImageFormat::kPng, true);
  EXPECT_TRUE(written.ok()) << written.error;
  return path;
}

TEST(ReviewPage, ShowsEveryScanFromTheCommandLineFailuresFirst) {
  if (!HaveChromium()) GTEST_SKIP() << "chromium is not installed";
  const std::filesystem::path folder = FreshFolder("review-cli");
  Sheet({.seed = 141, .widthPx = 700, .heightPx = 1000, .photoCount = 2}, folder / "scans" / "a.png");
  Sheet({.seed = 142, .widthPx = 700, .heightPx = 1000, .photoCount = 0}, folder / "scans" / "blank.png");
  Sheet({.seed = 143, .widthPx = 700, .heightPx = 1000, .photoCount = 3}, folder / "scans" / "c.png");
  const std::filesystem::path page = folder / "review.html";
  const std::string command = std::string(SHEETSPLIT_CLI) + " -q --review '" + page.string() + "' -o '" +
                              (folder / "out").string() + "' '" + (folder / "scans").string() + "' 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);  // the blank sheet has no photographs

  // Run again, the scans done are skipped and shown from what the first run kept.
  for (const char* run : {"first run", "run again"}) {
    SCOPED_TRACE(run);
    if (std::string(run) == "run again") {
      EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    }
    const cv::Mat shot = Screenshot(page, folder, 2400);
    ASSERT_FALSE(shot.empty());
    const std::vector<Section> sections = SectionsShown(shot);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].bar, Bar::kFailed);
    EXPECT_EQ(sections[1].bar, Bar::kDone);
    EXPECT_EQ(sections[2].bar, Bar::kDone);
    // Each scan done shows its outlines and its photographs as pictures.
    for (size_t i = 1; i < sections.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "section " << i);
      const int height = sections[i].bottom - sections[i].top;
      EXPECT_GT(ColoursIn(shot, {40, sections[i].top + 30, 430, height - 30}), 100u);   // the preview
      EXPECT_GT(ColoursIn(shot, {480, sections[i].top + 30, 500, height - 30}), 100u);  // the thumbnails
    }
  }
  // Nothing in the page comes from elsewhere.
  std::ifstream in(page);
  const std::string html{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("http"), html.find("http-equiv"));
  std::filesystem::remove_all(folder);
}

TEST(ReviewPage, PutsPrintsToCheckBetweenFailuresAndTheRest) {
  if (!HaveChromium()) GTEST_SKIP() << "chromium is not installed";
  const std::filesystem::path folder = FreshFolder("review-order");
  RunOptions options;
  options.outputFolder = folder / "out";
  options.reviewFolder = folder / "pictures";
  std::filesystem::create_directories(options.outputFolder);
  std::vector<ScanOutcome> outcomes;
  std::set<std::filesystem::path> written;
  for (uint64_t seed : {151, 152, 153, 154}) {
    const std::filesystem::path scan =
        Sheet({.seed = seed, .widthPx = 700, .heightPx = 1000, .photoCount = 2},
              folder / ("scan" + std::to_string(seed) + ".png"));
    outcomes.push_back(RunScan(scan, options, &written));
    ASSERT_TRUE(outcomes.back().ok()) << outcomes.back().error;
  }
  outcomes[1].photos[1].confidence = kWeakOutlineConfidence / 2;  // the second scan's second print
  outcomes[3].error = "scan154.png: a failure for the test";
  std::string problem;
  ASSERT_TRUE(WriteReviewPage(folder / "review.html", outcomes, &problem)) << problem;

  const cv::Mat shot = Screenshot(folder / "review.html", folder, 2400);
  ASSERT_FALSE(shot.empty());
  const std::vector<Section> sections = SectionsShown(shot);
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].bar, Bar::kFailed);
  EXPECT_EQ(sections[1].bar, Bar::kCheck);
  EXPECT_EQ(sections[2].bar, Bar::kDone);
  EXPECT_EQ(sections[3].bar, Bar::kDone);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit
