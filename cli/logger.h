// The process-wide logger. Silent (threshold 51) until a log file is opened;
// then every record at or above the threshold is appended as one whole line
// "YYYY-mm-dd HH:MM:SS LEVL message" and reaches the file at once.
// open() throws SystemError when the file cannot be opened; it never waits
// (a FIFO without a reader cannot be opened). A record that cannot be
// written does not stop the run: the first such failure is kept, and the
// driver reports it once at the end.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace dorvex {

class Logger {
  public:
    static constexpr int SILENT = 51;  // one above CRITICAL

    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void set_threshold(int level) { _threshold = level; }
    int threshold() const { return _threshold; }
    void open(const std::string& path);
    void log(int level, std::string_view message);
    // "write log file 'x': No space left on device" for the first record
    // that could not be written; empty while every record was.
    std::string failure() const;

    // "INFO", "WARN", "ERRO", "CRIT", "DEBU": the level name cut to four letters.
    static std::string_view level_name(int level);

  private:
    int _threshold = SILENT;
    int _fd = -1;
    std::string _path;
    std::string _failure;
    mutable std::mutex _mutex;
};

Logger& process_logger();

}  // namespace dorvex
