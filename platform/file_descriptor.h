// An owned file descriptor, closed when it goes out of scope. It never
// throws; callers that must see the result of close(2) call close() themselves.
#pragma once

#include <unistd.h>

#include <utility>

namespace dorvex {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (_fd >= 0) ::close(_fd);
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return _fd; }
    bool is_open() const { return _fd >= 0; }

    // Closes now and returns close(2)'s result; the descriptor is released
    // either way, since retrying a failed close is never safe on Linux.
    int close() { return _fd < 0 ? 0 : ::close(std::exchange(_fd, -1)); }

  private:
    int _fd = -1;
};

}  // namespace dorvex
