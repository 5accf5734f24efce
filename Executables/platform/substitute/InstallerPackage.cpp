#include "InstallerPackage.h"

#include "PlatformMsi.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace sim {
namespace {

// Control characters are written into archive files as other control characters, so that tabs and
// line ends keep separating columns and rows.
char DecodeArchiveCharacter(char c) {
  switch (c) {
    case '\x10':
      return '\t';
    case '\x11':
      return '\r';
    case '\x19':
      return '\n';
    case '\x18':
      return '\f';
    case '\x1b':
      return '\b';
    default:
      return c;
  }
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find('\t', from);
    parts.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return parts;
    from = tab + 1;
  }
}

std::string DecodeValue(const std::string& raw) {
  std::string value = raw;
  std::transform(value.begin(), value.end(), value.begin(), DecodeArchiveCharacter);
  return value;
}

// A column definition such as s72, S255, l0, V0, i2 or I4.
bool ParseColumnType(const std::string& definition, CColumn& column) {
  if (definition.size() < 2) return false;
  const char type = definition[0];
  for (size_t i = 1; i < definition.size(); ++i) {
    if (definition[i] < '0' || definition[i] > '9') return false;
  }
  const char lower = static_cast<char>(type | 0x20);
  if (lower != 's' && lower != 'l' && lower != 'v' && lower != 'i') return false;
  column.isInteger = lower == 'i';
  column.nullable = type != lower;
  if (column.isInteger && definition != "i2" && definition != "I2" && definition != "i4" && definition != "I4")
    return false;
  return true;
}

bool IsCodePage(const std::string& text) {
  int value = 0;
  return ParseInteger(text, value);
}

class CTableReader {
 public:
  CTableReader(const std::string& path, LoadError& error) : path_(path), error_(error) {}

  bool Read(CTable& table) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Fail(0, "cannot be read");
    std::string line;
    std::vector<std::string> header[3];
    for (int i = 0; i < 3; ++i) {
      if (!NextLine(in, line)) return Fail(lineNumber_, "ends before the three header lines");
      header[i] = SplitTabs(line);
    }
    if (!ReadHeader(header[0], header[1], header[2], table)) return false;
    std::set<std::vector<std::string>> keys;
    while (NextLine(in, line)) {
      if (line.empty()) continue;
      if (!ReadRow(line, table, keys)) return false;
    }
    return true;
  }

 private:
  bool NextLine(std::ifstream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  bool Fail(int line, const std::string& message) {
    error_ = LoadError{path_, line, message};
    return false;
  }

  bool ReadHeader(const std::vector<std::string>& names, const std::vector<std::string>& types,
                  std::vector<std::string> tableLine, CTable& table) {
    if (names.size() != types.size())
      return Fail(
          2, "has " + std::to_string(types.size()) + " column types for " + std::to_string(names.size()) + " columns");
    for (size_t i = 0; i < names.size(); ++i) {
      CColumn column;
      column.name = names[i];
      if (column.name.empty()) return Fail(1, "has an empty column name");
      if (!ParseColumnType(types[i], column)) return Fail(2, "has an unknown column type '" + types[i] + "'");
      table.columns.push_back(column);
    }
    if (!tableLine.empty() && IsCodePage(tableLine[0])) tableLine.erase(tableLine.begin());
    if (tableLine.empty() || tableLine[0].empty()) return Fail(3, "names no table");
    table.name = tableLine[0];
    for (size_t i = 1; i < tableLine.size(); ++i) {
      const int index = table.ColumnIndex(tableLine[i]);
      if (index < 0) return Fail(3, "names key column '" + tableLine[i] + "' that the table does not have");
      table.columns[static_cast<size_t>(index)].isKey = true;
    }
    return true;
  }

  bool ReadRow(const std::string& line, CTable& table, std::set<std::vector<std::string>>& keys) {
    const std::vector<std::string> values = SplitTabs(line);
    if (values.size() > table.columns.size())
      return Fail(lineNumber_, "has " + std::to_string(values.size()) + " values for " +
                                   std::to_string(table.columns.size()) + " columns");
    std::vector<CField> row;
    std::vector<std::string> key;
    for (size_t i = 0; i < table.columns.size(); ++i) {
      const CColumn& column = table.columns[i];
      const std::string value = i < values.size() ? DecodeValue(values[i]) : std::string();
      if (value.empty() && !column.nullable)
        return Fail(lineNumber_, "leaves column '" + column.name + "' empty, which may not be null");
      CField field = CField::OfText(value);
      if (column.isInteger && !value.empty()) {
        int number = 0;
        if (!ParseInteger(value, number))
          return Fail(lineNumber_, "has '" + value + "' in integer column '" + column.name + "'");
        field = CField::OfInteger(number);
      }
      if (column.isKey) key.push_back(value);
      row.push_back(field);
    }
    if (!key.empty() && !keys.insert(key).second) return Fail(lineNumber_, "repeats the key of an earlier row");
    table.rows.push_back(std::move(row));
    return true;
  }

  std::string path_;
  LoadError& error_;
  int lineNumber_ = 0;
};

}  // namespace

int CTable::ColumnIndex(const std::string& columnName) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == columnName) return static_cast<int>(i);
  }
  return -1;
}

const std::vector<size_t>& CTable::RowsWithKey(size_t column, const std::string& key) const {
  auto index = indexes_.find(column);
  if (index == indexes_.end()) {
    index = indexes_.emplace(column, std::unordered_map<std::string, std::vector<size_t>>()).first;
    for (size_t row = 0; row < rows.size(); ++row) {
      std::string rowKey;
      if (KeyOfValue(rows[row][column], columns[column].isInteger, rowKey)) index->second[rowKey].push_back(row);
    }
  }
  static const std::vector<size_t> none;
  const auto found = index->second.find(key);
  return found == index->second.end() ? none : found->second;
}

bool KeyOfValue(const CField& value, bool integerColumn, std::string& key) {
  if (value.IsNull()) {
    key = "null";
    return true;
  }
  if (integerColumn) {
    const int number = value.AsInteger();
    if (number == MSI_NULL_INTEGER) return false;
    key = "integer:" + std::to_string(number);
    return true;
  }
  if (value.kind != CField::Kind::Text) return false;
  key = "text:" + value.text;
  return true;
}

bool CPackage::LoadFolder(const std::string& folder, LoadError& error) {
  std::error_code failure;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
    if (entry.path().extension() != ".idt") continue;
    // _ForceCodepage.idt has a format of its own and holds no table.
    if (entry.path().stem() == "_ForceCodepage") continue;
    files.push_back(entry.path().string());
  }
  if (failure) {
    error = LoadError{folder, 0, "package folder cannot be read: " + failure.message()};
    return false;
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    if (!LoadTableFile(file, error)) return false;
  }
  return true;
}

bool CPackage::LoadTableFile(const std::string& path, LoadError& error) {
  CTable table;
  if (!CTableReader(path, error).Read(table)) return false;
  const std::string name = table.name;
  tables_[name] = std::move(table);
  return true;
}

const CTable* CPackage::FindTable(const std::string& name) const {
  const auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : &found->second;
}

}  // namespace sim
