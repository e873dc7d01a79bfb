#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

// Read back as a person sees it: which colour the outline's top edge shows,
// mid-way along it, on a grey sheet drawn at its own size.
cv::Vec3b OutlineColour(std::optional<double> confidence) {
  const cv::Mat sheet(600, 800, CV_8UC3, cv::Scalar(128, 128, 128));
  const Quad outline{{{100, 100}, {700, 100}, {700, 500}, {100, 500}}};
  const cv::Mat preview = DrawPreview(sheet, {{outline, confidence, std::nullopt}}, 800);
  return preview.at<cv::Vec3b>(100, 250);
}

TEST(Preview, AWeakOutlineStandsOutFromATrustedOne) {
  const cv::Vec3b trusted = OutlineColour(0.9), unscored = OutlineColour(std::nullopt);
  const cv::Vec3b weak = OutlineColour(kWeakOutlineConfidence / 2);
  // Green where the detection is sure, or said nothing.
  for (const cv::Vec3b& c : {trusted, unscored}) {
    EXPECT_GT(c[1], c[0] + 50);
    EXPECT_GT(c[1], c[2] + 50);
  }
  // Orange, with red the strongest, where a person should look.
  EXPECT_GT(weak[2], weak[1]);
  EXPECT_GT(weak[1], weak[0] + 50);
}

TEST(Preview, ShowsTheScoreUnderThePhotographsNumber) {
  const cv::Mat sheet(600, 800, CV_8UC3, cv::Scalar(128, 128, 128));
  const Quad outline{{{100, 100}, {700, 100}, {700, 500}, {100, 500}}};
  const cv::Mat withScore = DrawPreview(sheet, {{outline, 0.9, std::nullopt}}, 800);
  const cv::Mat without = DrawPreview(sheet, {{outline, std::nullopt, std::nullopt}}, 800);
  // Below the number at the centre (400, 300) only the scored one has text.
  const cv::Rect below(340, 315, 120, 40);
  EXPECT_GT(cv::norm(withScore(below), without(below), cv::NORM_L1), 0.0);
  EXPECT_EQ(cv::norm(without(below), sheet(below), cv::NORM_L1), 0.0);
}

}  // namespace
}  // namespace sheetsplit
