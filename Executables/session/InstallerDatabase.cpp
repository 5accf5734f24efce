#include "InstallerDatabase.h"

#include "SessionContext.h"
#include "TextFormat.h"

#include <cstdarg>
#include <vector>

namespace {

constexpr DWORD FIRST_RECORD_BUFFER = 260;

std::string ReplaceEvery(std::string text, const std::string& pattern, const std::string& replacement) {
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size()))
    text.replace(at, pattern.size(), replacement);
  return text;
}

}  // namespace

void HandleHolder::Close() {
  if (handle_ != 0) MsiCloseHandle(handle_);
  handle_ = 0;
}

bool OpenView(MSIHANDLE database, MSIHANDLE& view, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string query = FormatStringV(format, arguments);
  va_end(arguments);
  if (view != 0) MsiCloseHandle(view);
  view = 0;
  if (MsiDatabaseOpenViewA(database, query.c_str(), &view) == ERROR_SUCCESS) return true;
  view = 0;
  return false;
}

CViewRows::~CViewRows() {
  if (executed_) MsiViewClose(view_);
}

bool CViewRows::Open(MSIHANDLE database, const std::string& query) {
  query_ = query;
  return OpenView(database, *view_.Receive(), "%s", query.c_str());
}

bool CViewRows::Execute(MSIHANDLE parameters) {
  if (executed_) MsiViewClose(view_);
  const UINT result = MsiViewExecute(view_, parameters);
  executed_ = result == ERROR_SUCCESS;
  if (!executed_) Fail("run", result);
  return executed_;
}

bool CViewRows::Fetch(HandleHolder& row) {
  if (!executed_) return false;
  const UINT result = MsiViewFetch(view_, row.Receive());
  if (result == ERROR_SUCCESS) return true;
  if (result != ERROR_NO_MORE_ITEMS) Fail("read a row of", result);
  return false;
}

void CViewRows::Fail(const char* what, UINT error) {
  failed_ = true;
  WriteLog("", " !=> Failed to %s view (error %u): %s", what, error, query_.c_str());
}

std::string RecordGetString(MSIHANDLE record, UINT field) {
  std::vector<char> buffer(FIRST_RECORD_BUFFER, '\0');
  DWORD count = FIRST_RECORD_BUFFER;
  UINT status = MsiRecordGetStringA(record, field, buffer.data(), &count);
  if (status != ERROR_SUCCESS) {
    buffer.assign(static_cast<size_t>(count) + 1, '\0');
    count = static_cast<DWORD>(buffer.size());
    status = MsiRecordGetStringA(record, field, buffer.data(), &count);
  }
  // The documentation promises nothing about the buffer of a read that failed.
  if (status != ERROR_SUCCESS) return "";
  buffer.back() = '\0';
  return std::string(buffer.data());
}

int RecordGetInteger(MSIHANDLE record, UINT field) { return MsiRecordGetInteger(record, field); }

bool RecordSetInteger(MSIHANDLE record, UINT field, int value) {
  return MsiRecordSetInteger(record, field, value) == ERROR_SUCCESS;
}

bool RecordSetString(MSIHANDLE record, UINT field, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string value = FormatStringV(format, arguments);
  va_end(arguments);
  return MsiRecordSetStringA(record, field, value.c_str()) == ERROR_SUCCESS;
}

PromptAnswer PromptForDisk(MSIHANDLE session, const std::string& prompt, const std::string& label) {
  HandleHolder record(MsiCreateRecord(2));
  const std::string text =
      prompt.find("[1]") != std::string::npos ? ReplaceEvery(prompt, "[1]", label) : prompt + label;
  MsiRecordSetInteger(record, 1, DISK_PROMPT_ERROR_NUMBER);
  MsiRecordSetStringA(record, 2, text.c_str());
  const int answer = MsiProcessMessage(session, static_cast<INSTALLMESSAGE>(DISK_PROMPT_MESSAGE), record);
  if (answer == IDOK) return PromptAnswer::Ok;
  return answer == 0 ? PromptAnswer::NotShown : PromptAnswer::Cancelled;
}
