#include "ExtractionDriver.h"

#include "CabinetFormat.h"
#include "CodePage.h"
#include "Fdi.h"
#include "FileSystem.h"
#include "InstallerDatabase.h"
#include "PathSeparators.h"
#include "PathTests.h"
#include "RegistryKey.h"
#include "SessionContext.h"
#include "SystemError.h"
#include "TextFormat.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Read-only, sequential, untranslated.
constexpr int CABINET_OPEN_FLAGS = platform::OPEN_BINARY | platform::OPEN_SEQUENTIAL;
// Write-only, created, truncated, sequential, untranslated; readable and writable afterwards.
constexpr int TARGET_OPEN_FLAGS = platform::OPEN_BINARY | platform::OPEN_TRUNCATE | platform::OPEN_CREATE |
                                  platform::OPEN_SEQUENTIAL | platform::OPEN_WRITE_ONLY;
constexpr int TARGET_PERMISSIONS = platform::PERMIT_READ | platform::PERMIT_WRITE;
// Only these stored attributes reach the file: run-after-extraction and anything unknown are dropped.
constexpr uint32_t KEPT_ATTRIBUTES = platform::ATTRIBUTE_READONLY | platform::ATTRIBUTE_HIDDEN |
                                     platform::ATTRIBUTE_SYSTEM | platform::ATTRIBUTE_ARCHIVE;

constexpr uint32_t OVERWRITE_BLOCKING_ATTRIBUTES =
    platform::ATTRIBUTE_READONLY | platform::ATTRIBUTE_HIDDEN | platform::ATTRIBUTE_SYSTEM;

constexpr cab::FdiHandle NOTIFY_ABORT = -1;
constexpr cab::FdiHandle NOTIFY_SKIP = 0;
constexpr cab::FdiHandle NOTIFY_CONTINUE = 1;

// The decoder's cabinet folder buffer holds this many characters and the terminating zero.
constexpr size_t CABINET_FOLDER_LIMIT = 255;

struct DriverState {
  std::string targetFolder;  // ends in exactly one "\"
  ExtractProgressFunction progress = nullptr;
  CNextCabinetLocator* nextCabinetLocator = nullptr;
};
DriverState Driver;

struct ProgressState {
  MSIHANDLE install = 0;
  CRegistryKey* filesKey = nullptr;
};
ProgressState Progress;

