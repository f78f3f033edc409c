// Errors are exceptions carrying a message text. SystemError names the failed
// operation, the path and the system's own reason (strerror).
#pragma once

#include <stdexcept>
#include <string>

namespace dorvex {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SystemError : public Error {
  public:
    // "open 'docs/a.txt': Permission denied"
    SystemError(const std::string& operation, const std::string& path, int err);
    // The same followed by "; " and `more` (what else went wrong).
    SystemError(const std::string& operation, const std::string& path, int err,
                const std::string& more);
    int code() const { return _code; }

  private:
    int _code;
};

}  // namespace dorvex
