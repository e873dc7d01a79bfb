// The floor of splitting one scan: decode the sheet, cut each print with one
// cv::warpAffine (INTER_LINEAR) and write it with cv::imwrite at OpenCV's
// default settings, one after another, no detection at all. The prints are
// where the sheet's truth file says they are.
//
//   sheetsplit_floor SHEET TRUTH.json OUTPUT-FOLDER png|jpeg
// Prints the seconds the work took.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sheetsplit_floor SHEET TRUTH.json OUTPUT-FOLDER png|jpeg\n");
    return 2;
  }
  std::ifstream truthFile(argv[2]);
  const nlohmann::json truth = nlohmann::json::parse(truthFile, nullptr, false);
  if (truth.is_discarded()) return 1;
  const std::string extension = std::string(argv[4]) == "jpeg" ? ".jpg" : ".png";

  const auto start = std::chrono::steady_clock::now();
  const cv::Mat sheet = cv::imread(argv[1]);
  if (sheet.empty()) return 1;
  int number = 0;
  for (const nlohmann::json& photo : truth["photos"]) {
    const cv::Point2f centre(photo["centre"][0].get<float>(), photo["centre"][1].get<float>());
    const cv::Size size(int(std::lround(photo["size"][0].get<double>())), int(std::lround(photo["size"][1].get<double>())));
    // Turned back by its own angle about its centre, which lands in the middle.
    cv::Mat m = cv::getRotationMatrix2D(centre, -photo["angle_deg"].get<double>(), 1.0);
    m.at<double>(0, 2) += size.width / 2.0 - centre.x;
    m.at<double>(1, 2) += size.height / 2.0 - centre.y;
    cv::Mat print;
    cv::warpAffine(sheet, print, m, size, cv::INTER_LINEAR);
    const std::string name = std::string(argv[3]) + "/floor-" + std::to_string(++number) + extension;
    if (!cv::imwrite(name, print)) return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
