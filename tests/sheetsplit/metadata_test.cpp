// What a scan's file says beside its pixels, read back from every photograph
// by exiftool, a reader that shares no code with our writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/codec.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kPhotograph = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";
const fs::path kWideGamutProfile = "/usr/share/color/icc/ghostscript/a98.icc";

bool HaveTool(const char* command) { return std::system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

Bytes Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Quote(const fs::path& path) {
  std::string quoted("'");
  return quoted.append(path.string()).append("'");
}

// The tags exiftool reads from a file, by group and name ("IFD0:Make").
nlohmann::json ReadTags(const fs::path& file) {
  const nlohmann::json all = nlohmann::json::parse(Output("exiftool -j -n -G1 -m " + Quote(file)), nullptr, false);
  return all.is_array() && !all.empty() ? all[0] : nlohmann::json::object();
}

// A real photograph written as a scanner writes its scans: 600 dpi, a
// wide-gamut profile, the scanner's EXIF with a thumbnail, and XMP.
fs::path ScanWithMetadata(const fs::path& folder, const std::string& extension, int orientation = 1) {
  const fs::path scan = folder / ("scan-" + std::to_string(orientation) + extension);
  const cv::Mat photo = cv::imread(kPhotograph.string());
  cv::imwrite(scan.string(), photo);
  const fs::path thumbnail = folder / "thumbnail.jpg";
  cv::Mat small;
  cv::resize(photo, small, {64, 42});
  cv::imwrite(thumbnail.string(), small);
  std::ostringstream command;
  command << "exiftool -q -m -overwrite_original '-icc_profile<=" << kWideGamutProfile.string()
          << "' -XResolution=600 -YResolution=600 -ResolutionUnit=inches -Make=ScanCo -Model=FB9000"
             " '-DateTimeOriginal=2024:05:06 07:08:09' '-Copyright=A. Person' '-ImageDescription=Holiday 1987'"
             " -ExifIFD:ExifImageWidth=451 -ExifIFD:ExifImageHeight=300 -Orientation#="
          << orientation << " -XMP-dc:Title=Summer";
  if (extension == ".jpg") command << " '-ThumbnailImage<=" << thumbnail.string() << "'";
  if (extension == ".png") command << " -PixelsPerUnitX=23622 -PixelsPerUnitY=23622 -PixelUnits=meters";
  command << " " << Quote(scan);
  EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
  return scan;
}

TEST(Metadata, ResolutionProfileExifAndXmpReachEveryPhotographInEveryFormat) {
  if (!HaveTool("exiftool -ver") || !fs::exists(kPhotograph) || !fs::exists(kWideGamutProfile))
    GTEST_SKIP() << "needs exiftool, python3-skimage's photographs and libgs-common's profiles";
  const fs::path folder = testing::FreshFolder("metadata");
  const Bytes profile = Slurp(kWideGamutProfile);
  for (const char* in : {".jpg", ".png", ".tif"}) {
    const fs::path scan = ScanWithMetadata(folder, in);
    const LoadedScan loaded = LoadScan(scan);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    ASSERT_EQ(loaded.pages.size(), 1u);
    const ScanPage& page = loaded.pages[0];
    const cv::Mat photo = CropTurned(page.pixels, {40, 60, 240, 360, 3.0}, cv::Scalar::all(255));
    for (ImageFormat out : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff}) {
      std::ostringstream name;
      name << scan.stem().string() << "-" << (in + 1) << FileExtension(out);
      SCOPED_TRACE(name.str());
      const fs::path written = folder / name.str();
      const WriteResult result = WriteImageFile(photo, written, SaveSettings{out, 90, page.metadata}, false);
      ASSERT_TRUE(result.ok()) << result.error;

      const nlohmann::json tags = ReadTags(written);
      // Resolution in the format's own place.
      if (out == ImageFormat::kPng) {
        EXPECT_EQ(tags.value("PNG-pHYs:PixelsPerUnitX", 0), 23622);
        EXPECT_EQ(tags.value("PNG-pHYs:PixelUnits", 0), 1);
      } else if (out == ImageFormat::kJpeg) {
        EXPECT_EQ(tags.value("JFIF:XResolution", 0), 600);
        EXPECT_EQ(tags.value("JFIF:ResolutionUnit", 0), 1);
      }
      EXPECT_EQ(tags.value("IFD0:XResolution", 0.0), 600.0);
      EXPECT_EQ(tags.value("IFD0:YResolution", 0.0), 600.0);
      EXPECT_EQ(tags.value("IFD0:ResolutionUnit", 0), 2);
      // The scanner's EXIF, true of the photograph.
      EXPECT_EQ(tags.value("IFD0:Make", ""), "ScanCo");
      EXPECT_EQ(tags.value("IFD0:Model", ""), "FB9000");
      EXPECT_EQ(tags.value("IFD0:Copyright", ""), "A. Person");
      EXPECT_EQ(tags.value("IFD0:ImageDescription", ""), "Holiday 1987");
      EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2024:05:06 07:08:09");
      EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 300);
      EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 200);
      EXPECT_EQ(tags.value("IFD0:Orientation", 1), 1);
      EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
      EXPECT_FALSE(tags.contains("IFD1:ThumbnailLength"));
      EXPECT_EQ(tags.value("XMP-dc:Title", ""), "Summer");
      // The profile byte for byte.
      const std::string icc = Output("exiftool -b -icc_profile " + Quote(written));
      EXPECT_EQ(Bytes(icc.begin(), icc.end()), profile);
      // And the pixels are the photograph's.
      const cv::Mat back = cv::imread(written.string(), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(back.size(), photo.size());
      EXPECT_GE(testing::Psnr(back, photo), out == ImageFormat::kJpeg ? 30.0 : 99.0);
    }
  }
  fs::remove_all(folder);
}