int Report(int kind, const std::string& text) { return Driver.progress != nullptr ? Driver.progress(kind, text) : 0; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Walks characters: the second byte of a two-byte character can be 5C, a "\" as a byte.
std::vector<std::string> SplitStoredName(const std::string& name) {
  std::vector<std::string> parts(1);
  for (size_t at = 0; at < name.size(); ++at) {
    if (platform::IsLeadByte(name[at]) && at + 1 < name.size()) {
      parts.back() += name.substr(at, 2);
      ++at;
    } else if (IsSeparator(name[at])) {
      parts.emplace_back();
    } else {
      parts.back() += name[at];
    }
  }
  return parts;
}

// Windows drops trailing dots and spaces from a path element, so an element made only of them could
// name the folder itself or its parent in disguise.
bool IsOnlyDotsAndSpaces(const std::string& part) { return part.find_first_not_of(". ") == std::string::npos; }

// --- Decoder callbacks -----------------------------------------------------------------------------

void* AllocateMemory(uint32_t size) { return std::malloc(size); }

void FreeMemory(void* block) { std::free(block); }

cab::FdiHandle OpenFile(char* path, int flags, int permissions) {
  return platform::OpenFileHandle(path, flags, permissions);
}

uint32_t ReadFile(cab::FdiHandle handle, void* buffer, uint32_t count) {
  const int read = platform::ReadFileHandle(handle, buffer, count);
  return read > 0 ? static_cast<uint32_t>(read) : 0;
}

uint32_t WriteFile(cab::FdiHandle handle, void* buffer, uint32_t count) {
  const int written = platform::WriteFileHandle(handle, buffer, count);
  if (Report(REPORT_BYTES, std::to_string(count)) == PROGRESS_ANSWER_CANCEL) return static_cast<uint32_t>(-1);
  return static_cast<uint32_t>(written);
}

int CloseFile(cab::FdiHandle handle) { return platform::CloseFileHandle(handle); }

long SeekFile(cab::FdiHandle handle, long offset, int origin) {
  return platform::SeekFileHandle(handle, offset, origin);
}

// --- Notifications ---------------------------------------------------------------------------------

std::string PartialFileBlock(const cab::FDINOTIFICATION& note) {
  return FormatString(
      "fdintPARTIAL_FILE\n   name of continued file            = %s\n   name of cabinet where file starts = %s\n"
      "   name of disk where file starts    = %s\n",
      note.psz1, note.psz2, note.psz3);
}

std::string NextCabinetBlock(const cab::FDINOTIFICATION& note) {
  return FormatString(
      "fdintNEXT_CABINET\n   name of next cabinet where file continued = %s\n"
      "   name of next disk where file continued    = %s\n   cabinet path name                         = %s\n",
      note.psz1, note.psz2, note.psz3);
}

// A failure of one file goes to the installer and to the log.
void ReportFailure(const std::string& line) {
  Report(REPORT_GENERAL, line);
  WriteLog("", "   !=> %s", line.c_str());
}

// A name flagged as UTF-8 is turned into the code page that every path of the installer is in; without
// the flag the stored bytes are already in it. Writing the UTF-8 bytes as they are would create the
// file under a garbled name ("CafÃ©.txt") that nothing else of the package looks for.
bool GetTargetRelativePath(const cab::FDINOTIFICATION& note, std::string& relativePath, std::string* refusal) {
  if ((note.attribs & cab::ATTRIBUTE_NAME_IS_UTF) == 0)
    return GetContainedRelativePath(note.psz1, relativePath, refusal);
  std::string name;
  if (!platform::ConvertUtf8ToActiveCodePage(note.psz1, name)) {
    relativePath.clear();
    if (refusal != nullptr) {
      *refusal =
          "it is marked as UTF-8 but is not valid UTF-8, or holds characters that this system's code page "
          "cannot write";
    }
    return false;
  }
  return GetContainedRelativePath(name, relativePath, refusal);
}

cab::FdiHandle OpenTargetFile(const cab::FDINOTIFICATION& note) {
  std::string relativePath;
  std::string refusal;
  if (!GetTargetRelativePath(note, relativePath, &refusal)) {
    ReportFailure(RefusedNameReport(note.psz1, refusal));
    return NOTIFY_SKIP;
  }
  const std::string targetPath = Driver.targetFolder + relativePath;
  const std::string folder = ParentFolderOf(targetPath);
  std::string folderFailure;
  if (!FolderExists(folder)) {
    if (Report(REPORT_GENERAL, folder) == PROGRESS_ANSWER_CANCEL) return NOTIFY_SKIP;
    // Naming the folder tells a path too deep for Windows, one the user may not write, or a missing
    // drive from a file that cannot be written.
    if (!CreateFolderChain(folder, &folderFailure) && !FolderExists(folder)) {
      ReportFailure(FormatString("Unable to create folder '%s'", folder.c_str()) +
                    (folderFailure.empty() ? "" : ": " + folderFailure));
      return NOTIFY_ABORT;
    }
  }
  // Windows refuses to truncate a read-only file, and a hidden or system one as well.
  const uint32_t attributes = platform::GetPathAttributes(targetPath);
  if (attributes != platform::INVALID_ATTRIBUTES && (attributes & OVERWRITE_BLOCKING_ATTRIBUTES) != 0) {
    platform::SetPathAttributes(targetPath, platform::ATTRIBUTE_NORMAL);
  }
  if (Report(REPORT_FILE, targetPath) == PROGRESS_ANSWER_CANCEL) return NOTIFY_ABORT;
  // A target that cannot be created ends the copy: going on would report success for a missing file.
  const cab::FdiHandle handle = platform::OpenFileHandle(targetPath, TARGET_OPEN_FLAGS, TARGET_PERMISSIONS);
  if (handle == -1) {
    const uint32_t error = platform::LastSystemError();
    ReportFailure(FormatString("Unable to open '%s' for output", targetPath.c_str()));
    WriteSystemErrorLog("", error);
    return NOTIFY_ABORT;
  }
  return handle;
}

cab::FdiHandle FinishTargetFile(const cab::FDINOTIFICATION& note) {
  platform::CloseFileHandle(note.hf);
  std::string relativePath;
  GetTargetRelativePath(note, relativePath, nullptr);
  const std::string targetPath = Driver.targetFolder + relativePath;
  // Times are best effort: a file whose times cannot be set keeps the ones it has.
  platform::SetFileTimesFromDos(targetPath, note.date, note.time);
  const uint32_t attributes = note.attribs & KEPT_ATTRIBUTES;
  platform::SetPathAttributes(targetPath, attributes != 0 ? attributes : platform::ATTRIBUTE_NORMAL);
  return NOTIFY_CONTINUE;
}

// Only the locator can change anything between two attempts (the installer's callback only shows the
// report), so without one, or when it gives up, a failed attempt ends the copy instead of asking forever.
NextCabinetAnswer AskLocator(const cab::FDINOTIFICATION& note) {
  if (Driver.nextCabinetLocator == nullptr) return NextCabinetAnswer::GiveUp;
  std::string folder = note.psz3;
  const NextCabinetAnswer answer = Driver.nextCabinetLocator->LocateNextCabinet(note.psz1, folder);
  if (answer != NextCabinetAnswer::TryAgain) return answer;
  if (folder.size() > CABINET_FOLDER_LIMIT) return NextCabinetAnswer::GiveUp;
  std::copy(folder.c_str(), folder.c_str() + folder.size() + 1, note.psz3);
  return NextCabinetAnswer::TryAgain;
}

// The decoder asks again after every failed attempt to open the next cabinet.
cab::FdiHandle ContinueInNextCabinet(const cab::FDINOTIFICATION& note) {
  if (Report(REPORT_NEXT_CABINET, NextCabinetBlock(note)) == PROGRESS_ANSWER_CANCEL) return NOTIFY_ABORT;
  if (note.fdie == cab::FDIERROR_NONE) return NOTIFY_CONTINUE;
  switch (AskLocator(note)) {
    case NextCabinetAnswer::TryAgain:
      return NOTIFY_CONTINUE;
    case NextCabinetAnswer::Cancel:
      return NOTIFY_ABORT;
    case NextCabinetAnswer::GiveUp:
      break;
  }
  const std::string line = FormatString("Unable to continue in cabinet '%s%s': code %d [%s]", note.psz3, note.psz1,
                                        note.fdie, cab::FdiErrorText(note.fdie));
  Report(REPORT_GENERAL, line);
  WriteLog("", "%s", line.c_str());
  return NOTIFY_ABORT;
}

cab::FdiHandle NotifyExtraction(cab::FDINOTIFICATIONTYPE type, cab::FDINOTIFICATION* note) {
  switch (type) {
    case cab::fdintPARTIAL_FILE:
      return Report(REPORT_PARTIAL_FILE, PartialFileBlock(*note)) == PROGRESS_ANSWER_CANCEL ? NOTIFY_ABORT
                                                                                            : NOTIFY_CONTINUE;
    case cab::fdintCOPY_FILE:
      return OpenTargetFile(*note);
    case cab::fdintCLOSE_FILE_INFO:
      return FinishTargetFile(*note);
    case cab::fdintNEXT_CABINET:
      return ContinueInNextCabinet(*note);
    case cab::fdintCABINET_INFO:
    case cab::fdintENUMERATE:
      break;
  }
  return NOTIFY_SKIP;
}

// --- One cabinet ----------------------------------------------------------------------------------

// Owns a decoder context for one extraction.
class CDecoderContext {
 public:
  explicit CDecoderContext(cab::ERF& error)
      : context_(cab::FDICreate(AllocateMemory, FreeMemory, OpenFile, ReadFile, WriteFile, CloseFile, SeekFile,
                                cab::CPU_TYPE_80386, &error)) {}
  ~CDecoderContext() {
    if (context_ != nullptr) cab::FDIDestroy(context_);
  }
  CDecoderContext(const CDecoderContext&) = delete;
  CDecoderContext& operator=(const CDecoderContext&) = delete;

  cab::HFDI Get() const { return context_; }

 private:
  cab::HFDI context_;
};

bool ReadCabinetInfo(const CDecoderContext& context, const std::string& cabinetPath, cab::FDICABINETINFO& info) {
  const cab::FdiHandle handle = platform::OpenFileHandle(cabinetPath, CABINET_OPEN_FLAGS, 0);
  if (handle == -1) {
    Report(REPORT_GENERAL, FormatString("Unable to open '%s' for input", cabinetPath.c_str()));
    return false;
  }
  const bool isCabinet = cab::FDIIsCabinet(context.Get(), handle, &info) != 0;
  platform::CloseFileHandle(handle);
  if (!isCabinet) {
    Report(REPORT_GENERAL, FormatString("FDIIsCabinet() failed: '%s' is not a cabinet", cabinetPath.c_str()));
  }
  return isCabinet;
}

void ReportCabinetSummary(const std::string& cabinetPath, const cab::FDICABINETINFO& info) {
  Report(REPORT_GENERAL,
         FormatString("Cabinet '%s'\n   Length : %d   Folders : %d   Files : %d   RESERVE? : %s", cabinetPath.c_str(),
                      info.cbCabinet, info.cFolders, info.cFiles, info.fReserve == 1 ? "yes" : "no"));
}

// The folder the decoder opens the cabinet (and any next one) from, with its trailing "\"; a bare
// file name lies in the current folder.
std::string CabinetFolderOf(const std::string& cabinetPath) {
  return platform::FindCharacter(cabinetPath, '\\') == std::string::npos ? std::string() : ParentFolderOf(cabinetPath);
}

}  // namespace

