#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "tools/sheetsplit/imaging.h"

namespace sheetsplit {
namespace {

std::atomic<unsigned> gTemporaryCounter{0};

WriteResult Failure(WriteStatus status, const std::filesystem::path& path, const std::string& why) {
  return {status, path, path.string() + ": " + why};
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool Encode(const cv::Mat& image, ImageFormat format, std::vector<uint8_t>* bytes) {
  cv::Mat pixels = image;
  std::vector<int> parameters;
  switch (format) {
    case ImageFormat::kPng:
      parameters = {cv::IMWRITE_PNG_COMPRESSION, 3};
      break;
    case ImageFormat::kJpeg:
      // JPEG holds eight bits a channel.
      if (image.depth() != CV_8U) image.convertTo(pixels, CV_8U, image.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
      parameters = {cv::IMWRITE_JPEG_QUALITY, 95};
      break;
    case ImageFormat::kTiff:
      break;
  }
  try {
    return cv::imencode(FileExtension(format), pixels, *bytes, parameters);
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

std::optional<ImageFormat> ParseImageFormat(std::string_view name) {
  if (name == "png") return ImageFormat::kPng;
  if (name == "jpeg" || name == "jpg") return ImageFormat::kJpeg;
  if (name == "tiff" || name == "tif") return ImageFormat::kTiff;
  return std::nullopt;
}

const char* FileExtension(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return ".png";
    case ImageFormat::kJpeg: return ".jpg";
    case ImageFormat::kTiff: return ".tif";
  }
  return ".png";
}

WriteResult WriteImageFile(const cv::Mat& image, const std::filesystem::path& path, ImageFormat format,
                           bool overwrite) {
  std::error_code ec;
  if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    return Failure(WriteStatus::kExists, path, "already exists (not overwritten)");
  std::vector<uint8_t> bytes;
  if (image.empty() || !Encode(image, format, &bytes)) return Failure(WriteStatus::kCannotEncode, path, "cannot be encoded");
  return WriteFileBytes(bytes, path, overwrite);
}

WriteResult WriteFileBytes(const std::vector<uint8_t>& bytes, const std::filesystem::path& path, bool overwrite) {
  std::error_code ec;
  if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    return Failure(WriteStatus::kExists, path, "already exists (not overwritten)");
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Built by appending: GCC 12 at -O3 misreads a chain of string additions.
  std::string hidden(".");
  hidden.append(path.filename().string()).append(".part-").append(std::to_string(::getpid()));
  hidden.append("-").append(std::to_string(gTemporaryCounter++));
  const std::filesystem::path temporary = folder / hidden;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Failure(WriteStatus::kCannotWrite, path, std::string("cannot be written (") + std::strerror(errno) + ")");
  const bool written = WriteAll(fd, bytes);
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return Failure(WriteStatus::kCannotWrite, path,
                   std::string("cannot be written (") + std::strerror(written ? errno : writeErrno) + ")");
  }

  if (overwrite) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int e = errno;
      ::unlink(temporary.c_str());
      return Failure(WriteStatus::kCannotWrite, path, std::string("cannot be written (") + std::strerror(e) + ")");
    }
    return {WriteStatus::kWritten, path, {}};
  }
  // link() refuses an existing name, so a file that appeared since the check
  // above is still never replaced.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    int e = errno;
    // A folder without hard links falls back to a check and a rename.
    if ((e == EPERM || e == EOPNOTSUPP || e == ENOSYS) && !std::filesystem::exists(path, ec)) {
      if (::rename(temporary.c_str(), path.c_str()) == 0) return {WriteStatus::kWritten, path, {}};
      e = errno;
    }
    ::unlink(temporary.c_str());
    if (e == EEXIST) return Failure(WriteStatus::kExists, path, "already exists (not overwritten)");
    return Failure(WriteStatus::kCannotWrite, path, std::string("cannot be written (") + std::strerror(e) + ")");
  }
  ::unlink(temporary.c_str());
  return {WriteStatus::kWritten, path, {}};
}

WriteResult WritePhoto(const cv::Mat& image, const std::filesystem::path& folder, std::string_view scanStem,
                       int number, ImageFormat format, bool overwrite) {
  return WriteImageFile(image, folder / PhotoFileName(SanitiseStem(scanStem), number, format), format, overwrite);
}

}  // namespace sheetsplit