TEST(Metadata, NothingIsInventedForAScanThatSaysNothing) {
  if (!HaveTool("exiftool -ver") || !fs::exists(kPhotograph)) GTEST_SKIP() << "needs exiftool and python3-skimage";
  const fs::path folder = testing::FreshFolder("metadata-none");
  const fs::path scan = folder / "plain.png";
  cv::imwrite(scan.string(), cv::imread(kPhotograph.string()));
  const LoadedScan loaded = LoadScan(scan);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  const ImageMetadata& metadata = *loaded.pages[0].metadata;
  EXPECT_FALSE(metadata.pixelsPerInch);
  EXPECT_TRUE(metadata.iccProfile.empty());
  EXPECT_TRUE(metadata.exif.empty());
  for (ImageFormat out : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff}) {
    SCOPED_TRACE(FileExtension(out));
    const fs::path written = folder / (std::string("photo") + FileExtension(out));
    ASSERT_TRUE(WriteImageFile(loaded.pages[0].pixels, written, SaveSettings{out, 95, loaded.pages[0].metadata}, false).ok());
    const nlohmann::json tags = ReadTags(written);
    EXPECT_FALSE(tags.contains("PNG-pHYs:PixelsPerUnitX"));
    EXPECT_FALSE(tags.contains("IFD0:XResolution"));
    EXPECT_FALSE(tags.contains("IFD0:Make"));
    EXPECT_EQ(tags.value("JFIF:ResolutionUnit", 0), 0);  // an aspect ratio only
  }
  fs::remove_all(folder);
}

TEST(Metadata, AScanTurnedByItsOrientationIsLoadedUpright) {
  if (!HaveTool("exiftool -ver") || !fs::exists(kPhotograph)) GTEST_SKIP() << "needs exiftool and python3-skimage";
  const fs::path folder = testing::FreshFolder("metadata-orientation");
  // 6: the stored pixels are to be turned a quarter clockwise to stand upright.
  const fs::path scan = ScanWithMetadata(folder, ".jpg", 6);
  const LoadedScan loaded = LoadScan(scan);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  cv::Mat upright;
  cv::rotate(cv::imread(scan.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION), upright,
             cv::ROTATE_90_CLOCKWISE);
  ASSERT_EQ(loaded.pages[0].pixels.size(), upright.size());
  EXPECT_GE(testing::Psnr(loaded.pages[0].pixels, upright), 45.0);
  const fs::path written = folder / "photo.jpg";
  ASSERT_TRUE(WriteImageFile(loaded.pages[0].pixels, written, SaveSettings{ImageFormat::kJpeg, 95, loaded.pages[0].metadata}, false).ok());
  EXPECT_EQ(ReadTags(written).value("IFD0:Orientation", 0), 1);
  fs::remove_all(folder);
}