// Which block of a damaged cabinet failed and why, for the person who has to replace it.
void ReportDecodeFailure(const CDecoderContext& context) {
  char where[160];
  if (!cab::FDIDescribeFailure(context.Get(), where, sizeof(where))) return;
  const std::string line = FormatString("%s in %s", cab::FdiErrorText(cab::FDIERROR_MDI_FAIL), where);
  Report(REPORT_GENERAL, line);
  WriteLog("", "%s", line.c_str());
}

int ExtractCabinet(const std::string& cabinetPath, const std::string& targetFolder, ExtractProgressFunction progress) {
  Driver.progress = progress;
  Driver.targetFolder = WithOneTrailingSeparator(targetFolder);

  cab::ERF error;
  const CDecoderContext context(error);
  if (context.Get() == nullptr) {
    Report(REPORT_GENERAL,
           FormatString("FDICreate() failed: code %d [%s]", error.erfOper, cab::FdiErrorText(error.erfOper)));
    return EXTRACT_NOT_STARTED;
  }
  cab::FDICABINETINFO info;
  if (!ReadCabinetInfo(context, cabinetPath, info)) return EXTRACT_NOT_STARTED;
  ReportCabinetSummary(cabinetPath, info);

  std::string name = LastPathComponent(cabinetPath);
  std::string folder = CabinetFolderOf(cabinetPath);
  if (cab::FDICopy(context.Get(), name.data(), folder.data(), 0, NotifyExtraction, nullptr, nullptr) == 0) {
    ReportDecodeFailure(context);
    const std::string line =
        FormatString("FDICopy() failed: code %d [%s]", error.erfOper, cab::FdiErrorText(error.erfOper));
    Report(REPORT_GENERAL, line);
    WriteLog("", "%s", line.c_str());
    return EXTRACT_COPY_FAILED;
  }
  return EXTRACT_COMPLETE;
}

