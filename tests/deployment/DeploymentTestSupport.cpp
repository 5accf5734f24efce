#include "DeploymentTestSupport.h"

#include "HostFileBytes.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace deploytest {

namespace {

CProgressRecorder* ActiveRecorder = nullptr;

std::string ToHostRelative(std::string relative) {
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

}  // namespace

CScratchDrive::CScratchDrive() : hostRoot_(scratch_.Root()) {
  sim::ResetFileSystem();
  fs::create_directories(hostRoot_ + "/temp");
  Apply();
}

void CScratchDrive::Apply() const {
  sim::MapDrive("D:", hostRoot_, platform::DriveKind::Fixed, "DATA");
  sim::SetTempFolder("D:\\temp\\");
}

std::string CScratchDrive::HostPath(const std::string& relative) const {
  return hostRoot_ + "/" + ToHostRelative(relative);
}

void CScratchDrive::WriteFile(const std::string& relative, const std::string& bytes) const {
  cabtest::WriteHostFile(HostPath(relative), bytes);
}

std::string CScratchDrive::ReadFile(const std::string& relative) const {
  return cabtest::ReadHostFile(HostPath(relative));
}

bool CScratchDrive::Exists(const std::string& relative) const {
  std::error_code ignored;
  return fs::exists(HostPath(relative), ignored);
}

std::vector<std::string> CScratchDrive::Tree(const std::string& relative) const {
  std::vector<std::string> entries;
  const fs::path base = relative.empty() ? fs::path(hostRoot_) : fs::path(HostPath(relative));
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(base, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string name = fs::relative(it->path(), base).generic_string();
    if (relative.empty() && (name == "temp" || name.rfind("temp/", 0) == 0)) continue;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (it->is_directory()) name += "\\";
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string CScratchDrive::Log() const {
  std::string log = ReadFile("temp\\wexInstall.log");
  std::string text;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    text += log[i];
  }
  return text;
}

CProgressRecorder::CProgressRecorder() { ActiveRecorder = this; }

CProgressRecorder::~CProgressRecorder() { ActiveRecorder = nullptr; }

int CProgressRecorder::Callback(int kind, const std::string& text) {
  if (ActiveRecorder == nullptr) return 0;
  ActiveRecorder->reports_.push_back({kind, text});
  const int occurrence = ++ActiveRecorder->seen_[kind];
  const auto answer = ActiveRecorder->answers_.find({kind, occurrence});
  return answer == ActiveRecorder->answers_.end() ? 0 : answer->second;
}

std::vector<std::string> CProgressRecorder::TextsOf(int kind) const {
  std::vector<std::string> texts;
  for (const Report& report : reports_) {
    if (report.kind == kind) texts.push_back(report.text);
  }
  return texts;
}

unsigned long long CProgressRecorder::SumOfByteReports() const {
  unsigned long long sum = 0;
  for (const std::string& text : TextsOf(0x25002)) sum += std::stoull(text);
  return sum;
}

CDeferredSession::CDeferredSession(const std::string& customActionData) {
  handlesAtStart_ = sim::LiveHandleCount();
  sim::LoadError error;
  session_ = sim::OpenSession("", "", error);
  if (session_ == 0) ADD_FAILURE() << error.Describe();
  sim::EnterDeferredMode(session_, customActionData);
}

CDeferredSession::~CDeferredSession() { sim::CloseSession(session_); }

std::vector<sim::RecordedMessage> CDeferredSession::MessagesOf(int kind) const {
  std::vector<sim::RecordedMessage> messages;
  for (const sim::RecordedMessage& message : sim::Transcript(session_)) {
    if ((static_cast<unsigned>(message.type) & 0xFF000000u) == static_cast<unsigned>(kind)) messages.push_back(message);
  }
  return messages;
}

size_t CDeferredSession::HandlesOpenedSinceStart() const { return sim::LiveHandleCount() - handlesAtStart_; }

void LoadRegistryText(const CScratchDrive& drive, const std::string& text) {
  drive.WriteFile("temp\\registry.reg", text);
  sim::LoadError error;
  if (!sim::LoadRegistryFile(drive.HostPath("temp\\registry.reg"), error)) ADD_FAILURE() << error.Describe();
}

std::string Field(const sim::RecordedMessage& message, size_t field) {
  if (field >= message.fields.size() || !message.fields[field]) return "<null>";
  return *message.fields[field];
}

}  // namespace deploytest

std::ostream& operator<<(std::ostream& out, const deploytest::Report& report) {
  return out << "{" << report.kind << ", \"" << report.text << "\"}";
}
