/*
 * Builds SystemError's message as operation, quoted path and strerror's reason, with "; " and
 * further detail when given, and keeps the error number for code().
 */
#include "platform/error.h"

#include <cstring>

namespace dorvex {

SystemError::SystemError(const std::string& operation, const std::string& path, int err)
    : Error(operation + " '" + path + "': " + std::strerror(err)), _code(err) {}

SystemError::SystemError(const std::string& operation, const std::string& path, int err,
                         const std::string& more)
    : Error(operation + " '" + path + "': " + std::strerror(err) + "; " + more), _code(err) {}

}  // namespace dorvex