bool CreateFolderChain(const std::string& folder, std::string* failure) {
  if (FolderExists(folder)) return true;
  const std::string parent = ParentFolderOf(folder);
  // A text without any "\" is its own parent: a missing drive cannot be created.
  if (parent == folder) {
    if (failure != nullptr) *failure = "there is no drive " + folder;
    return false;
  }
  if (!FolderExists(parent) && !CreateFolderChain(parent, failure)) return false;
  Report(REPORT_FOLDER, folder);
  if (platform::MakeFolder(folder)) return true;
  if (failure != nullptr) *failure = "the folder " + folder + " could not be created";
  return false;
}

bool GetContainedRelativePath(const std::string& storedName, std::string& relativePath, std::string* refusal) {
  relativePath.clear();
  const auto refuse = [refusal](const std::string& why) {
    if (refusal != nullptr) *refusal = why;
    return false;
  };
  if (storedName.empty() || IsSeparator(storedName.front())) return refuse("it is an absolute path");
  if (storedName.find(':') != std::string::npos) return refuse("its ':' would name a drive or a stream");
  std::vector<std::string> kept;
  for (const std::string& part : SplitStoredName(storedName)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return refuse("its '..' climbs above the target folder");
      kept.pop_back();
      continue;
    }
    if (IsOnlyDotsAndSpaces(part))
      return refuse("its part '" + part + "' is only dots and spaces, which Windows drops");
    // A device name would send the file's bytes to a device, or refuse the folder, instead of
    // writing a file.
    if (IsReservedDeviceName(part)) return refuse("its part '" + part + "' is a device name");
    kept.push_back(part);
  }
  if (kept.empty()) return refuse("it names the target folder itself, not a file in it");
  for (const std::string& part : kept) relativePath += (relativePath.empty() ? "" : "\\") + part;
  return true;
}

