// Control side of the simulated Windows (libwinsim): what the host tool and the tests use to build an
// install session, prepare the registry and the drives, play scripted answers and read back what the
// actions did. The custom actions never include this header; they see only MsiApi.h, Registry.h and
// FileSystem.h.
#pragma once

#include "FileSystem.h"
#include "PlatformMsi.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Exported from libwinsim for the host tool and the tests, whatever the build's default visibility.
namespace sim __attribute__((visibility("default"))) {

  // A failure to load a hand-written input, naming the file and the line (0 when no line applies).
  struct LoadError {
    std::string file;
    int line = 0;
    std::string message;
    std::string Describe() const;  // "file:line: message"
  };

  // One message the actions sent through MsiProcessMessage, with the answer they got.
  struct RecordedMessage {
    int type = 0;                                    // the INSTALLMESSAGE kind OR-ed with the MB_* flags, as sent
    std::vector<std::optional<std::string>> fields;  // fields 0..n as text; nullopt for a null field
    int answer = 0;
  };

  // --- Sessions ---------------------------------------------------------------------------------

  // An install session on the package in packageDir (a folder of .idt files; "" for no tables) played
  // by the scenario file (""  for defaults). Applies the scenario's drives, media and temporary folder
  // to the simulated file system. Returns 0 and fills error on bad input.
  MSIHANDLE OpenSession(const std::string& packageDir, const std::string& scenarioFile, LoadError& error);
  // As above; host folders that the scenario writes as "{work}/..." lie below workFolder (the scenario's
  // own folder when workFolder is ""), so a scenario kept with the sources can place its drives elsewhere.
  MSIHANDLE OpenSession(const std::string& packageDir, const std::string& scenarioFile, const std::string& workFolder,
                        LoadError& error);
  // Closes a session handle opened by OpenSession.
  void CloseSession(MSIHANDLE session);

  std::string GetProperty(MSIHANDLE session, const std::string& name);
  void SetProperty(MSIHANDLE session, const std::string& name, const std::string& value);
  void SetFeatureState(MSIHANDLE session, const std::string& feature, INSTALLSTATE installed, INSTALLSTATE action);
  // Makes the session a deferred one: CustomActionData holds data, other properties are hidden as the
  // installer hides them from deferred actions.
  void EnterDeferredMode(MSIHANDLE session, const std::string& customActionData);
  void LeaveDeferredMode(MSIHANDLE session);

  // Answer for the n-th (1-based) message of a kind (INSTALLMESSAGE_* value, flags ignored); 0 = every one.
  void ScriptAnswer(MSIHANDLE session, int kind, int occurrence, int answer);
  // The answer that is no answer: the installer's host process is killed (SIGKILL) when the message
  // arrives, before the action sees a result, as when a user ends it or the machine loses power.
  constexpr int ANSWER_KILL_PROCESS = -9;
  const std::vector<RecordedMessage>& Transcript(MSIHANDLE session);
  // Lines of a scenario section that the installer itself does not read (for example the dialog's
  // scripted events), in file order; nullptr when the scenario has no such section.
  const std::vector<std::string>* ScenarioSection(MSIHANDLE session, const std::string& name);
  // MsiViewFetch fails (ERROR_FUNCTION_FAILED) at the row-th row (from 1) of every view whose first
  // table is the named one, as when the database cannot be read; "" or row 0: fetches never fail.
  void ScriptFetchFailure(const std::string& table, unsigned row);
  // Installer handles (databases, views, records) open right now, sessions not counted.
  size_t LiveHandleCount();
  // The actions run through MsiDoAction, in order.
  std::vector<std::string> ActionsRun(MSIHANDLE session);
  // The actions the scenario's [deferred] section names, which a runner calls as deferred actions.
  std::vector<std::string> DeferredActions(MSIHANDLE session);

  // --- Registry ---------------------------------------------------------------------------------

  // Replaces the whole simulated registry with the .reg file's content ("" or a missing file: empty).
  bool LoadRegistryFile(const std::string& path, LoadError& error);
  // Saves atomically to the file given to LoadRegistryFile (nothing when none was given or nothing changed).
  bool SaveRegistry(LoadError & error);
  std::string ExportRegistry();  // the whole registry in .reg text form
  size_t OpenRegistryKeyCount();

  // Who runs the actions. A standard user may read HKLM but neither create nor write keys there
  // (access denied), as the default security of HKLM\Software grants; Administrator is the default.
  enum class UserRights { Administrator, Standard };
  void SetUserRights(UserRights rights);
  // The bitness of the custom-action DLLs on 64-bit Windows. X86 DLLs run under WoW64, where a path
  // from HKLM that starts with Software leads below HKLM\Software\WOW6432Node unless the 64-bit view
  // is asked for; X64 (the default) sees it only through the 32-bit view.
  enum class Bitness { X64, X86 };
  void SetProcessBitness(Bitness bitness);

  // --- Text ---------------------------------------------------------------------------------------

  // The active (ANSI) code page, 1252 unless set: 932, 936, 949 and 950 have two-byte characters.
  void SetActiveCodePage(unsigned codePage);
  // Whether the active code page has two-byte characters.
  bool IsDoubleByteCodePage();

  // --- File system ------------------------------------------------------------------------------

  // Maps a drive letter ("C:") or share ("\\server\share") onto a host folder.
  void MapDrive(const std::string& root, const std::string& hostFolder, platform::DriveKind kind,
                const std::string& label);
  // A removable or CD-ROM drive with a sequence of disks: host folders with their labels. The first is
  // in the drive; each disk prompt answered OK moves to the next one.
  void SetMedia(const std::string& root, const std::vector<std::pair<std::string, std::string>>& disks);
  // Every drive with media moves to its next disk (a disk prompt was answered OK).
  void AdvanceMedia();
  void SetTempFolder(const std::string& windowsPath);  // as GetTempPathA reports it ("" for none)
  // Another process holds the file open, letting others only read it (a loaded library, a drawing open
  // in the product): writing, truncating, replacing and deleting it fail with a sharing violation.
  void HoldFile(const std::string& windowsPath);
  // The machine's current time, which decides the daylight-saving bias of local file times (the time
  // zone is the host's, TZ); 0 follows the host's clock.
  void SetClock(time_t now);
  // The host path a Windows path maps to ("" when the path is on no mapped drive).
  std::string HostPathOf(const std::string& windowsPath);
  // The Windows path of a host path on drive Z:, the host's root unless mapped otherwise.
  std::string WindowsPathOf(const std::string& hostPath);
  void ResetFileSystem();

}  // namespace )
