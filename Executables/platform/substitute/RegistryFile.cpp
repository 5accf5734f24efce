// The registry editor's text form ("Windows Registry Editor Version 5.00"). Narrow texts are taken
// as UTF-8, the code page of the simulated Windows; the string types that the editor writes as hex
// (hex(1), hex(2), hex(7)) hold UTF-16LE as on Windows. Bytes that are not UTF-8 travel as the
// code units U+DC80..U+DCFF, so every value survives a round trip unchanged.
#include "RegistryStore.h"

#include <cstdio>
#include <utility>

namespace winsim {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
const size_t kHexLineLimit = 76;

enum : uint32_t { TYPE_NONE = 0, TYPE_SZ = 1, TYPE_EXPAND_SZ = 2, TYPE_DWORD = 4, TYPE_MULTI_SZ = 7 };

bool IsUtf16Type(uint32_t type) { return type == TYPE_SZ || type == TYPE_EXPAND_SZ || type == TYPE_MULTI_SZ; }

// Length of the valid UTF-8 sequence at position, 0 when the bytes there are not one.
size_t Utf8SequenceLength(const std::vector<uint8_t>& bytes, size_t position, uint32_t& codePoint) {
  // Returns the byte count of one well-formed sequence and leaves its value in codePoint, or 0 for
  // a bad lead byte, a truncated sequence, an overlong form, a surrogate or a value above
  // U+10FFFF. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, so the result is 2;
  // C0 80 decodes to 0, below the minimum 0x80, so the result is 0.
  uint8_t lead = bytes[position];
  size_t length = 0;
  uint32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (position + length > bytes.size()) return 0;
  for (size_t offset = 1; offset < length; ++offset) {
    uint8_t next = bytes[position + offset];
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) return 0;
  return length;
}

void AppendUtf16Unit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Bytes below 0x80 always decode, so only bytes 0x80..0xFF can fail; each becomes the unit 0xDC00
// | byte, for example 0xFF becomes U+DCFF. Utf16ToNarrow turns these units back into the same
// byte.
std::vector<uint8_t> NarrowToUtf16(const std::vector<uint8_t>& narrow) {
  std::vector<uint8_t> wide;
  wide.reserve(narrow.size() * 2);
  for (size_t position = 0; position < narrow.size();) {
    uint32_t codePoint = 0;
    size_t length = Utf8SequenceLength(narrow, position, codePoint);
    if (length == 0) {
      AppendUtf16Unit(wide, 0xDC00u | narrow[position]);
      ++position;
      continue;
    }
    // Code points above the BMP are split into a surrogate pair. For example, U+1F600 minus
    // 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      AppendUtf16Unit(wide, 0xD800u | (codePoint >> 10));
      AppendUtf16Unit(wide, 0xDC00u | (codePoint & 0x3FFu));
    } else {
      AppendUtf16Unit(wide, codePoint);
    }
    position += length;
  }
  return wide;
}

// Expects a scalar value up to U+10FFFF. Utf16ToNarrow never passes it a surrogate, because those
// units are handled before they reach here.
void AppendUtf8(std::vector<uint8_t>& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<uint8_t>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (codePoint & 0x3F)));
  }
}

