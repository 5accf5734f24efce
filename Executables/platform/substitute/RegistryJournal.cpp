// The simulated registry's journal: one line per change, appended as the change is made, so a process
// that dies keeps every value it set, as Windows keeps them (the registry lives in the system, not in
// the process). Lines are tab-separated; "%", tab, CR and LF inside names are written as "%XX", data
// as hex digits:
//   K <key path>                          a key was created
//   V <key path> <name> <type> <data>     a value was set
//   D <key path> <name>                   a value was deleted
// A key path starts with the hive's name ("HKEY_CURRENT_USER\Software\...").
#include "RegistryStore.h"

#include <cstdio>
#include <cstdlib>

namespace winsim {

namespace {

bool NeedsEscape(char c) { return c == '%' || c == '\t' || c == '\r' || c == '\n'; }

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char code[4];
  for (char c : text) {
    if (NeedsEscape(c)) {
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool HexByte(const std::string& text, size_t position, uint8_t& byte) {
  if (position + 1 >= text.size()) return false;
  int high = HexDigit(text[position]);
  int low = HexDigit(text[position + 1]);
  if (high < 0 || low < 0) return false;
  byte = static_cast<uint8_t>(high * 16 + low);
  return true;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t position = 0; position < text.size(); ++position) {
    if (text[position] != '%') {
      out += text[position];
      continue;
    }
    uint8_t byte = 0;
    if (!HexByte(text, position + 1, byte)) return false;
    out += static_cast<char>(byte);
    position += 2;
  }
  return true;
}

bool DecodeHex(const std::string& text, std::vector<uint8_t>& data) {
  if (text.size() % 2 != 0) return false;
  data.clear();
  for (size_t position = 0; position < text.size(); position += 2) {
    uint8_t byte = 0;
    if (!HexByte(text, position, byte)) return false;
    data.push_back(byte);
  }
  return true;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The key a journal path names, created as it was when the change was made; nullptr for a path that
// names no hive.
CRegistryNode* ProvideJournalKey(const std::string& escapedPath, CRegistryTree& tree) {
  std::string path;
  if (!Unescape(escapedPath, path)) return nullptr;
  size_t start = path.find('\\');
  std::string hive = path.substr(0, start);
  CRegistryNode* node = hive == tree.user.GetName()      ? &tree.user
                        : hive == tree.machine.GetName() ? &tree.machine
                                                         : nullptr;
  while (node != nullptr && start != std::string::npos) {
    size_t end = path.find('\\', start + 1);
    std::string name = path.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (name.empty()) return nullptr;
    node = &node->ProvideSubkey(name);
    start = end;
  }
  return node;
}

bool ApplyJournalLine(const std::string& line, CRegistryTree& tree) {
  std::vector<std::string> fields = SplitFields(line);
  if (fields.size() < 2) return false;
  CRegistryNode* node = ProvideJournalKey(fields[1], tree);
  if (node == nullptr) return false;
  const std::string& kind = fields[0];
  if (kind == "K") return fields.size() == 2;
  std::string name;
  if (fields.size() < 3 || !Unescape(fields[2], name)) return false;
  if (kind == "D") {
    node->RemoveValue(name);
    return fields.size() == 3;
  }
  std::vector<uint8_t> data;
  if (kind != "V" || fields.size() != 5 || !DecodeHex(fields[4], data)) return false;
  node->SetValue(name, static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10)), std::move(data));
  return true;
}

}  // namespace

std::string FormatJournalKey(const std::string& keyPath) { return "K\t" + Escape(keyPath) + "\n"; }

std::string FormatJournalValue(const std::string& keyPath, const std::string& name, uint32_t type,
                               const std::vector<uint8_t>& data) {
  std::string line = "V\t" + Escape(keyPath) + "\t" + Escape(name) + "\t" + std::to_string(type) + "\t";
  static const char kDigits[] = "0123456789abcdef";
  line.reserve(line.size() + data.size() * 2 + 1);
  for (uint8_t byte : data) {
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0x0F];
  }
  return line + "\n";
}

std::string FormatJournalDeletion(const std::string& keyPath, const std::string& name) {
  return "D\t" + Escape(keyPath) + "\t" + Escape(name) + "\n";
}

bool ReplayJournal(const std::string& text, const std::string& fileName, CRegistryTree& tree, size_t& completeLength,
                   sim::LoadError& error) {
  completeLength = 0;
  int lineNumber = 0;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // A line without its line end was being written when the process died: the change never happened.
    if (end == std::string::npos) return true;
    ++lineNumber;
    if (!ApplyJournalLine(text.substr(start, end - start), tree)) {
      error = sim::LoadError{fileName, lineNumber, "not a registry change"};
      return false;
    }
    start = end + 1;
    completeLength = start;
  }
}

}  // namespace winsim