// Every one of EXIF's eight orientations is turned upright as OpenCV's own
// reader turns it.
TEST(Metadata, EveryOrientationIsTurnedAsAnotherReaderTurnsIt) {
  if (!HaveTool("exiftool -ver") || !fs::exists(kPhotograph)) GTEST_SKIP() << "needs exiftool and python3-skimage";
  const fs::path folder = testing::FreshFolder("orientations");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    for (const char* extension : {".jpg", ".png"}) {
      SCOPED_TRACE(extension);
      const fs::path scan = ScanWithMetadata(folder, extension, orientation);
      const LoadedScan loaded = LoadScan(scan);
      ASSERT_TRUE(loaded.ok()) << loaded.error;
      const cv::Mat want = cv::imread(scan.string(), cv::IMREAD_COLOR);
      // The photograph is 451 x 300; from 5 on, a quarter turn stands it up.
      ASSERT_EQ(loaded.pages[0].pixels.size(), orientation >= 5 ? cv::Size(300, 451) : cv::Size(451, 300));
      ASSERT_EQ(loaded.pages[0].pixels.size(), want.size());
      EXPECT_EQ(cv::norm(loaded.pages[0].pixels, want, cv::NORM_INF), 0.0);
    }
  }
  fs::remove_all(folder);
}

// The early copy a JPEG gives from its DCT blocks stands for the same sheet as
// the loader's copy: same size, same blocks, upright the same way, and nearly
// the same values (the blocks' means, taken before the chroma is smoothed).
TEST(Loading, TheEarlyCopyFromTheJpegsBlocksIsTheLoadersCopy) {
  const fs::path wallpaper = "/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg";
  if (!HaveTool("exiftool -ver") || !fs::exists(kPhotograph) || !fs::exists(wallpaper))
    GTEST_SKIP() << "needs exiftool, python3-skimage and mate-backgrounds";
  const fs::path folder = testing::FreshFolder("early-copy");
  auto expectTheSame = [](const fs::path& scan, int side, double meanLevels, bool anchored = true) {
    const LoadedScan loaded = LoadScan(scan, {.reducedSidePx = side});
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const std::optional<codec::EarlyCopy> early = codec::DecodeJpegReduced(scan, {.reducedSidePx = side});
    if (!anchored) {
      // Turned so that the columns left over beyond the last whole block come
      // first: neither copy is made, and the detection makes its own.
      EXPECT_FALSE(early.has_value());
      EXPECT_TRUE(loaded.pages[0].reduced.pixels.empty());
      return;
    }
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->sheetPx, loaded.pages[0].pixels.size());
    EXPECT_DOUBLE_EQ(early->reduced.factor, loaded.pages[0].reduced.factor);
    ASSERT_EQ(early->reduced.pixels.size(), loaded.pages[0].reduced.pixels.size());
    ASSERT_EQ(early->reduced.pixels.type(), loaded.pages[0].reduced.pixels.type());
    cv::Mat difference;
    cv::absdiff(early->reduced.pixels, loaded.pages[0].reduced.pixels, difference);
    EXPECT_LE(cv::mean(difference.reshape(1))[0], meanLevels);
  };
  // 451 x 300 px: blocks of 4 and 8, straight from the DCT, each way up. The
  // rows come out whole in blocks of 4, the columns in neither.
  for (int orientation = 1; orientation <= 8; ++orientation)
    for (int side : {120, 64}) {
      SCOPED_TRACE(::testing::Message() << "orientation " << orientation << ", side " << side);
      const bool columnsFirst = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
      const bool rowsFirst = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
      const bool anchored = !columnsFirst && (!rowsFirst || side == 120);
      expectTheSame(ScanWithMetadata(folder, ".jpg", orientation), side, 1.0, anchored);
    }
  // 3840 px in blocks of 13: the DCT's 1/8 averaged again, which spreads a
  // fine texture's detail across the blocks' edges by a few levels.
  expectTheSame(wallpaper, 300, 4.0);
  // Not a JPEG, or a sheet that needs no reduction: nothing.
  EXPECT_FALSE(codec::DecodeJpegReduced(kPhotograph, {.reducedSidePx = 64}).has_value());
  EXPECT_FALSE(codec::DecodeJpegReduced(ScanWithMetadata(folder, ".jpg"), {.reducedSidePx = 1000}).has_value());
  fs::remove_all(folder);
}

