// Records of the simulated installer: fields 0..n, each null, an integer or a text, as msi.dll keeps
// them. The package's table rows use the same field type.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct CField {
  enum class Kind { Null, Integer, Text };
  Kind kind = Kind::Null;
  int integer = 0;
  std::string text;

  static CField Null() { return {}; }
  static CField OfInteger(int value) { return {Kind::Integer, value, {}}; }
  // The installer stores an empty text as a null field.
  static CField OfText(std::string value) {
    if (value.empty()) return {};
    return {Kind::Text, 0, std::move(value)};
  }

  bool IsNull() const { return kind == Kind::Null; }
  std::string AsText() const;  // integers in decimal, null as ""
  // The integer, a text that is a whole decimal integer, or MSI_NULL_INTEGER.
  int AsInteger() const;
};

// Parses a whole optionally signed decimal integer that fits in 32 bits.
bool ParseInteger(const std::string& text, int& value);
// The length of the decimal integer, digits with an optional leading "-", that starts at text[at];
// 0 when none starts there. What tokenizers of conditions and queries take for a number.
size_t IntegerLengthAt(const std::string& text, size_t at);

class CRecord {
 public:
  explicit CRecord(unsigned fieldCount) : fields_(static_cast<size_t>(fieldCount) + 1) {}

  unsigned FieldCount() const { return static_cast<unsigned>(fields_.size() - 1); }
  bool HasField(unsigned field) const { return field < fields_.size(); }
  // Fields past the end read as null.
  const CField& Field(unsigned field) const;
  void SetField(unsigned field, CField value) { fields_.at(field) = std::move(value); }

 private:
  std::vector<CField> fields_;
};

}  // namespace sim
