// Runs custom actions of a deliverable on a simulated install session, as the installer's custom-action
// host does: the library is loaded by path, each export is called with the session handle, deferred
// actions get the property named after them as their CustomActionData. Used by `cahost run` and by the
// end-to-end tests.
#pragma once

#include "Simulator.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct ActionRunSettings {
  std::string packageDir;                    // folder of .idt files ("" for no tables)
  std::string scenarioFile;                  // "" for defaults
  std::string registryFile;                  // .reg file loaded first and saved after each action ("" for none)
  std::string workFolder;                    // where the scenario's "{work}/..." host folders lie ("" : its folder)
  std::vector<std::string> deferredActions;  // besides those of the scenario's [deferred] section
};

struct ActionOutcome {
  std::string action;
  bool deferred = false;
  bool exported = false;  // false: the library has no such export; nothing ran
  UINT result = 0;
  std::string logText;  // entries the action appended to the log files, "\r\n" read as "\n"
  size_t handlesLeftOpen = 0;
  size_t registryKeysLeftOpen = 0;
  std::string saveError;  // why the registry could not be saved, "" when it was
  bool Succeeded() const { return exported && result == ERROR_SUCCESS && saveError.empty(); }
};

class CActionRunner {
 public:
  CActionRunner() = default;
  CActionRunner(const CActionRunner&) = delete;
  CActionRunner& operator=(const CActionRunner&) = delete;
  ~CActionRunner();

  // Loads the registry file and opens the session; false with the reason in error.
  bool Open(const ActionRunSettings& settings, std::string& error);
  // Loads the deliverable: a path, or a name such as "moxCabinet" looked up as lib<name>.so in
  // libraryFolder, in place of the one loaded before, which is closed. Stays loaded, as in the
  // installer's host, until the runner goes or loads another; a load that fails keeps the one before.
  bool LoadLibrary(const std::string& nameOrPath, const std::string& libraryFolder, std::string& error);

  ActionOutcome Run(const std::string& action);
  bool IsDeferred(const std::string& action) const;
  MSIHANDLE Session() const { return session_; }
  // Host path of a log file in the simulated temporary folder.
  static std::string LogHostPath(const std::string& logName);

 private:
  struct CLibraryCloser {
    void operator()(void* library) const;
  };

  ActionRunSettings settings_;
  MSIHANDLE session_ = 0;
  // Closed after the session: the destructor's body closes the session before any member goes.
  std::unique_ptr<void, CLibraryCloser> library_;
};
