#include "SessionContext.h"

#include "CodePage.h"
#include "FileSystem.h"
#include "PathSeparators.h"
#include "SessionFlavor.h"
#include "SystemError.h"
#include "TextFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>

SessionSlot CurrentSession;

const std::string DefaultLogFileName = "wexInstall.log";

namespace {

constexpr size_t MAX_HEADER_RULE = 80;
constexpr size_t TEMP_PATH_CAPACITY = 260;

// The log is written as a text stream: every line break is stored as CR LF.
std::string WithTextModeLineBreaks(const std::string& text) {
  std::string stored;
  stored.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

// GetTempPathA into a 260-character buffer: a longer folder does not fit and counts as none.
std::string TemporaryFolderAsReported() {
  std::string folder = platform::GetTempFolder();
  if (folder.size() >= TEMP_PATH_CAPACITY) return "";
  return folder;
}

std::string StandardLogFolder() { return WithOneTrailingSeparator(TemporaryFolderAsReported()); }

std::string ToolCustomLogFolder() {
  std::string folder = TemporaryFolderAsReported();
  if (folder.empty()) folder = "C:\\Temp";
  if (!platform::EndsWithCharacter(folder, '\\')) folder += '\\';
  return folder;
}

}  // namespace

void AttachSession(MSIHANDLE session) {
  CurrentSession.session = session;
  CurrentSession.attached = true;
}

bool HasSession() { return CurrentSession.attached; }

void BeginAction(MSIHANDLE session, const std::string& name) {
  const std::string rule(std::min(name.size(), MAX_HEADER_RULE), '_');
  AttachSession(session);
  WriteLogText("", rule + "\n" + name);
}

std::string GetLogFolder() {
  return ThisSessionFlavor == SessionFlavor::ToolCustom ? ToolCustomLogFolder() : StandardLogFolder();
}

void WriteLogText(const std::string& logFileName, const std::string& text) {
  const std::string path = GetLogFolder() + (logFileName.empty() ? DefaultLogFileName : logFileName);
  // A log that cannot be written must never change an action's outcome, so the result is not looked at.
  platform::AppendToFile(path, WithTextModeLineBreaks(text + "\n"));
}

void WriteSystemErrorLog(const std::string& logFileName, uint32_t code) {
  WriteLog(logFileName, "     (error %u: %s)", static_cast<unsigned>(code),
           platform::DescribeSystemError(code).c_str());
}

void WriteLog(const std::string& logFileName, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatStringV(format, arguments);
  va_end(arguments);
  WriteLogText(logFileName, text);
}

UINT RunGuarded(const char* actionName, UINT (*body)(MSIHANDLE), MSIHANDLE session) noexcept {
  // The reason is copied out of the exception, without allocating, before the exception goes.
  char reason[256] = "an exception of unknown type";
  try {
    return body(session);
  } catch (const std::exception& failure) {
    std::snprintf(reason, sizeof reason, "%s", failure.what());
  } catch (...) {
  }
  try {
    WriteLog("", " !=> %s failed: %s", actionName, reason);
  } catch (...) {
    // Memory is still short: the result alone must tell the installer.
  }
  return ERROR_INSTALL_FAILURE;
}
