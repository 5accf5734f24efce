#include "ToolUpdate.h"

#include "FileSystem.h"
#include "PropertyHelpers.h"
#include "SessionContext.h"
#include "SystemError.h"

namespace {

struct CopyStep {
  const char* source;
  const char* target;
  bool replacesLibrary;
};

// Backups first, so that each backup holds the library as installed.
const CopyStep COPY_STEPS[] = {
    {"[INSTALLDIR]MoxvElec45enu.dll", "[KIVTOOLSFOLDER]KIV Resource Backup\\Tarrow Ductwise 2005\\MoxvElec45enu.dll",
     false},
    {"[TarrowShared]MoxvEnumMap45enu.dll", "[KIVTOOLSFOLDER]KIV Resource Backup\\Tarrow Shared\\MoxvEnumMap45enu.dll",
     false},
    {"[INSTALLDIR]MoxvElec45enu.dll.uk", "[INSTALLDIR]MoxvElec45enu.dll", true},
    {"[TarrowShared]MoxvEnumMap45enu.dll.uk", "[TarrowShared]MoxvEnumMap45enu.dll", true},
};

}  // namespace

UINT RunUpdateKIVTools(MSIHANDLE session) {
  BeginAction(session, "tqUpdateKIVTools");
  WriteLog("", "  => Backing up KIV files and overwriting with KIV Tools files.");
  WriteLog("", "  => KIVTOOLSFOLDER = %s", GetSessionProperty("KIVTOOLSFOLDER", 260, true).c_str());
  for (const CopyStep& step : COPY_STEPS) {
    const std::string source = FormatText("%s", step.source);
    const std::string target = FormatText("%s", step.target);
    // A copy that fails (a missing tool file or backup folder) leaves its target as it was; the
    // install goes on without a trace, as the product has always done. A tool file that is there
    // and still cannot replace its library (which a running product holds) is worth a line.
    if (platform::CopyFileOver(source, target)) continue;
    const uint32_t error = platform::LastSystemError();
    if (step.replacesLibrary && platform::CanOpenForReading(source)) {
      WriteLog("", "   !=> Could not replace %s with %s", target.c_str(), source.c_str());
      WriteSystemErrorLog("", error);
    }
  }
  return ERROR_SUCCESS;
}
