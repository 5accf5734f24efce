#include "MsiCabinets.h"

#include "HostFiles.h"
#include "StoredNames.h"
#include "msi/MsiTables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The copy of one stream at a time, in a scratch file without a name: it goes when the tool closes it
// or dies, even by a signal. The decoder opens it again by its descriptor's path, with an offset of
// its own.
class CStreamCopy {
 public:
  CStreamCopy() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/cahost-msi-XXXXXX";
    descriptor_ = mkstemp(pattern.data());
    if (descriptor_ != -1) unlink(pattern.c_str());
  }
  ~CStreamCopy() {
    hostfiles::SetStandIn("", "");
    if (descriptor_ != -1) close(descriptor_);
  }
  CStreamCopy(const CStreamCopy&) = delete;
  CStreamCopy& operator=(const CStreamCopy&) = delete;

  bool Made() const { return descriptor_ != -1; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

  // Empties the copy and writes the stream into it; false with the reason in error.
  bool Fill(const std::string& package, const std::string& stream, std::string& error) const {
    if (ftruncate(descriptor_, 0) != 0 || lseek(descriptor_, 0, SEEK_SET) != 0) {
      error = "cannot reuse the temporary copy of the streams of " + package;
      return false;
    }
    return CopyMsiStream(package, stream, descriptor_, error);
  }

  unsigned long long Size() const {
    struct stat info {};
    return fstat(descriptor_, &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
  }

 private:
  int descriptor_ = -1;
};

int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "cahost %s: %s\n", command, storednames::Escape(message).c_str());
  return 1;
}

}  // namespace

bool IsCompoundFile(const std::string& path) {
  static const char SIGNATURE[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
  std::ifstream in(path, std::ios::binary);
  char start[sizeof SIGNATURE] = {};
  return in.read(start, sizeof start) && std::equal(start, start + sizeof start, SIGNATURE);
}

// One stream at a time is copied, so a large package needs temporary room for its largest cabinet only.
int ForEachMsiCabinet(const char* command, const std::string& package,
                      const std::function<void(const std::string&)>& say,
                      const std::function<int(const std::string& cabinet)>& run) {
  std::vector<std::string> streams;
  std::string error;
  if (!ReadMsiCabinetStreamNames(package, streams, error)) return Fail(command, error);
  if (streams.empty()) {
    return Fail(command, package + ": holds no cabinet stream; the cabinets its Media table names lie beside it");
  }
  const CStreamCopy copy;
  if (!copy.Made()) return Fail(command, "cannot make a temporary copy of the streams of " + package);
  int status = 0;
  for (const std::string& stream : streams) {
    if (!copy.Fill(package, stream, error)) {
      status = Fail(command, error);
      continue;
    }
    if (say) say(package + ": cabinet stream " + stream + " (" + std::to_string(copy.Size()) + " bytes)");
    const std::string cabinet = package + ":" + stream;
    hostfiles::SetStandIn(cabinet, copy.Path());
    status = std::max(status, run(cabinet));
    hostfiles::SetStandIn("", "");
  }
  return status;
}
