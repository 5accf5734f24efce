// The simulated GetLastError: one code per thread, set by every failing call of the simulated Windows.
#pragma once

#include "SystemError.h"

#include <cstdint>

namespace winsim {

void SetLastSystemError(uint32_t code);

// Sets the code and returns false, for the calls that report failure as a bool.
inline bool Fail(uint32_t code) {
  SetLastSystemError(code);
  return false;
}

// The code Windows gives where the host failed with the errno (a missing entry is
// SYSTEM_FILE_NOT_FOUND here; callers that know a folder on the way is missing say so themselves).
uint32_t SystemErrorOfErrno(int error);

}  // namespace winsim