std::string RefusedNameReport(const std::string& storedName, const std::string& refusal) {
  return REFUSED_NAME_REPORT + ("'" + storedName + "': ") + refusal;
}

void SetNextCabinetLocator(CNextCabinetLocator* locator) { Driver.nextCabinetLocator = locator; }

void SetProgressInstallHandle(MSIHANDLE install) { Progress.install = install; }

void SetProgressFilesKey(CRegistryKey* filesKey) { Progress.filesKey = filesKey; }

namespace {

int SendFileActionData(const std::string& path) {
  const size_t separator = platform::FindLastCharacter(path, '\\');
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const std::string folder = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
  HandleHolder record(MsiCreateRecord(2));
  RecordSetString(record, 1, "%s", name.c_str());
  RecordSetString(record, 2, "%s", folder.c_str());
  return MsiProcessMessage(Progress.install, INSTALLMESSAGE_ACTIONDATA, record);
}

int SendProgressTicks(const std::string& count) {
  HandleHolder record(MsiCreateRecord(3));
  RecordSetInteger(record, 1, 2);
  RecordSetInteger(record, 2, std::atoi(count.c_str()));
  return MsiProcessMessage(Progress.install, INSTALLMESSAGE_PROGRESS, record);
}

int SendInfoText(const std::string& text) {
  HandleHolder record(MsiCreateRecord(1));
  RecordSetString(record, 0, "[1]");
  RecordSetString(record, 1, "%s", text.c_str());
  return MsiProcessMessage(Progress.install, INSTALLMESSAGE_INFO, record);
}

int SendProgressMessage(int kind, const std::string& text) {
  switch (kind) {
    case REPORT_FILE:
      return SendFileActionData(text);
    case REPORT_BYTES:
      return SendProgressTicks(text);
    default:
      return SendInfoText(text);
  }
}

}  // namespace

int ExtractProgressCallback(int kind, const std::string& text) {
  if (kind == REPORT_FILE && Progress.filesKey != nullptr) Progress.filesKey->SetString(text, "");
  if (Progress.install == 0) return 0;
  if (SendProgressMessage(kind, text) == IDCANCEL) {
    WriteLog("", " !=> Abort detected");
    return PROGRESS_ANSWER_CANCEL;
  }
  return 0;
}
