// Writing to a file descriptor until every byte is out.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unistd.h>

namespace sheetsplit {

// Goes on after a short write or an interrupted call. Returns 0, or the errno
// of the failure (EIO for a write that took nothing).
inline int WriteFully(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes += n, size -= size_t(n);
  }
  return 0;
}

// The same for a line or a document of text: whether it all went out.
inline bool WriteText(int fd, std::string_view text) { return WriteFully(fd, text.data(), text.size()) == 0; }

}  // namespace sheetsplit
