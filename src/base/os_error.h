// Text of an operating-system error number, in the form the system's messages
// quote it: the C library's description, a blank and "(os error N)".
// Callers: every message that reports a failed system call.
#pragma once

#include <string>

namespace orvane::base {

// os_error_text(ENOENT) -> "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace orvane::base