TEST(Metadata, SixteenBitsAndAlphaAreKeptWhereTheFormatHoldsThem) {
  const fs::path folder = testing::FreshFolder("metadata-depth");
  cv::Mat photo = cv::imread(kPhotograph.string());
  if (photo.empty()) GTEST_SKIP() << "needs python3-skimage's photographs";
  cv::Mat deep, alpha(photo.size(), CV_8U);
  photo.convertTo(deep, CV_16U, 257.0);
  // Alpha from the photograph itself: its green channel.
  cv::extractChannel(photo, alpha, 1);
  cv::Mat withAlpha;
  cv::merge(std::vector<cv::Mat>{photo, alpha}, withAlpha);
  const struct { const char* name; cv::Mat image; ImageFormat format; int wantType; } kCases[] = {
      {"16-bit PNG", deep, ImageFormat::kPng, CV_16UC3},
      {"16-bit TIFF", deep, ImageFormat::kTiff, CV_16UC3},
      {"16-bit JPEG", deep, ImageFormat::kJpeg, CV_8UC3},
      {"alpha PNG", withAlpha, ImageFormat::kPng, CV_8UC4},
      {"alpha TIFF", withAlpha, ImageFormat::kTiff, CV_8UC4},
      {"alpha JPEG", withAlpha, ImageFormat::kJpeg, CV_8UC3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path written = folder / (std::string(c.name) + FileExtension(c.format));
    SaveSettings settings{c.format, 95, nullptr};
    settings.jpegBackground = cv::Scalar(0, 0, 255);  // flattened onto red
    ASSERT_TRUE(WriteImageFile(c.image, written, settings, false).ok());
    // Read back by OpenCV's decoders, and by ours.
    const cv::Mat back = cv::imread(written.string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(back.type(), c.wantType);
    const LoadedImage ours = LoadImageFile(written);
    ASSERT_TRUE(ours.ok()) << ours.error;
    EXPECT_EQ(ours.pixels.type(), c.wantType);
    if (c.format != ImageFormat::kJpeg) {
      EXPECT_EQ(testing::Psnr(ours.pixels, c.image), 99.0);
    }
  }
  // Where alpha is 0 the JPEG shows the background.
  const cv::Mat flat = cv::imread((folder / "alpha JPEG.jpg").string());
  cv::Point clear;
  cv::minMaxLoc(alpha, nullptr, nullptr, &clear, nullptr);
  const cv::Vec3b under = flat.at<cv::Vec3b>(clear);
  EXPECT_GT(under[2], 200);
  fs::remove_all(folder);
}

TEST(Pages, EveryPageOfATiffIsASheetOfItsOwn) {
  if (!HaveTool("/usr/bin/convert -version") || !fs::exists(kPhotograph))
    GTEST_SKIP() << "needs ImageMagick and python3-skimage";
  const fs::path folder = testing::FreshFolder("pages");
  const fs::path second = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  const fs::path scan = folder / "two.tif";
  ASSERT_EQ(std::system(("/usr/bin/convert " + Quote(kPhotograph) + " " + Quote(second) + " " + Quote(scan)).c_str()), 0);
  const LoadedScan loaded = LoadScan(scan);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_EQ(loaded.pages.size(), 2u);
  EXPECT_EQ(testing::Psnr(loaded.pages[0].pixels, cv::imread(kPhotograph.string())), 99.0);
  EXPECT_EQ(testing::Psnr(loaded.pages[1].pixels, cv::imread(second.string())), 99.0);
  for (const ScanPage& page : loaded.pages) EXPECT_NE(page.metadata, nullptr);
  fs::remove_all(folder);
}

TEST(Pages, AScannersThumbnailIsNotAPage) {
  if (!HaveTool("/usr/bin/convert -version") || !HaveTool("exiftool -ver") || !fs::exists(kPhotograph))
    GTEST_SKIP() << "needs ImageMagick, exiftool and python3-skimage";
  const fs::path folder = testing::FreshFolder("thumbnail-page");
  const fs::path scan = folder / "with-thumbnail.tif";
  std::ostringstream command;
  command << "/usr/bin/convert " << Quote(kPhotograph) << " \\( +clone -resize 25% \\) -compress none " << Quote(scan)
          << " && exiftool -q -m -overwrite_original -IFD1:SubfileType#=1 " << Quote(scan);
  ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
  const LoadedScan loaded = LoadScan(scan);
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  ASSERT_EQ(loaded.pages.size(), 1u);
  EXPECT_EQ(loaded.pages[0].pixels.size(), cv::Size(451, 300));
  fs::remove_all(folder);
}

// TIFF as scanners write it is read by libtiff, and the other layouts by
// libvips: either way the pixels are the file's, as OpenCV's reader sees them.
TEST(Pages, EveryLayoutOfTiffGivesTheSamePixels) {
  if (!HaveTool("/usr/bin/convert -version") || !fs::exists(kPhotograph))
    GTEST_SKIP() << "needs ImageMagick and python3-skimage";
  const fs::path folder = testing::FreshFolder("tiff-layouts");
  const fs::path png = folder / "photo.png";
  cv::imwrite(png.string(), cv::imread(kPhotograph.string()));
  const struct { const char* name; const char* options; } kCases[] = {
      {"strips, uncompressed", "-compress none"},
      {"strips, LZW", "-compress lzw"},
      {"strips, deflate, 16 bits", "-compress zip -depth 16"},
      {"one strip", "-compress none -define tiff:rows-per-strip=100000"},
      {"tiles", "-compress none -define tiff:tile-geometry=64x64"},
      {"planes", "-compress none -interlace plane"},
      {"grey", "-colorspace gray -compress none"},
      {"with alpha", "-alpha set -channel A -evaluate set 60% +channel -compress none"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path tiff = folder / "photo.tif";
    std::ostringstream command;
    command << "/usr/bin/convert " << Quote(png) << " " << c.options << " " << Quote(tiff);
    ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();
    const LoadedScan loaded = LoadScan(tiff);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    ASSERT_EQ(loaded.pages.size(), 1u);
    cv::Mat want = cv::imread(tiff.string(), cv::IMREAD_UNCHANGED);
    if (want.channels() == 4) {
      // OpenCV's TIFF reader multiplies the colours by alpha; the file holds
      // them unmultiplied, with alpha 60 per cent of 255 everywhere.
      std::vector<cv::Mat> channels;
      cv::split(cv::imread(png.string()), channels);
      channels.push_back(cv::Mat(want.size(), CV_8U, cv::Scalar(153)));
      cv::merge(channels, want);
    }
    ASSERT_EQ(loaded.pages[0].pixels.type(), want.type());
    EXPECT_EQ(cv::norm(loaded.pages[0].pixels, want, cv::NORM_INF), 0.0);
  }
  fs::remove_all(folder);
}

// The reduced copy is made strip by strip while the rows arrive; it must be
// what averaging the whole decoded sheet in blocks gives.
TEST(Loading, TheReducedCopyIsTheSheetAveragedInBlocks) {
  const fs::path wallpaper = "/usr/share/backgrounds/mate/abstract/Elephants_3840x2160.jpg";
  if (!fs::exists(wallpaper)) GTEST_SKIP() << "needs mate-backgrounds";
  const fs::path folder = testing::FreshFolder("reduced");
  const cv::Mat photo = cv::imread(wallpaper.string());
  cv::Mat deep;
  photo.convertTo(deep, CV_16U, 257.0);
  ASSERT_TRUE(cv::imwrite((folder / "sheet.png").string(), photo));
  ASSERT_TRUE(cv::imwrite((folder / "sheet.tif").string(), photo));
  ASSERT_TRUE(cv::imwrite((folder / "deep.tif").string(), deep));
  for (const fs::path& file : {wallpaper, folder / "sheet.png", folder / "sheet.tif", folder / "deep.tif"}) {
    SCOPED_TRACE(file.filename().string());
    const LoadedScan loaded = LoadScan(file, {.reducedSidePx = 1000});
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const ScanPage& page = loaded.pages[0];
    const int block = 4;  // the least that brings 3840 within 1000
    ASSERT_DOUBLE_EQ(page.reduced.factor, 1.0 / block);
    ASSERT_EQ(page.reduced.pixels.size(), cv::Size(960, 540));
    cv::Mat eight = page.pixels;
    if (eight.depth() == CV_16U) eight.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::Mat want;
    cv::resize(eight, want, page.reduced.pixels.size(), 0, 0, cv::INTER_AREA);
    EXPECT_LE(cv::norm(page.reduced.pixels, want, cv::NORM_INF), 1.0);
  }
  fs::remove_all(folder);
}

TEST(Saving, InTheBackgroundWritesTheSameBytesAsInTurn) {
  const cv::Mat photo = cv::imread(kPhotograph.string());
  if (photo.empty()) GTEST_SKIP() << "needs python3-skimage's photographs";
  const fs::path folder = testing::FreshFolder("background");
  auto metadata = std::make_shared<ImageMetadata>();
  metadata->pixelsPerInch = cv::Vec2d(300, 300);
  metadata->xmp = {'<', 'x', '/', '>'};
  for (ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kTiff}) {
    SCOPED_TRACE(FileExtension(format));
    const SaveSettings settings{format, 80, metadata};
    const fs::path inTurn = folder / (std::string("in-turn") + FileExtension(format));
    const fs::path behind = folder / (std::string("behind") + FileExtension(format));
    ASSERT_TRUE(WriteImageFile(photo, inTurn, settings, false).ok());
    BackgroundSave save(photo, settings, folder);
    const WriteResult result = save.Finish(behind, false);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(Slurp(behind), Slurp(inTurn));
    // A second save of the same name is refused, and the first file kept.
    BackgroundSave again(cv::Mat(photo.size(), photo.type(), cv::Scalar::all(0)), settings, folder);
    EXPECT_EQ(again.Finish(behind, false).status, WriteStatus::kExists);
    EXPECT_EQ(Slurp(behind), Slurp(inTurn));
  }
  // Saved into another folder than the one it was encoded for, it is written
  // again there; into no folder at all, the save fails and names the file.
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directories(elsewhere);
  {
    BackgroundSave moved(photo, SaveSettings{ImageFormat::kPng, 95, metadata}, folder);
    ASSERT_TRUE(moved.Finish(elsewhere / "moved.png", false).ok());
    EXPECT_EQ(Slurp(elsewhere / "moved.png"), Slurp(folder / "in-turn.png"));
    BackgroundSave lost(photo, SaveSettings{ImageFormat::kPng, 95, metadata}, folder / "gone");
    const WriteResult failed = lost.Finish(folder / "gone" / "lost.png", false);
    EXPECT_EQ(failed.status, WriteStatus::kCannotWrite);
    EXPECT_EQ(failed.error.find((folder / "gone" / "lost.png").string() + ": cannot be written"), 0u) << failed.error;
  }
  fs::remove_all(elsewhere);
  // Nothing else is left in the folder: no temporary file, named or not.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 6u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit
