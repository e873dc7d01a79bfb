/*
 * Checks how image files are loaded: good ones keep their depth, channels and size, and bad ones
 * give one line of error that names the path. Helpers at the top turn real encoded images into bad
 * ones by cutting, flipping or rewriting bytes, and the tests write these to a folder of their own
 * before loading them. Two tests work at process level: one loads in a child that may first drop
 * its rights, the other redirects standard error and restores it before checking.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "tests/sheetsplit/test_support.h"
#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

using Bytes = std::vector<uint8_t>;

// An empty vector still creates the file, with length zero, which the empty-file case relies on.
// The stream closes on return, before the loader opens the path.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Encoded(const cv::Mat& image, const char* extension) {
  std::vector<uint8_t> bytes;
  cv::imencode(extension, image, bytes);
  return bytes;
}

// Overwrites four bytes in place, so at + 4 must not pass the end. For 30000, which is 0x7530,
// big-endian order writes 00 00 75 30 and little-endian order 30 75 00 00.
void Put32(Bytes& b, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// The header of a real encoded image with its dimensions rewritten: the file
// is otherwise well formed, so only the size can refuse it.
Bytes PngClaiming(uint32_t width, uint32_t height) {
  Bytes png = Encoded(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), ".png");
  // A PNG opens with 8 signature bytes, a 4-byte chunk length and a 4-byte chunk type, so the
  // width starts at byte 16 and the height at byte 20.
  Put32(png, 16, width, true);
  Put32(png, 20, height, true);
  return png;
}

// Searches past the two start-of-image bytes for FF C0, the baseline frame header. Two length
// bytes and one precision byte follow the marker, then height before width, which puts them at
// offsets 5 and 7. The loop bound keeps offset 8 inside the data; without such a marker the image
// comes back unchanged.
Bytes JpegClaiming(uint16_t width, uint16_t height) {
  Bytes jpeg = Encoded(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), ".jpg");
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
      break;
    }
  return jpeg;
}

// Cut short in its entropy-coded data, with the end-of-image marker put back:
// the file looks whole, and only decoding it shows the missing half.
Bytes JpegCutAndEnded(Bytes jpeg) {
  jpeg.resize(jpeg.size() / 2);
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

// Bytes flipped in the middle of the pixel data, every chunk still in place.
Bytes Damage(Bytes png) {
  // XOR with a non-zero value changes each byte it touches and leaves the length alone. The input
  // must be at least 128 bytes long for the 64 bytes after the middle to exist.
  for (size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) png[i] ^= 0x5A;
  return png;
}

// Keeps the leading part and rounds down: 0.6 of 1001 bytes leaves 600.
Bytes Cut(Bytes bytes, double keep) {
  bytes.resize(size_t(double(bytes.size()) * keep));
  return bytes;
}

TEST(Loading, RefusesBadFilesWithOneLineNamingTheFile) {
  const std::filesystem::path folder = testing::FreshFolder("loading");
  const cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(10, 120, 240));
  cv::Mat noisy(120, 160, CV_8UC3);
  // Random pixels hardly compress, so the pixel data makes up nearly the whole file and a cut or a
  // flip near the middle lands in it, not in a header.
  cv::randu(noisy, cv::Scalar::all(0), cv::Scalar::all(255));
  // No bytes at all means that the file is not created, while an empty vector means a file of
  // length zero. The size cases test the two limits apart: 30000 x 30000 is within the side limit
  // but over the total, and 30001 x 10 is one over the side with a tiny total.
  const struct { const char* name; const char* file; std::optional<Bytes> bytes; const char* message; } kCases[] = {
      {"missing", "missing.png", std::nullopt, "no such file"},
      {"empty", "empty.png", Bytes{}, "empty file"},
      {"text", "notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not an image"},
      {"truncated PNG", "cut.png", Cut(Encoded(noisy, ".png"), 0.6), "truncated PNG"},
      {"truncated JPEG", "cut.jpg", Cut(Encoded(noisy, ".jpg"), 0.6), "truncated JPEG"},
      {"truncated TIFF", "cut.tif", Cut(Encoded(picture, ".tif"), 0.5), "truncated TIFF"},
      {"JPEG cut short, end marker appended", "ended.jpg", JpegCutAndEnded(Encoded(noisy, ".jpg")), "JPEG ("},
      {"PNG with a damaged pixel stream", "flipped.png", Damage(Encoded(noisy, ".png")), "PNG ("},
      {"JPEG claiming 30000 x 30000", "claims.jpg", JpegClaiming(30000, 30000),
       "30000 x 30000 pixels (900000000) is over the limit of 300000000 pixels"},
      {"PNG claiming 20000 x 20000", "claims.png", PngClaiming(20000, 20000),
       "20000 x 20000 pixels (400000000) is over the limit of 300000000 pixels"},
      {"PNG too wide", "wide.png", PngClaiming(30001, 10), "30001 x 10 pixels is over the limit of 30000"},
      {"PNG too tall", "tall.png", PngClaiming(10, 65000), "10 x 65000 pixels is over the limit"},
      {"JPEG too wide", "wide.jpg", JpegClaiming(40000, 20), "40000 x 20 pixels is over the limit"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder / c.file;
    if (c.bytes) WriteBytes(path, *c.bytes);
    const LoadedImage loaded = LoadImageFile(path);
    EXPECT_TRUE(loaded.pixels.empty());
    EXPECT_NE(loaded.error.find(path.string() + ": "), std::string::npos) << loaded.error;
    EXPECT_NE(loaded.error.find(c.message), std::string::npos) << loaded.error;
    EXPECT_EQ(loaded.error.find('\n'), std::string::npos);
  }
  const LoadedImage folderAsScan = LoadImageFile(folder);
  EXPECT_NE(folderAsScan.error.find("is a folder"), std::string::npos) << folderAsScan.error;
  std::filesystem::remove_all(folder);
}

// Root reads any file whatever its permissions: as root, the load runs in a
// child that has given up root for the "nobody" account first.
TEST(Loading, RefusesAnUnreadableFile) {
  const std::filesystem::path folder = testing::FreshFolder("unreadable");
  const std::filesystem::path path = folder / "locked.png";
  WriteBytes(path, Encoded(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)), ".png"));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // The child's error text comes back through this pipe, since memory changed after the fork is
  // not shared with the parent.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    constexpr uid_t kNobody = 65534;
    // The order matters: groups go first and the user last, because a process that has given up
    // root may no longer change its groups. A run that is not root skips all three calls.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(2);
    const LoadedImage loaded = LoadImageFile(path);
    const ssize_t written = ::write(pipeFds[1], loaded.error.data(), loaded.error.size());
    ::_exit(written == ssize_t(loaded.error.size()) ? 0 : 3);
  }
  ::close(pipeFds[1]);
  std::string error;
  char buffer[512];
  // Reading ends when no write end is left open, which is why the parent closed its own first. It
  // also comes before waitpid, so a child blocked on a full pipe could not hang the test.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not give up root";
  EXPECT_NE(error.find(path.string() + ": cannot be read (Permission denied)"), std::string::npos) << error;
  std::filesystem::remove_all(folder);
}

// Whatever the libraries think of a bad file, they say it in the file's one
// line and nowhere else.
TEST(Loading, NoLibraryPrintsAnythingOfItsOwn) {
  const std::filesystem::path folder = testing::FreshFolder("silent");
  cv::Mat noisy(300, 400, CV_8UC3);
  cv::randu(noisy, cv::Scalar::all(0), cv::Scalar::all(255));
  Bytes tiff = Encoded(noisy, ".tif");
  // The damage starts at a third of the file, so it is still there after the cut to 80 percent
  // below.
  for (size_t i = tiff.size() / 3; i < tiff.size() / 3 + 32; ++i) tiff[i] = 0xFF;
  const struct { const char* file; Bytes bytes; } kBad[] = {
      {"ended.jpg", JpegCutAndEnded(Encoded(noisy, ".jpg"))},
      {"flipped.png", Damage(Encoded(noisy, ".png"))},
      {"cut.png", Cut(Encoded(noisy, ".png"), 0.7)},
      {"cut.tif", Cut(tiff, 0.8)},
  };
  const std::filesystem::path said = folder / "stderr.txt";
  // Text already buffered has to leave before the descriptor is switched, or it would land in the
  // capture file.
  std::fflush(stderr);
  // The redirection is done on the descriptor and not on a C++ stream, so that output from C
  // libraries is caught too. This duplicate is the way back to the real standard error.
  const int saved = ::dup(STDERR_FILENO);
  const int capture = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  ::dup2(capture, STDERR_FILENO);
  // Results are only collected while standard error is redirected. An ASSERT in that stretch could
  // return early and leave it redirected for later tests.
  std::vector<std::string> errors;
  for (const auto& b : kBad) {
    WriteBytes(folder / b.file, b.bytes);
    errors.push_back(LoadScan(folder / b.file).error);
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(capture);
  for (size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(kBad[i].file);
    // Position 0 means that the line begins with the path, with no library prefix before it.
    EXPECT_EQ(errors[i].find((folder / kBad[i].file).string() + ": "), 0u) << errors[i];
    EXPECT_EQ(errors[i].find('\n'), std::string::npos) << errors[i];
  }
  EXPECT_EQ(std::filesystem::file_size(said), 0u) << "printed: " << std::ifstream(said).rdbuf();
  std::filesystem::remove_all(folder);
}

TEST(Loading, KeepsTheFilesDepthAndChannels) {
  const std::filesystem::path folder = testing::FreshFolder("depth");
  const struct { const char* name; const char* file; cv::Mat image; } kCases[] = {
      {"8-bit colour PNG", "a.png", cv::Mat(40, 30, CV_8UC3, cv::Scalar(1, 2, 3))},
      {"16-bit colour PNG", "b.png", cv::Mat(40, 30, CV_16UC3, cv::Scalar(1000, 20000, 60000))},
      {"8-bit grey PNG", "c.png", cv::Mat(40, 30, CV_8UC1, cv::Scalar(77))},
      {"16-bit grey TIFF", "d.tif", cv::Mat(40, 30, CV_16UC1, cv::Scalar(4321))},
      {"8-bit colour JPEG", "e.jpg", cv::Mat(40, 30, CV_8UC3, cv::Scalar(90, 90, 90))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The extension selects the format that is written, so the loader meets a real file of each
    // kind.
    ASSERT_TRUE(cv::imwrite((folder / c.file).string(), c.image));
    const LoadedImage loaded = LoadImageFile(folder / c.file);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    // The type combines depth and channel count, so a grey image widened to colour or 16 bits
    // reduced to 8 would fail. Pixel values are not compared.
    EXPECT_EQ(loaded.pixels.type(), c.image.type());
    EXPECT_EQ(loaded.pixels.size(), c.image.size());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sheetsplit
