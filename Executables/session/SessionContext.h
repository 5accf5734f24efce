// The custom-action context: the process-wide current session and the shared trace log.
#pragma once

#include "MsiApi.h"
#include "PrintfFormat.h"

#include <cstdint>
#include <string>

// The session of the action that attached last; never closed by us (the installer owns it).
struct SessionSlot {
  MSIHANDLE session = 0;
  bool attached = false;
};
extern SessionSlot CurrentSession;

extern const std::string DefaultLogFileName;  // "wexInstall.log"

// Attaches the session and writes the action's header: underscores as long as the name (80 at most),
// a line break, the name.
void BeginAction(MSIHANDLE session, const std::string& name);
void AttachSession(MSIHANDLE session);
bool HasSession();

// Appends one entry (the formatted text and a line break, stored as CR LF) to the log file named
// logFileName in the log folder, or to DefaultLogFileName when the name is empty.
void WriteLog(const std::string& logFileName, const char* format, ...) MOX_PRINTF(2, 3);
// Appends the text verbatim, never treating it as a format.
void WriteLogText(const std::string& logFileName, const std::string& text);
// Appends why a platform call failed, on the line after the caller's own, in one form for every
// cause: "     (error 5: Access is denied.)". The code must be read before the caller's line is
// written, since writing the log may change the thread's last error.
void WriteSystemErrorLog(const std::string& logFileName, uint32_t code);

// Runs an export's body. An exception escaping into the installer's host process would end it, so
// one is caught here, logged with the action's name and what failed, and the install fails (1603).
UINT RunGuarded(const char* actionName, UINT (*body)(MSIHANDLE), MSIHANDLE session) noexcept;

// The temporary folder, ending in "\" (the deliverable's variant of the rule; see SessionFlavor.h).
std::string GetLogFolder();