// False when the data has an odd number of bytes.
bool Utf16ToNarrow(const std::vector<uint8_t>& wide, std::vector<uint8_t>& narrow) {
  if (wide.size() % 2 != 0) return false;
  narrow.clear();
  for (size_t position = 0; position < wide.size(); position += 2) {
    uint32_t unit = static_cast<uint32_t>(wide[position] | (wide[position + 1] << 8));
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // A high surrogate is paired first. That way a pair whose low half falls in DC80..DCFF is read
    // as a code point and not as an escaped byte.
    if (high && position + 3 < wide.size()) {
      uint32_t low = static_cast<uint32_t>(wide[position + 2] | (wide[position + 3] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(narrow, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        position += 2;
        continue;
      }
    }
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      narrow.push_back(static_cast<uint8_t>(unit & 0xFF));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      narrow.push_back('?');  // a lone surrogate has no narrow form
    } else {
      AppendUtf8(narrow, unit);
    }
  }
  return true;
}

// --- Writing ------------------------------------------------------------------------------------

void AppendQuoted(std::string& out, const std::string& text) {
  // Only backslash and quote are escaped, which are the two escapes ReadQuoted accepts. Control
  // characters are written as they are, so IsPlainString must keep line breaks out.
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

bool HasLineBreakOrNul(const char* begin, const char* end) {
  for (const char* c = begin; c != end; ++c) {
    if (*c == '\0' || *c == '\n' || *c == '\r') return true;
  }
  return false;
}

// A REG_SZ the editor can write as "text": exactly one terminator, at the end, and one line.
bool IsPlainString(const CRegistryValue& value) {
  // The last byte is excluded from the scan. For example, "ab\0" passes, but "a\0b\0" or a value
  // without a final 0 is written as hex(1).
  if (value.type != TYPE_SZ || value.data.empty() || value.data.back() != 0) return false;
  const char* begin = reinterpret_cast<const char*>(value.data.data());
  return !HasLineBreakOrNul(begin, begin + value.data.size() - 1);
}

// lineStart marks where the current output line began, so the prefix and value name count toward
// the limit. A break is taken only after a comma that ends past kHexLineLimit columns. The new
// line's two-space indent is counted by setting lineStart two bytes back.
void AppendHexData(std::string& out, size_t lineStart, const std::vector<uint8_t>& bytes) {
  char digits[4];
  for (size_t index = 0; index < bytes.size(); ++index) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[index]);
    out += digits;
    // No comma follows the last byte. An empty vector writes nothing after the "hex...:" prefix.
    if (index + 1 == bytes.size()) break;
    out += ',';
    if (out.size() - lineStart > kHexLineLimit) {
      out += "\\\n  ";
      lineStart = out.size() - 2;
    }
  }
}

void AppendValueLine(std::string& out, const CRegistryValue& value) {
  // Remembered before the name is written, so AppendHexData measures the first line from its very
  // start.
  size_t lineStart = out.size();
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (IsPlainString(value)) {
    AppendQuoted(out, std::string(value.data.begin(), value.data.end() - 1));
  } else if (value.type == TYPE_DWORD && value.data.size() == 4) {
    char digits[16];
    // The bytes are little-endian. For example, 78 56 34 12 gives dword:12345678. A REG_DWORD of
    // any other length falls through to hex(4).
    uint32_t number = static_cast<uint32_t>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16)) |
                      (static_cast<uint32_t>(value.data[3]) << 24);
    std::snprintf(digits, sizeof digits, "dword:%08x", number);
    out += digits;
  } else {
    char prefix[24];
    // Type 3 has the short form "hex:", which ReadHexType reads back as 3. Every other type gets
    // hex(type) in lowercase hex digits; the string types are first widened to UTF-16LE.
    if (value.type == 3) {
      std::snprintf(prefix, sizeof prefix, "hex:");
    } else {
      std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
    }
    out += prefix;
    AppendHexData(out, lineStart, IsUtf16Type(value.type) ? NarrowToUtf16(value.data) : value.data);
  }
  out += '\n';
}

void AppendKeySection(std::string& out, const CRegistryNode& node, const std::string& path, bool isHive) {
  // A hive gets a section only when it holds values, but its subkeys are always visited. Every
  // other key gets a section even when it is empty, so empty keys survive a round trip.
  if (!isHive || node.ValueCount() > 0) {
    out += '[';
    out += path;
    out += "]\n";
    node.VisitValues([&out](const CRegistryValue& value) { AppendValueLine(out, value); });
    out += '\n';
  }
  node.VisitSubkeys([&out, &path](const CRegistryNode& subkey) {
    // Child paths join the parent path and the child's name with a backslash. ReadSection splits
    // on that same character.
    AppendKeySection(out, subkey, path + "\\" + subkey.GetName(), false);
  });
}

// --- Reading ------------------------------------------------------------------------------------

class CRegistryTextReader {
 public:
  CRegistryTextReader(const std::string& text, const std::string& fileName, CRegistryTree& tree, sim::LoadError& error)
      : text_(text), fileName_(fileName), tree_(tree), error_(error) {}

