// System error codes and their texts through kernel32.
#include "SystemError.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

uint32_t LastSystemError() { return GetLastError(); }

std::string DescribeSystemError(uint32_t code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
  std::string described = length == 0 ? std::string() : std::string(text, length);
  if (text != nullptr) LocalFree(text);
  while (!described.empty() && (described.back() == '\n' || described.back() == '\r' || described.back() == ' ')) {
    described.pop_back();
  }
  return described.empty() ? "Unknown error." : described;
}

}  // namespace platform
