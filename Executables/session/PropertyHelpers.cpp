#include "PropertyHelpers.h"

#include "CodePage.h"
#include "InstallerDatabase.h"
#include "SessionContext.h"
#include "SessionFlavor.h"
#include "TextFormat.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

namespace {

constexpr DWORD FORMAT_BUFFER_CHARACTERS = 2080;

// Texts without a bracket cannot change when formatted, so moxCabinet and zdDialog skip the installer
// round trip (and its trace line) for them; tqCustom always formats.
bool NeedsInstallerFormatting(const std::string& text) {
  if (ThisSessionFlavor == SessionFlavor::ToolCustom) return true;
  return platform::FindCharacter(text, '[') != std::string::npos;
}

// The installer's documentation promises nothing about the buffer after ERROR_MORE_DATA, so a text
// is taken from it only after a read that fitted; a longer one is read again at its full length.
std::string FormatRecordFully(MSIHANDLE record) {
  std::vector<char> buffer(FORMAT_BUFFER_CHARACTERS, '\0');
  DWORD count = FORMAT_BUFFER_CHARACTERS;
  UINT status = MsiFormatRecordA(CurrentSession.session, record, buffer.data(), &count);
  if (status == ERROR_MORE_DATA) {
    buffer.assign(static_cast<size_t>(count) + 1, '\0');
    count = static_cast<DWORD>(buffer.size());
    status = MsiFormatRecordA(CurrentSession.session, record, buffer.data(), &count);
  }
  return status == ERROR_SUCCESS ? std::string(buffer.data()) : std::string();
}

std::string FormatThroughInstaller(const std::string& text) {
  HandleHolder record(MsiCreateRecord(1));
  MsiRecordSetStringA(record, 0, text.c_str());
  // Callers rely on the limit of formatted texts rather than on a status.
  std::string result = FormatRecordFully(record);
  if (result.size() >= FORMAT_BUFFER_CHARACTERS) result.resize(FORMAT_BUFFER_CHARACTERS - 1);
  return result;
}

// One read into a buffer of the capacity; the value only when it fitted. count is what the installer
// reported: the full length of the value.
std::string ReadProperty(const std::string& name, size_t capacity, DWORD& count) {
  std::vector<char> buffer(capacity, '\0');
  count = static_cast<DWORD>(capacity);
  if (MsiGetPropertyA(CurrentSession.session, name.c_str(), buffer.data(), &count) != ERROR_SUCCESS) return "";
  buffer.back() = '\0';
  return std::string(buffer.data());
}

}  // namespace

std::string FormatText(const char* format, ...) {
  if (!HasSession()) return "";
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatStringV(format, arguments);
  va_end(arguments);
  if (!NeedsInstallerFormatting(text)) return text;
  // The installer formats a record without a template as "1: ..." field by field; an empty text must
  // stay empty rather than turn into that listing.
  const std::string result = text.empty() ? text : FormatThroughInstaller(text);
  WriteLog("", "    => msiString: \"%s\" formatted to: %s", text.c_str(), result.c_str());
  return result;
}

std::string GetSessionProperty(const std::string& name, unsigned firstBufferSize, bool readFull) {
  if (!HasSession()) return "";
  const size_t firstCapacity = std::max(firstBufferSize, 1u);
  DWORD count = 0;
  std::string value = ReadProperty(name, firstCapacity, count);
  const bool cut = count >= firstCapacity;
  if (readFull || cut) {
    // Read again at the length the first read reported, whether or not the value fitted.
    value = ReadProperty(name, static_cast<size_t>(count) + 1, count);
    if (!readFull) value.resize(std::min(value.size(), firstCapacity - 1));
  }
  WriteLog("", "    => Prop: %s, DataSize: %d, Value: %s", name.c_str(), static_cast<int>(count), value.c_str());
  return value;
}

UINT SetSessionProperty(const std::string& name, const char* format, ...) {
  if (!HasSession()) return 0xFFFFFFFFu;
  va_list arguments;
  va_start(arguments, format);
  const std::string value = FormatStringV(format, arguments);
  va_end(arguments);
  WriteLog("", "    => Setting property - Prop: %s, Value: %s", name.c_str(), value.c_str());
  return MsiSetPropertyA(CurrentSession.session, name.c_str(), value.c_str());
}

bool EvaluateCondition(const char* format, ...) {
  if (!HasSession()) return false;
  va_list arguments;
  va_start(arguments, format);
  const std::string condition = FormatStringV(format, arguments);
  va_end(arguments);
  const bool holds = MsiEvaluateConditionA(CurrentSession.session, condition.c_str()) == MSICONDITION_TRUE;
  WriteLog("", "    => Condition \"%s\" evaluates as %s", condition.c_str(), holds ? "TRUE" : "FALSE");
  return holds;
}

void ResolveSourceUnlessRemoving() {
  if (!HasSession()) return;
  if (EvaluateCondition("REMOVE<>\"ALL\"")) MsiDoActionA(CurrentSession.session, "ResolveSource");
}
