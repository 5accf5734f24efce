// Shared pieces of the deployment tests: a scratch drive D: on the simulated file system, backed by a
// fresh host folder, and a progress callback that records every report and answers as scripted.
#pragma once

#include "ScratchFolder.h"
#include "Simulator.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace deploytest {

// A scratch host folder mapped as the fixed drive D: (label "DATA"), with the simulated temporary
// folder at D:\temp\.
class CScratchDrive {
 public:
  CScratchDrive();
  CScratchDrive(const CScratchDrive&) = delete;
  CScratchDrive& operator=(const CScratchDrive&) = delete;

  // Maps D: and the temporary folder again (opening a session applies its scenario's drives).
  void Apply() const;
  const std::string& HostRoot() const { return hostRoot_; }
  // The host path of a path below D:\ given with "\" (for example "t\sub\f.txt").
  std::string HostPath(const std::string& relative) const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Every file and folder below the relative folder ("" for the whole drive), sorted, with "\" between
  // parts and a trailing "\" on folders. The temporary folder is left out.
  std::vector<std::string> Tree(const std::string& relative = "") const;
  // The log written so far ("wexInstall.log" in the temporary folder), with CR LF turned into LF.
  std::string Log() const;

 private:
  CScratchFolder scratch_{"deploy"};
  std::string hostRoot_;
};

struct Report {
  int kind;
  std::string text;
  bool operator==(const Report& other) const { return kind == other.kind && text == other.text; }
};

// Progress callback for ExtractCabinet: records every report, answers 0 unless scripted.
class CProgressRecorder {
 public:
  CProgressRecorder();  // becomes the recorder that Callback uses
  ~CProgressRecorder();
  CProgressRecorder(const CProgressRecorder&) = delete;
  CProgressRecorder& operator=(const CProgressRecorder&) = delete;

  static int Callback(int kind, const std::string& text);

  // Answer the occurrence-th (1-based) report of the kind with answer.
  void Answer(int kind, int occurrence, int answer) { answers_[{kind, occurrence}] = answer; }
  const std::vector<Report>& Reports() const { return reports_; }
  std::vector<std::string> TextsOf(int kind) const;
  unsigned long long SumOfByteReports() const;

 private:
  std::vector<Report> reports_;
  std::map<std::pair<int, int>, int> answers_;
  std::map<int, int> seen_;
};

// A simulated install session in deferred mode with the given CustomActionData. Remembers the live
// installer handles at its start, so a test can check that an action closed all it opened.
class CDeferredSession {
 public:
  explicit CDeferredSession(const std::string& customActionData);
  ~CDeferredSession();
  CDeferredSession(const CDeferredSession&) = delete;
  CDeferredSession& operator=(const CDeferredSession&) = delete;

  MSIHANDLE Get() const { return session_; }
  // The messages of one kind (an INSTALLMESSAGE_* value; the MB_* flags are ignored), in order.
  std::vector<sim::RecordedMessage> MessagesOf(int kind) const;
  size_t HandlesOpenedSinceStart() const;

 private:
  MSIHANDLE session_ = 0;
  size_t handlesAtStart_ = 0;
};

// Replaces the simulated registry with the .reg text (saved as registry.reg on the scratch drive).
void LoadRegistryText(const CScratchDrive& drive, const std::string& text);

// The text of a message field, "<null>" for a null or missing one.
std::string Field(const sim::RecordedMessage& message, size_t field);

}  // namespace deploytest

std::ostream& operator<<(std::ostream& out, const deploytest::Report& report);
