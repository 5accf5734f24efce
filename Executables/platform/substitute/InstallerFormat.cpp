#include "InstallerFormat.h"

#include "CodePage.h"

#include <cstdlib>

namespace sim {
namespace {

bool IsFieldNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class CFormatter {
 public:
  CFormatter(const CSession* session, const CRecord& record) : session_(session), record_(record) {}

  std::string Expand(const std::string& text, int depth = 0) const {
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
      // The installer formats the text as characters: the second byte of a double-byte character is
      // no bracket.
      const size_t open = platform::FindCharacter(text, '[', at);
      if (open == std::string::npos) break;
      result.append(text, at, open - at);
      // [\x] gives x itself, so brackets can be written as [\[] and [\]].
      if (open + 3 < text.size() && text[open + 1] == '\\' && text[open + 3] == ']') {
        result += text[open + 2];
        at = open + 4;
        continue;
      }
      const size_t close = MatchingClose(text, open);
      if (close == std::string::npos) {
        at = open;
        break;
      }
      std::string inner = text.substr(open + 1, close - open - 1);
      if (platform::FindCharacter(inner, '[') != std::string::npos) {
        // Nesting deeper than any real template is left as it stands.
        if (depth == MAX_NESTING) {
          result.append(text, open, close - open + 1);
          at = close + 1;
          continue;
        }
        inner = Expand(inner, depth + 1);
      }
      result += Resolve(inner);
      at = close + 1;
    }
    result.append(text, at, std::string::npos);
    return result;
  }

  // A record without a template formats as "1: value 2: value ...", as the installer does.
  std::string ListFields() const {
    std::string result;
    for (unsigned field = 1; field <= record_.FieldCount(); ++field)
      result += std::to_string(field) + ": " + record_.Field(field).AsText() + " ";
    return result;
  }

 private:
  static size_t MatchingClose(const std::string& text, size_t open) {
    int depth = 0;
    for (size_t i = open; i < text.size(); i += platform::IsLeadByte(text[i]) ? 2 : 1) {
      if (text[i] == '[') ++depth;
      if (text[i] == ']' && --depth == 0) return i;
    }
    return std::string::npos;
  }

  std::string Resolve(const std::string& reference) const {
    if (reference.empty()) return "[]";
    if (reference == "~") return std::string(1, '\0');
    if (IsFieldNumber(reference)) return record_.Field(static_cast<unsigned>(std::atoi(reference.c_str()))).AsText();
    if (reference[0] == '%') {
      const char* value = std::getenv(reference.c_str() + 1);
      return value == nullptr ? "" : value;
    }
    // File ([#key], [!key]) and component ([$key]) paths come from costing, which the simulator does
    // not do: they expand to nothing, as for a file or component the installer does not know.
    if (reference[0] == '#' || reference[0] == '!' || reference[0] == '$') return "";
    if (session_ == nullptr) return "";
    std::string value = session_->VisibleProperty(reference);
    // A folder property always ends in "\" once the installer has resolved the Directory table.
    if (!value.empty() && !platform::EndsWithCharacter(value, '\\') && session_->IsDirectory(reference)) value += '\\';
    return value;
  }

  static constexpr int MAX_NESTING = 16;

  const CSession* session_;
  const CRecord& record_;
};

}  // namespace

std::string FormatRecordText(const CSession* session, const CRecord& record) {
  const CFormatter formatter(session, record);
  const CField& templateField = record.Field(0);
  if (templateField.IsNull()) return formatter.ListFields();
  return formatter.Expand(templateField.AsText());
}

}  // namespace sim
