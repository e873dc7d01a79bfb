#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "tools/sheetsplit/codec.h"
#include "tools/sheetsplit/imaging.h"
#include "tools/sheetsplit/write_fully.h"

namespace sheetsplit {
namespace {

std::atomic<unsigned> gTemporaryCounter{0};

WriteResult Failure(WriteStatus status, const std::filesystem::path& path, const std::string& why) {
  return {status, path, path.string() + ": " + why};
}

WriteResult CannotWrite(const std::filesystem::path& path, int error) {
  return Failure(WriteStatus::kCannotWrite, path, std::string("cannot be written (") + std::strerror(error) + ")");
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::filesystem::path TemporaryFor(const std::filesystem::path& path) {
  // Built by appending: GCC 12 at -O3 misreads a chain of string additions.
  std::string hidden(".");
  hidden.append(path.filename().string()).append(".part-").append(std::to_string(::getpid()));
  hidden.append("-").append(std::to_string(gTemporaryCounter++));
  return FolderOf(path) / hidden;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string* why) {
  const int error = WriteFully(fd, bytes.data(), bytes.size());
  if (error != 0) *why = std::string("cannot be written (") + std::strerror(error) + ")";
  return error == 0;
}

bool Encode(const cv::Mat& image, const SaveSettings& settings, int fd, std::string* why) {
  if (image.empty() || image.channels() > 4 || (image.depth() != CV_8U && image.depth() != CV_16U)) {
    *why = "cannot be encoded";
    return false;
  }
  codec::EncodeSettings encode;
  encode.format = settings.format;
  encode.jpegQuality = settings.jpegQuality;
  encode.metadata = settings.metadata.get();
  encode.jpegBackground = settings.jpegBackground;
  // The encoders' own failures come back as codes; what OpenCV's conversions
  // or the allocator throw ends this photograph's save alone.
  try {
    switch (settings.format) {
      case ImageFormat::kPng: return codec::EncodePng(image, encode, fd, why);
      case ImageFormat::kJpeg: return codec::EncodeJpeg(image, encode, fd, why);
      case ImageFormat::kTiff: return codec::EncodeTiff(image, encode, fd, why);
    }
  } catch (const std::bad_alloc&) {
    *why = "cannot be encoded (out of memory)";
    return false;
  } catch (const cv::Exception&) {
    *why = "cannot be encoded";
    return false;
  }
  *why = "cannot be encoded";
  return false;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A finished file survives a crash only once the folder's entry for it is on
// the disk too.
int SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return result;
}

// Gives a complete, flushed temporary file the final name. Without overwrite,
// link() refuses an existing name, so a file that appeared since the first
// check is still never replaced.
WriteResult Place(const std::filesystem::path& temporary, const std::filesystem::path& path, bool overwrite) {
  if (overwrite) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int e = errno;
      ::unlink(temporary.c_str());
      return CannotWrite(path, e);
    }
  } else if (::link(temporary.c_str(), path.c_str()) != 0) {
    int e = errno;
    // A folder without hard links falls back to a check and a rename.
    bool renamed = false;
    if ((e == EPERM || e == EOPNOTSUPP || e == ENOSYS) && !Exists(path)) {
      renamed = ::rename(temporary.c_str(), path.c_str()) == 0;
      if (!renamed) e = errno;
    }
    if (!renamed) {
      ::unlink(temporary.c_str());
      if (e == EEXIST) return Failure(WriteStatus::kExists, path, "already exists (not overwritten)");
      return CannotWrite(path, e);
    }
  } else {
    ::unlink(temporary.c_str());
  }
  if (const int e = SyncFolder(FolderOf(path)); e != 0) return CannotWrite(path, e);
  return {WriteStatus::kWritten, path, {}};
}

// Fills a fresh temporary file through `fill`, flushes it and moves it into place.
WriteResult WriteThrough(const std::filesystem::path& path, bool overwrite,
                         const std::function<bool(int fd, std::string* why)>& fill, WriteStatus fillFailure) {
  if (!overwrite && Exists(path)) return Failure(WriteStatus::kExists, path, "already exists (not overwritten)");
  const std::filesystem::path temporary = TemporaryFor(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return CannotWrite(path, errno);
  std::string why;
  const bool filled = fill(fd, &why);
  const int syncErrno = filled && ::fsync(fd) != 0 ? errno : 0;
  const int closeErrno = ::close(fd) != 0 ? errno : 0;
  if (!filled || syncErrno != 0 || closeErrno != 0) {
    ::unlink(temporary.c_str());
    if (!filled)
      return Failure(why.starts_with("cannot be written") ? WriteStatus::kCannotWrite : fillFailure, path, why);
    return CannotWrite(path, syncErrno != 0 ? syncErrno : closeErrno);
  }
  return Place(temporary, path, overwrite);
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

WriteResult WriteImageFile(const cv::Mat& image, const std::filesystem::path& path, const SaveSettings& settings,
                           bool overwrite) {
  return WriteThrough(
      path, overwrite, [&](int fd, std::string* why) { return Encode(image, settings, fd, why); },
      WriteStatus::kCannotEncode);
}

WriteResult WriteImageFile(const cv::Mat& image, const std::filesystem::path& path, ImageFormat format,
                           bool overwrite) {
  SaveSettings settings;
  settings.format = format;
  return WriteImageFile(image, path, settings, overwrite);
}

WriteResult WriteFileBytes(const std::vector<uint8_t>& bytes, const std::filesystem::path& path, bool overwrite) {
  return WriteThrough(
      path, overwrite, [&](int fd, std::string* why) { return WriteAll(fd, bytes, why); }, WriteStatus::kCannotWrite);
}

WriteResult WritePhoto(const cv::Mat& image, const std::filesystem::path& folder, std::string_view scanStem,
                       int number, ImageFormat format, bool overwrite) {
  return WriteImageFile(image, folder / PhotoFileName(SanitiseStem(scanStem), number, format), format, overwrite);
}

// ---- Encoding in the background

namespace {

// At most one encoding a core at a time, however many photographs a sheet has,
// and no more pixels at once than the budget, unless nothing else is running.
class EncoderSlots {
 public:
  void Acquire(size_t bytes) {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return busy_ == 0 || (busy_ < limit_ && bytes_ + bytes <= kEncodingBudgetBytes); });
    ++busy_;
    bytes_ += bytes;
  }
  void Release(size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      --busy_;
      bytes_ -= bytes;
    }
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  unsigned busy_ = 0;
  size_t bytes_ = 0;
  const unsigned limit_ = std::max(1u, std::thread::hardware_concurrency());
};

EncoderSlots gEncoderSlots;

}  // namespace

struct BackgroundSave::Job {
  std::function<cv::Mat()> make;  // the photograph's pixels, made again when they are wanted again
  size_t bytes = 0;
  cv::Mat image;  // from before the encoding starts until it ends
  SaveSettings settings;
  std::filesystem::path folder;
  int fd = -1;  // the unnamed file; -1 when none could be made
  std::future<bool> encoded;
  std::string why;
  bool finished = false;
};

BackgroundSave::BackgroundSave(cv::Mat image, SaveSettings settings, std::filesystem::path folder)
    : BackgroundSave([image] { return image; }, image.total() * image.elemSize(), std::move(settings),
                     std::move(folder)) {}

BackgroundSave::BackgroundSave(std::function<cv::Mat()> make, size_t bytes, SaveSettings settings,
                               std::filesystem::path folder)
    : job_(std::make_unique<Job>()) {
  job_->make = std::move(make);
  job_->bytes = bytes;
  job_->settings = std::move(settings);
  job_->folder = std::move(folder);
  job_->fd = ::open(job_->folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (job_->fd < 0) return;
  // The pixels are made here, in the caller's thread, where OpenCV spreads
  // the work over the cores; waiting for room first keeps the photographs
  // that exist at once within the budget.
  gEncoderSlots.Acquire(job_->bytes);
  try {
    job_->image = job_->make();
  } catch (...) {
    gEncoderSlots.Release(job_->bytes);
    throw;
  }
  Job* job = job_.get();
  auto encode = [job] {
    bool ok = Encode(job->image, job->settings, job->fd, &job->why);
    if (ok && ::fsync(job->fd) != 0) {
      job->why = std::string("cannot be written (") + std::strerror(errno) + ")";
      ok = false;
    }
    job->image.release();
    gEncoderSlots.Release(job->bytes);
    return ok;
  };
  // Without a thread to spare, the photograph is encoded at its save instead.
  try {
    job_->encoded = std::async(std::launch::async, encode);
  } catch (const std::system_error&) {
    job_->image.release();
    gEncoderSlots.Release(job_->bytes);
    ::close(job_->fd);
    job_->fd = -1;
  }
}

BackgroundSave::~BackgroundSave() {
  if (job_->encoded.valid()) job_->encoded.wait();
  if (job_->fd >= 0) ::close(job_->fd);
}

WriteResult BackgroundSave::Finish(const std::filesystem::path& path, bool overwrite) {
  std::error_code ec;
  const bool sameFolder = job_->fd >= 0 && !job_->finished &&
                          std::filesystem::equivalent(FolderOf(path), job_->folder, ec);
  if (!sameFolder) {
    if (job_->encoded.valid()) job_->encoded.wait();
    return WriteImageFile(job_->make(), path, job_->settings, overwrite);
  }
  job_->finished = true;
  if (!overwrite && Exists(path)) return Failure(WriteStatus::kExists, path, "already exists (not overwritten)");
  const bool encoded = job_->encoded.get();
  if (!encoded)
    return Failure(job_->why.starts_with("cannot be written") ? WriteStatus::kCannotWrite : WriteStatus::kCannotEncode,
                   path, job_->why);
  // An unnamed file gets its name through the descriptor's entry in /proc;
  // where that is missing, the photograph is written again the usual way.
  const std::string self = "/proc/self/fd/" + std::to_string(job_->fd);
  const std::filesystem::path temporary = TemporaryFor(path);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == ENOENT) return WriteImageFile(job_->make(), path, job_->settings, overwrite);
    return CannotWrite(path, errno);
  }
  ::close(job_->fd);
  job_->fd = -1;
  return Place(temporary, path, overwrite);
}

}  // namespace sheetsplit
