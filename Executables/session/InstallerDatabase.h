// Installer database and message helpers: handle ownership, views, typed record access, disk prompt.
#pragma once

#include "MsiApi.h"
#include "PrintfFormat.h"

#include <string>

// Owns one installer handle and closes it on every way out.
class HandleHolder {
 public:
  HandleHolder() = default;
  explicit HandleHolder(MSIHANDLE handle) : handle_(handle) {}
  ~HandleHolder() { Close(); }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;

  MSIHANDLE Get() const { return handle_; }
  MSIHANDLE* Receive() {
    Close();
    return &handle_;
  }  // for out-parameters
  operator MSIHANDLE() const { return handle_; }
  void Close();

 private:
  MSIHANDLE handle_ = 0;
};

bool OpenView(MSIHANDLE database, MSIHANDLE& view, const char* format, ...) MOX_PRINTF(3, 4);

// The rows of one query, read one at a time. The end of the rows is told apart from a run or a fetch
// that failed, so that a table read that broke off never passes for a complete one: such a failure
// is logged with the query and remembered. The view is closed and released on every way out.
class CViewRows {
 public:
  CViewRows() = default;
  ~CViewRows();
  CViewRows(const CViewRows&) = delete;
  CViewRows& operator=(const CViewRows&) = delete;

  // Opens the view; false when the query cannot be opened (each caller logs that its own way).
  bool Open(MSIHANDLE database, const std::string& query);
  // Runs the query (again) with the parameters, 0 for none.
  bool Execute(MSIHANDLE parameters = 0);
  // The next row into row; false at the end of the rows and on a failure.
  bool Fetch(HandleHolder& row);
  bool Failed() const { return failed_; }

 private:
  void Fail(const char* what, UINT error);

  HandleHolder view_;
  std::string query_;
  bool executed_ = false;
  bool failed_ = false;
};
std::string RecordGetString(MSIHANDLE record, UINT field);
int RecordGetInteger(MSIHANDLE record, UINT field);
bool RecordSetInteger(MSIHANDLE record, UINT field, int value);
bool RecordSetString(MSIHANDLE record, UINT field, const char* format, ...) MOX_PRINTF(3, 4);
// NotShown: the installer showed no box (a silent installation answers 0), so nobody can insert the disk.
enum class PromptAnswer { Ok, Cancelled, NotShown };
PromptAnswer PromptForDisk(MSIHANDLE session, const std::string& prompt, const std::string& label);

// Installer message kinds the actions send, as Windows numbers them (with the MB_* flags where used).
constexpr int DISK_PROMPT_MESSAGE = 0x03000001;  // INSTALLMESSAGE_USER | MB_OKCANCEL
constexpr int DISK_PROMPT_ERROR_NUMBER = 1302;
