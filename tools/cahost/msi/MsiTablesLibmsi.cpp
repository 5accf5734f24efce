// .msi tables through Debian's libmsi (msitools), which reads the compound file and its string pool;
// its export writes the same .idt text that the installer's own database export does.
#include "MsiTables.h"

#include <fcntl.h>
#include <libmsi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <memory>
#include <string>
#include <vector>

namespace {

struct CObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectHolder = std::unique_ptr<T, CObjectUnref>;

// Owns the error a libmsi call may leave; Take() gives its text and frees it.
class CErrorHolder {
 public:
  CErrorHolder() = default;
  CErrorHolder(const CErrorHolder&) = delete;
  CErrorHolder& operator=(const CErrorHolder&) = delete;
  ~CErrorHolder() { g_clear_error(&error_); }
  GError** Receive() {
    g_clear_error(&error_);
    return &error_;
  }
  std::string Text(const std::string& otherwise) const { return error_ ? error_->message : otherwise; }

 private:
  GError* error_ = nullptr;
};

class CFileDescriptor {
 public:
  explicit CFileDescriptor(int descriptor) : descriptor_(descriptor) {}
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;
  ~CFileDescriptor() { Close(); }
  int Get() const { return descriptor_; }
  bool Close() {
    const bool closed = descriptor_ < 0 || close(descriptor_) == 0;
    descriptor_ = -1;
    return closed;
  }

 private:
  int descriptor_;
};

// Fetches every row of query into rows (its first column as text, the record kept for the rest).
bool FetchRows(LibmsiDatabase* database, const char* sql, std::vector<ObjectHolder<LibmsiRecord>>& rows,
               std::string& error) {
  CErrorHolder failure;
  ObjectHolder<LibmsiQuery> query(libmsi_query_new(database, sql, failure.Receive()));
  if (!query || !libmsi_query_execute(query.get(), nullptr, failure.Receive())) {
    error = failure.Text("unknown error");
    return false;
  }
  // The end of the rows and a failure both come as no record; only a failure leaves an error.
  while (true) {
    ObjectHolder<LibmsiRecord> record(libmsi_query_fetch(query.get(), failure.Receive()));
    if (!record) break;
    rows.push_back(std::move(record));
  }
  const std::string text = failure.Text("");
  if (!text.empty() && text.find("no more") == std::string::npos) {
    error = text;
    return false;
  }
  return true;
}

std::string FieldText(LibmsiRecord* record, guint field) {
  gchar* text = libmsi_record_get_string(record, field);
  const std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

bool ReadTableNames(LibmsiDatabase* database, std::vector<std::string>& names, std::string& error) {
  std::vector<ObjectHolder<LibmsiRecord>> rows;
  if (!FetchRows(database, "SELECT `Name` FROM `_Tables`", rows, error)) {
    error = "cannot list its tables: " + error;
    return false;
  }
  for (const auto& row : rows) names.push_back(FieldText(row.get(), 1));
  return true;
}

LibmsiDatabase* OpenPackage(const std::string& path, const std::string& shownName, std::string& error) {
  CErrorHolder failure;
  LibmsiDatabase* database = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, failure.Receive());
  if (database == nullptr)
    error = shownName + ": not a Windows Installer package (" + failure.Text("cannot open it") + ")";
  return database;
}

// Exports the package at path into the working folder; errors name it as shownName.
bool ExportHere(const std::string& path, const std::string& shownName, std::string& error) {
  ObjectHolder<LibmsiDatabase> database(OpenPackage(path, shownName, error));
  if (!database) return false;
  std::vector<std::string> tables;
  if (!ReadTableNames(database.get(), tables, error)) {
    error = shownName + ": " + error;
    return false;
  }
  CErrorHolder failure;
  for (const std::string& table : tables) {
    const std::string fileName = table + ".idt";
    CFileDescriptor file(open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.Get() < 0) {
      error = "cannot write " + fileName;
      return false;
    }
    if (!libmsi_database_export(database.get(), table.c_str(), file.Get(), failure.Receive())) {
      error = shownName + ": cannot export table " + table + " (" + failure.Text("unknown error") + ")";
      return false;
    }
    if (!file.Close()) {
      error = "cannot write " + fileName;
      return false;
    }
  }
  return true;
}

// The names of the streams that the Media table's Cabinet column points to ("#NAME"), in disk order.
bool ReadCabinetStreamNames(LibmsiDatabase* database, std::vector<std::string>& names, std::string& error) {
  std::vector<ObjectHolder<LibmsiRecord>> tables;
  if (!FetchRows(database, "SELECT `Name` FROM `_Tables` WHERE `Name` = 'Media'", tables, error)) return false;
  std::vector<ObjectHolder<LibmsiRecord>> media;
  if (tables.empty()) return true;
  if (!FetchRows(database, "SELECT `Cabinet` FROM `Media` ORDER BY `DiskId`", media, error)) return false;
  for (const auto& row : media) {
    const std::string cabinet = FieldText(row.get(), 1);
    if (cabinet.size() > 1 && cabinet[0] == '#') names.push_back(cabinet.substr(1));
  }
  return true;
}

bool CopyStream(GInputStream* stream, int file, std::string& error) {
  CErrorHolder failure;
  char buffer[65536];
  gssize count = 0;
  while ((count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, failure.Receive())) > 0) {
    for (gssize done = 0; done < count;) {
      const ssize_t put = write(file, buffer + done, static_cast<size_t>(count - done));
      if (put <= 0) {
        error = std::string("cannot copy it: ") + std::strerror(put < 0 ? errno : ENOSPC);
        return false;
      }
      done += put;
    }
  }
  if (count == 0) return true;
  error = "cannot read it (" + failure.Text("unknown error") + ")";
  return false;
}

