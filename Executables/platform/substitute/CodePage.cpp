// The simulated active code page: the lead-byte ranges of the double-byte code pages of Windows;
// every other code page has one byte per character. Conversions and upper case use the C library's
// tables of the same code pages and of Unicode.
#include "CodePage.h"
#include "FileSystemMap.h"
#include "Simulator.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Whether the bytes are one character of the converter's code page, and which (in the C library's wide
// form, a Unicode code point).
bool DecodeCharacter(iconv_t toWide, const char* bytes, size_t size, wchar_t& character) {
  iconv(toWide, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  char* out = reinterpret_cast<char*>(&character);
  size_t inLeft = size;
  size_t outLeft = sizeof character;
  return iconv(toWide, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 && outLeft == 0;
}

// The character's bytes in the converter's code page; "" when it has none.
std::string EncodeCharacter(iconv_t fromWide, wchar_t character) {
  iconv(fromWide, nullptr, nullptr, nullptr, nullptr);
  char bytes[8];
  char* in = reinterpret_cast<char*>(&character);
  char* out = bytes;
  size_t inLeft = sizeof character;
  size_t outLeft = sizeof bytes;
  if (iconv(fromWide, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return std::string();
  return std::string(bytes, sizeof bytes - outLeft);
}

// Each character of one code page with the one Windows takes for it when it compares names: its upper
// case where the code page can write that too. A letter whose capital lies outside the code page
// (ß, µ and ƒ in Windows-1252) stays itself. Nothing but an ASCII letter folds onto an ASCII letter:
// Unicode's capitals of the dotless ı and the long ſ are I and S, and whether Windows' name comparison
// follows it there is not documented; keeping them apart is the stricter choice.
class CCaseTable {
 public:
  // Built while codePage is the active one, whose lead bytes it keeps.
  explicit CCaseTable(unsigned codePage) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      single_[byte] = static_cast<uint8_t>(byte);
      lead_[byte] = platform::IsLeadByte(static_cast<char>(byte));
      twoByte_ = twoByte_ || lead_[byte];
    }
    for (unsigned letter = 'a'; letter <= 'z'; ++letter) single_[letter] = static_cast<uint8_t>(letter - 'a' + 'A');
    if (twoByte_) pairs_.assign(0x10000, 0);
    const std::string name = "CP" + std::to_string(codePage);
    CIconvHolder toWide("WCHAR_T", name.c_str());
    CIconvHolder fromWide(name.c_str(), "WCHAR_T");
    const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (toWide.IsValid() && fromWide.IsValid() && unicode != static_cast<locale_t>(nullptr)) {
      FillFromUnicode(toWide.Get(), fromWide.Get(), unicode);
    }
    if (unicode != static_cast<locale_t>(nullptr)) freelocale(unicode);
  }

  std::string Fold(const std::string& text) const {
    std::string folded(text);
    for (size_t at = 0; at < folded.size(); ++at) {
      const auto byte = static_cast<unsigned char>(folded[at]);
      if (lead_[byte]) {
        if (at + 1 == folded.size()) break;
        const uint16_t upper = pairs_[byte << 8 | static_cast<unsigned char>(folded[at + 1])];
        if (upper != 0) {
          folded[at] = static_cast<char>(upper >> 8);
          folded[at + 1] = static_cast<char>(upper & 0xFF);
        }
        ++at;
      } else {
        folded[at] = static_cast<char>(single_[byte]);
      }
    }
    return folded;
  }

 private:
  void FillFromUnicode(iconv_t toWide, iconv_t fromWide, locale_t unicode) {
    for (unsigned byte = 0x80; byte < 256; ++byte) {
      const char bytes[] = {static_cast<char>(byte)};
      const std::string upper = UpperCaseOf(toWide, fromWide, unicode, bytes, 1);
      if (upper.size() == 1) single_[byte] = static_cast<uint8_t>(upper[0]);
    }
    if (!twoByte_) return;
    for (unsigned lead = 0x81; lead < 256; ++lead) {
      if (!lead_[lead]) continue;
      for (unsigned trail = 0x40; trail < 256; ++trail) {
        const char bytes[] = {static_cast<char>(lead), static_cast<char>(trail)};
        const std::string upper = UpperCaseOf(toWide, fromWide, unicode, bytes, 2);
        if (upper.size() == 2) {
          pairs_[lead << 8 | trail] =
              static_cast<uint16_t>(static_cast<unsigned char>(upper[0]) << 8 | static_cast<unsigned char>(upper[1]));
        }
      }
    }
  }

  // The bytes of the character's upper case when it differs and the code page has it; "" otherwise.
  static std::string UpperCaseOf(iconv_t toWide, iconv_t fromWide, locale_t unicode, const char* bytes, size_t size) {
    wchar_t character = 0;
    if (!DecodeCharacter(toWide, bytes, size, character)) return std::string();
    const auto upper = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(character), unicode));
    if (upper == character || upper < 0x80) return std::string();
    return EncodeCharacter(fromWide, upper);
  }

  bool twoByte_ = false;
  bool lead_[256];
  uint8_t single_[256];
  std::vector<uint16_t> pairs_;  // by lead byte << 8 | trail byte; 0: the character stays
};

// Built once per code page, when a name is first folded in it: reading the C library's tables for
// every character takes milliseconds, folding a name then takes a look-up per character.
const CCaseTable& CaseTableOf(unsigned codePage) {
  static std::mutex guard;
  static std::map<unsigned, std::unique_ptr<const CCaseTable>> tables;
  const std::lock_guard<std::mutex> lock(guard);
  std::unique_ptr<const CCaseTable>& table = tables[codePage];
  if (!table) table = std::make_unique<const CCaseTable>(codePage);
  return *table;
}

}  // namespace

namespace winsim {

std::string FoldName(const std::string& name) { return CaseTableOf(ActiveCodePage().load()).Fold(name); }

unsigned FoldingCodePage() { return ActiveCodePage().load(); }

}  // namespace winsim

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
