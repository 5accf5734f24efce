// The simulated active code page: the lead-byte ranges of the double-byte code pages of Windows;
// every other code page has one byte per character. Conversions use the C library's tables of the same
// code pages.
#include "CodePage.h"
#include "Simulator.h"

#include <iconv.h>

#include <atomic>
#include <string>

namespace {

constexpr unsigned DEFAULT_CODE_PAGE = 1252;

std::atomic<unsigned>& ActiveCodePage() {
  static std::atomic<unsigned> codePage{DEFAULT_CODE_PAGE};
  return codePage;
}

bool InRange(unsigned byte, unsigned first, unsigned last) { return byte >= first && byte <= last; }

class CIconvHolder {
 public:
  CIconvHolder(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~CIconvHolder() {
    if (IsValid()) iconv_close(handle_);
  }
  CIconvHolder(const CIconvHolder&) = delete;
  CIconvHolder& operator=(const CIconvHolder&) = delete;
  bool IsValid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

#pragma GCC visibility push(default)

namespace platform {

bool IsLeadByte(char byte) {
  const unsigned value = static_cast<unsigned char>(byte);
  switch (ActiveCodePage().load()) {
    case 932:  // Japanese (Shift-JIS)
      return InRange(value, 0x81, 0x9F) || InRange(value, 0xE0, 0xFC);
    case 936:  // Simplified Chinese (GBK)
    case 949:  // Korean
    case 950:  // Traditional Chinese (Big5)
      return InRange(value, 0x81, 0xFE);
    default:
      return false;
  }
}

bool ConvertUtf8ToActiveCodePage(const std::string& utf8, std::string& text) {
  text.clear();
  const std::string codePage = "CP" + std::to_string(ActiveCodePage().load());
  CIconvHolder converter(codePage.c_str(), "UTF-8");
  if (!converter.IsValid()) return false;
  std::string input = utf8;
  // Two bytes per character at most in every code page the simulator has.
  std::string output(input.size() * 2 + 1, '\0');
  char* in = &input[0];
  size_t inLeft = input.size();
  char* out = &output[0];
  size_t outLeft = output.size();
  // Without "//TRANSLIT" a character the code page lacks fails the call instead of becoming a look-alike.
  if (iconv(converter.Get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return false;
  text.assign(output.data(), output.size() - outLeft);
  return true;
}

}  // namespace platform

namespace sim {

void SetActiveCodePage(unsigned codePage) { ActiveCodePage() = codePage; }

bool IsDoubleByteCodePage() { return platform::IsLeadByte('\x81'); }

}  // namespace sim

#pragma GCC visibility pop
