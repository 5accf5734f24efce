// The extraction driver: unpacks every file of one cabinet into one target folder through the cabinet
// decoder, and reports what it does through a progress callback. The installer's progress callback,
// which turns those reports into installer messages and "Files" records, lives here as well.
#pragma once

#include "MsiApi.h"

#include <string>

class CRegistryKey;

// Kinds of report the progress callback receives; the text that comes with each is given beside it.
enum ExtractReportKind : int {
  REPORT_GENERAL = 0,       // a summary or error line, or the folder of a file when it must be created
  REPORT_PARTIAL_FILE = 1,  // the block describing a file continued from an earlier cabinet, passed over
  REPORT_FILE = 2,          // full path of the file about to be written
  REPORT_NEXT_CABINET = 4,  // the block describing the cabinet the data continue in
  REPORT_FOLDER = 0x25001,  // path of the folder about to be created
  REPORT_BYTES = 0x25002,   // count of bytes handed to the target file, in decimal
};

// The progress callback's answer that asks to stop (the installer's IDCANCEL).
// (Not PROGRESS_CANCEL: Windows headers define that name as a macro.)
constexpr int PROGRESS_ANSWER_CANCEL = 2;

enum ExtractResult : int {
  EXTRACT_NOT_STARTED = 0,   // no decoder context, the cabinet could not be opened, or it is no cabinet
  EXTRACT_COMPLETE = 1,      // every file of the cabinet was handled
  EXTRACT_COPY_FAILED = 11,  // the copy failed or was cancelled; files completed before it stay
};

using ExtractProgressFunction = int (*)(int kind, const std::string& text);

// The start of the general report that names a stored file refused because it would land outside the
// target folder; the stored name follows in quotes.
inline constexpr const char* REFUSED_NAME_REPORT = "Refused stored name ";

// Extracts the cabinet file at cabinetPath into targetFolder (with or without trailing "\"). The
// callback and the folder stay set for the process until the next call.
int ExtractCabinet(const std::string& cabinetPath, const std::string& targetFolder, ExtractProgressFunction progress);

enum class NextCabinetAnswer {
  GiveUp,    // the copy ends with the "Unable to continue in cabinet" report
  TryAgain,  // the decoder opens the next cabinet again, from the folder the locator left
  Cancel,    // the copy ends as a cancelled one, without that report
};

// Asked when a cabinet continues in a next one that could not be opened, for example to bring the disk
// that holds it. Without a locator the first failed attempt ends the copy.
class CNextCabinetLocator {
 public:
  virtual ~CNextCabinetLocator() = default;
  // cabinetName: the next cabinet as the current one names it. cabinetFolder: the folder the attempt
  // looked in (ending in "\"); on TryAgain it holds the folder to look in next, at most 255 characters
  // (a longer one gives up).
  virtual NextCabinetAnswer LocateNextCabinet(const std::string& cabinetName, std::string& cabinetFolder) = 0;
};
// The locator asked during the following extractions; nullptr for none. The caller keeps it alive while
// it is set.
void SetNextCabinetLocator(CNextCabinetLocator* locator);

// Creates the folder and its missing parents, outermost first, reporting each just before its creation.
// On failure, failure (when given) receives which drive or folder could not be had.
bool CreateFolderChain(const std::string& folder, std::string* failure = nullptr);

// The path below the target folder that a stored name denotes, with "\" between its parts; false when
// the name is absolute, carries a drive or share, climbs out of the folder through ".." parts, names a
// device, or names no file at all, and then refusal (when given) receives which of these it is, as the
// end of a sentence about the name. Either slash separates parts.
bool GetContainedRelativePath(const std::string& storedName, std::string& relativePath, std::string* refusal = nullptr);
// The general report of a refused stored name: REFUSED_NAME_REPORT, the name in quotes, and why.
std::string RefusedNameReport(const std::string& storedName, const std::string& refusal);

// The installer's progress callback: action data for each file, a "Files" value for each file while a
// key is set, progress ticks for written bytes, info messages for everything else.
int ExtractProgressCallback(int kind, const std::string& text);
// The install handle the progress callback sends its messages to; 0 sends none.
void SetProgressInstallHandle(MSIHANDLE install);
// The "Files" key that receives one value per extracted file; nullptr records nothing. The caller
// keeps the key open while it is set.
void SetProgressFilesKey(CRegistryKey* filesKey);