// libmsi reports a package it cannot read on stderr as well as in its error; the tool says it once.
void IgnoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
GLogWriterOutput IgnoreLogRecord(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

// While it lives, libmsi's warnings go unsaid: each failure is reported once, in the tool's own words.
class CQuietLibmsi {
 public:
  CQuietLibmsi() : previous_(g_log_set_default_handler(IgnoreLog, nullptr)) {}
  ~CQuietLibmsi() { g_log_set_default_handler(previous_, nullptr); }
  CQuietLibmsi(const CQuietLibmsi&) = delete;
  CQuietLibmsi& operator=(const CQuietLibmsi&) = delete;

 private:
  GLogFunc previous_;
};

// The child's error text comes through the pipe, its verdict as its exit status.
bool ReadChildVerdict(pid_t child, int errorPipe, std::string& error) {
  char buffer[512];
  ssize_t count = 0;
  std::string text;
  while ((count = read(errorPipe, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(count));
  close(errorPipe);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = text.empty() ? "reading the package failed" : text;
    return false;
  }
  return true;
}

}  // namespace

// libmsi writes the streams of a table (the DLLs of Binary) into a folder named after the table below
// the process's working folder, so the export runs in a child process that works in the target
// folder: the tool's own working folder stays as it was.
bool ExportMsiTables(const std::string& msiPath, const std::string& folder, std::string& error) {
  std::error_code failure;
  const std::string absolutePath = std::filesystem::absolute(msiPath, failure).string();
  int errorPipe[2];
  if (failure || pipe(errorPipe) != 0) {
    error = "cannot read " + msiPath;
    return false;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(errorPipe[0]);
    close(errorPipe[1]);
    error = "cannot start reading " + msiPath;
    return false;
  }
  if (child == 0) {
    close(errorPipe[0]);
    g_log_set_default_handler(IgnoreLog, nullptr);
    g_log_set_writer_func(IgnoreLogRecord, nullptr, nullptr);
    std::string childError;
    bool exported = chdir(folder.c_str()) == 0;
    if (!exported) childError = "cannot work in " + folder;
    exported = exported && ExportHere(absolutePath, msiPath, childError);
    if (!exported && write(errorPipe[1], childError.data(), childError.size()) < 0) childError.clear();
    _exit(exported ? 0 : 1);
  }
  close(errorPipe[1]);
  return ReadChildVerdict(child, errorPipe[0], error);
}

bool ReadMsiCabinetStreamNames(const std::string& msiPath, std::vector<std::string>& streams, std::string& error) {
  const CQuietLibmsi quiet;
  ObjectHolder<LibmsiDatabase> database(OpenPackage(msiPath, msiPath, error));
  if (!database) return false;
  if (ReadCabinetStreamNames(database.get(), streams, error)) return true;
  error = msiPath + ": cannot read its Media table (" + error + ")";
  return false;
}

bool CopyMsiStream(const std::string& msiPath, const std::string& stream, int file, std::string& error) {
  const CQuietLibmsi quiet;
  ObjectHolder<LibmsiDatabase> database(OpenPackage(msiPath, msiPath, error));
  if (!database) return false;
  std::vector<ObjectHolder<LibmsiRecord>> rows;
  if (!FetchRows(database.get(), "SELECT `Name`, `Data` FROM `_Streams`", rows, error)) {
    error = msiPath + ": cannot list its streams (" + error + ")";
    return false;
  }
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&stream](const auto& candidate) { return FieldText(candidate.get(), 1) == stream; });
  if (row == rows.end()) {
    error = msiPath + ": its Media table names the cabinet stream " + stream + ", which the package does not hold";
    return false;
  }
  ObjectHolder<GInputStream> data(libmsi_record_get_stream(row->get(), 2));
  if (data && CopyStream(data.get(), file, error)) return true;
  error = msiPath + ": stream " + stream + ": " + (data ? error : "cannot open it");
  return false;
}
