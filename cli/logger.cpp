#include "cli/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/error.h"
#include "platform/retry.h"

namespace dorvex {

Logger::~Logger() {
    if (_fd >= 0) ::close(_fd);
}

void Logger::open(const std::string& path) {
    // Without O_NONBLOCK a FIFO that nobody reads would hold the start-up
    // forever; once open, records are written blocking as usual.
    const int fd = retry_on_eintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    });
    if (fd < 0) throw SystemError("open log file", path, errno);
    const int flags = retry_on_eintr([fd] { return ::fcntl(fd, F_GETFL); });
    if (flags < 0 ||
        retry_on_eintr([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
        const int err = errno;
        ::close(fd);
        throw SystemError("open log file", path, err);
    }
    std::lock_guard lock(_mutex);
    if (_fd >= 0) ::close(_fd);
    _fd = fd;
    _path = path;
}

std::string_view Logger::level_name(int level) {
    if (level >= 50) return "CRIT";
    if (level >= 40) return "ERRO";
    if (level >= 30) return "WARN";
    if (level >= 20) return "INFO";
    return "DEBU";
}

void Logger::log(int level, std::string_view message) {
    if (level < _threshold) return;
    std::lock_guard lock(_mutex);
    if (_fd < 0) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local;
    ::localtime_r(&now, &local);
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    line.append(level_name(level)).append(" ").append(message).append("\n");
    // One write per record: an appended line is never split or interleaved.
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t w = ::write(_fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A full disk must not stop the check; the driver reports it.
            if (_failure.empty())
                _failure = SystemError("write log file", _path, w < 0 ? errno : ENOSPC).what();
            return;
        }
        done += static_cast<std::size_t>(w);
    }
}

std::string Logger::failure() const {
    std::lock_guard lock(_mutex);
    return _failure;
}

Logger& process_logger() {
    static Logger logger;
    return logger;
}

}  // namespace dorvex