  bool Read() {
    // A UTF-8 BOM is skipped by starting past it. A UTF-16 BOM stops the read before any line is
    // looked at.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) position_ = 3;
    if (text_.compare(0, 2, "\xFF\xFE") == 0 || text_.compare(0, 2, "\xFE\xFF") == 0) {
      return Fail("UTF-16 registry files are not read; save the file as UTF-8");
    }
    std::string line;
    bool headerSeen = false;
    while (NextLine(line)) {
      if (IsBlank(line)) continue;
      if (!headerSeen) {
        // The first non-blank line must be the header; only trailing spaces, tabs and CR are
        // tolerated after it. Blank lines before and after the header are skipped.
        if (TrimRight(line) != kHeader) return Fail(std::string("expected the header \"") + kHeader + "\"");
        headerSeen = true;
        continue;
      }
      // A failing line ends the read. Changes from earlier lines stay in the tree.
      if (!ReadLine(line)) return false;
    }
    return true;
  }

 private:
  static bool IsBlank(const std::string& line) {
    // The UTF-8 BOM bytes count as blank here, so a BOM-only line is skipped. Any line that passes
    // this test still has a character after TrimLeft, which ReadLine relies on when it reads
    // line[0].
    return line.find_first_not_of(" \t\r\n\xEF\xBB\xBF") == std::string::npos;
  }
  static std::string TrimRight(const std::string& text) {
    size_t end = text.find_last_not_of(" \t\r");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
  }
  static std::string TrimLeft(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin);
  }

  bool NextLine(std::string& line) {
    // position_ may end up one past the end when the last line has no newline. The >= test covers
    // that.
    if (position_ >= text_.size()) return false;
    size_t end = text_.find('\n', position_);
    if (end == std::string::npos) end = text_.size();
    line.assign(text_, position_, end - position_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    position_ = end + 1;
    // Counts physical lines, continuation lines included. Fail reports this number.
    ++lineNumber_;
    return true;
  }

  bool Fail(const std::string& message) {
    error_ = sim::LoadError{fileName_, lineNumber_, message};
    return false;
  }

  bool ReadLine(const std::string& rawLine) {
    std::string line = TrimLeft(rawLine);
    // A ';' comment line is ignored. Only a leading ';' is recognised, and it may follow leading
    // spaces.
    if (line[0] == ';') return true;
    if (line[0] == '[') return ReadSection(TrimRight(line));
    if (line[0] == '"' || line[0] == '@') return ReadValue(line);
    return Fail("expected a [key] section or a value line");
  }

  bool ReadSection(const std::string& line) {
    // line starts with '[' and has been right-trimmed. "[-path]" strips two characters at the
    // front and one at the back, while "[path]" strips one at each end.
    if (line.back() != ']') return Fail("a key section must end with ']'");
    bool removal = line.size() > 1 && line[1] == '-';
    std::string path = line.substr(removal ? 2 : 1, line.size() - (removal ? 3 : 2));
    std::vector<std::string> names;
    // For example, "HKEY_CURRENT_USER\Software\Foo" splits into three names. An empty path gives
    // one empty name, which fails as an unknown hive.
    for (size_t start = 0;;) {
      size_t end = path.find('\\', start);
      names.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    CRegistryNode* hive = nullptr;
    // The hive name is compared after FoldRegistryName. Only these two hives are recognised.
    if (FoldRegistryName(names[0]) == "HKEY_LOCAL_MACHINE") hive = &tree_.machine;
    if (FoldRegistryName(names[0]) == "HKEY_CURRENT_USER") hive = &tree_.user;
    if (hive == nullptr) return Fail("unknown hive '" + names[0] + "' (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
    // All names are checked before any key is touched, so a rejected section line leaves the tree
    // as it was.
    for (size_t index = 1; index < names.size(); ++index) {
      if (names[index].empty()) return Fail("empty key name in '" + path + "'");
      if (names[index].size() > 255) return Fail("key name longer than 255 characters");
    }
    if (removal) return RemoveKey(*hive, names);
    current_ = hive;
    // Later value lines go to the key reached here, until the next section line changes current_.
    for (size_t index = 1; index < names.size(); ++index) current_ = &current_->ProvideSubkey(names[index]);
    return true;
  }

  bool RemoveKey(CRegistryNode& hive, const std::vector<std::string>& names) {
    if (names.size() < 2) return Fail("a hive cannot be removed");
    CRegistryNode* parent = &hive;
    // Walks down to the parent with FindSubkey, so it never creates keys. If any step is missing,
    // nothing is removed and the line still succeeds.
    for (size_t index = 1; parent != nullptr && index + 1 < names.size(); ++index) {
      parent = parent->FindSubkey(names[index]);
    }
    if (parent != nullptr) parent->RemoveSubkey(names.back());
    // Value lines that follow a removal section are rejected until a new section appears.
    current_ = nullptr;
    return true;
  }

  // Reads a quoted text starting at line[position] (the opening quote); position ends after the
  // closing quote.
  bool ReadQuoted(const std::string& line, size_t& position, std::string& text) {
    text.clear();
    for (++position; position < line.size(); ++position) {
      char c = line[position];
      if (c == '"') {
        ++position;
        return true;
      }
      if (c == '\\') {
        ++position;
        if (position >= line.size() || (line[position] != '\\' && line[position] != '"')) {
          return Fail("a backslash in a quoted text must be written \\\\ (or \\\" for a quote)");
        }
        c = line[position];
      }
      text += c;
    }
    return Fail("quoted text without its closing quote");
  }

  bool ReadValue(const std::string& line) {
    if (current_ == nullptr) return Fail("value line outside of a key section");
    std::string name;
    size_t position = 0;
    // '@' is the default value, with an empty name, matching the '@' that AppendValueLine writes
    // for an empty name.
    if (line[0] == '@') {
      position = 1;
    } else if (!ReadQuoted(line, position, name)) {
      return false;
    }
    // Spaces or tabs may sit between the name and '='.
    position = line.find_first_not_of(" \t", position);
    if (position == std::string::npos || line[position] != '=') return Fail("expected '=' after the value name");
    std::string data = TrimRight(TrimLeft(line.substr(position + 1)));
    // "-" deletes the value from the current key.
    if (data == "-") {
      current_->RemoveValue(name);
      return true;
    }
    if (!data.empty() && data[0] == '"') return ReadStringData(name, data);
    if (data.compare(0, 6, "dword:") == 0) return ReadDwordData(name, data.substr(6));
    if (data.compare(0, 3, "hex") == 0) return ReadHexData(name, data);
    return Fail("unknown value data (expected \"text\", dword:, hex: or hex(type):)");
  }

  bool ReadStringData(const std::string& name, const std::string& data) {
    size_t position = 0;
    std::string text;
    if (!ReadQuoted(data, position, text)) return false;
    if (position != data.size()) return Fail("unexpected text after the closing quote");
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The stored REG_SZ keeps one terminating 0, which is the form IsPlainString expects when
    // writing.
    bytes.push_back(0);
    current_->SetValue(name, TYPE_SZ, std::move(bytes));
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool ReadDwordData(const std::string& name, const std::string& digits) {
    // At most eight digits, so the shifts below cannot lose bits. For example, "ff" gives 0xFF and
    // is stored as ff 00 00 00.
    if (digits.empty() || digits.size() > 8) return Fail("dword: needs one to eight hexadecimal digits");
    uint32_t number = 0;
    for (char c : digits) {
      int digit = HexDigit(c);
      if (digit < 0) return Fail("dword: needs one to eight hexadecimal digits");
      number = (number << 4) | static_cast<uint32_t>(digit);
    }
    std::vector<uint8_t> bytes{static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                               static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    current_->SetValue(name, TYPE_DWORD, std::move(bytes));
    return true;
  }

  // Joins the continuation lines of a hex value: each but the last ends with "\".
  bool JoinContinuations(std::string& data) {
    // data arrives right-trimmed from ReadValue, so a trailing backslash means another line
    // follows. Each following line is trimmed at both ends before it is appended, which removes
    // the indent AppendHexData writes.
    while (!data.empty() && data.back() == '\\') {
      data.pop_back();
      std::string next;
      if (!NextLine(next)) return Fail("the value continues past the end of the file");
      data += TrimRight(TrimLeft(next));
    }
    return true;
  }

  bool ReadHexType(const std::string& data, size_t& position, uint32_t& type) {
    // Position 3 follows "hex". With no parenthesis the type stays 3, the type that
    // AppendValueLine writes as plain "hex:".
    type = 3;
    position = 3;
    if (data.compare(position, 1, "(") == 0) {
      size_t close = data.find(')', position);
      // The digits lie between position + 1 and close, so close > position + 9 rejects more than
      // eight digits. An empty "()" is rejected too.
      if (close == std::string::npos || close == position + 1 || close > position + 9) {
        return Fail("hex(type): needs a hexadecimal type number");
      }
      type = 0;
      for (size_t index = position + 1; index < close; ++index) {
        int digit = HexDigit(data[index]);
        if (digit < 0) return Fail("hex(type): needs a hexadecimal type number");
        type = (type << 4) | static_cast<uint32_t>(digit);
      }
      position = close + 1;
    }
    if (data.compare(position, 1, ":") != 0) return Fail("expected ':' after hex");
    ++position;
    return true;
  }

  bool ReadHexBytes(const std::string& data, size_t position, std::vector<uint8_t>& bytes) {
    const char* const kBadByte = "hex data must be two-digit hexadecimal bytes separated by commas";
    // A list with nothing after the colon yields zero bytes and succeeds. A trailing comma fails,
    // because a byte must follow each comma.
    position = data.find_first_not_of(" \t", position);
    while (position != std::string::npos) {
      if (position + 1 >= data.size()) return Fail(kBadByte);
      int high = HexDigit(data[position]);
      int low = HexDigit(data[position + 1]);
      if (high < 0 || low < 0) return Fail(kBadByte);
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
      position = data.find_first_not_of(" \t", position + 2);
      if (position == std::string::npos) break;
      if (data[position] != ',') return Fail(kBadByte);
      position = data.find_first_not_of(" \t", position + 1);
      if (position == std::string::npos) return Fail(kBadByte);
    }
    return true;
  }

  bool ReadHexData(const std::string& name, std::string data) {
    // Errors in the joined data are reported at the value's first line. lineNumber_ is restored
    // afterwards so later lines keep counting correctly.
    int valueLine = lineNumber_;
    if (!JoinContinuations(data)) return false;
    int lastLine = lineNumber_;
    lineNumber_ = valueLine;
    uint32_t type = 0;
    size_t position = 0;
    std::vector<uint8_t> bytes;
    if (!ReadHexType(data, position, type) || !ReadHexBytes(data, position, bytes)) return false;
    // String types hold UTF-16LE in the file but are stored narrow, the reverse of
    // AppendValueLine's NarrowToUtf16. For example, hex(1) bytes 41 00 00 00 become 41 00.
    if (IsUtf16Type(type)) {
      std::vector<uint8_t> narrow;
      if (!Utf16ToNarrow(bytes, narrow)) return Fail("a UTF-16 string value needs an even number of bytes");
      bytes = std::move(narrow);
    }
    lineNumber_ = lastLine;
    current_->SetValue(name, type, std::move(bytes));
    return true;
  }

  // References: the text, file name, tree and error object must outlive the reader.
  // ParseRegistryText keeps the reader for one expression only.
  const std::string& text_;
  const std::string& fileName_;
  CRegistryTree& tree_;
  sim::LoadError& error_;
  size_t position_ = 0;
  int lineNumber_ = 0;
  // Null until the first key section, and again after a removal section. ReadValue rejects value
  // lines while it is null.
  CRegistryNode* current_ = nullptr;
};

}  // namespace

std::string FormatRegistryText(const CRegistryTree& tree) {
  std::string out = std::string(kHeader) + "\n\n";
  // Hive names come from the nodes' GetName; ReadSection accepts HKEY_CURRENT_USER and
  // HKEY_LOCAL_MACHINE after folding. The user hive is written before the machine hive.
  AppendKeySection(out, tree.user, tree.user.GetName(), true);
  AppendKeySection(out, tree.machine, tree.machine.GetName(), true);
  return out;
}

bool ParseRegistryText(const std::string& text, const std::string& fileName, CRegistryTree& tree,
                       sim::LoadError& error) {
  // Lines are applied to the tree passed in, as they are read. On failure, error holds the file
  // name, the line and a message, and the changes from earlier lines remain.
  return CRegistryTextReader(text, fileName, tree, error).Read();
}

}  // namespace winsim
