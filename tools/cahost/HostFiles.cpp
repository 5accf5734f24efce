#include "HostFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace hostfiles {
namespace {

constexpr int CRT_ACCESS_MASK = 0x0003;
constexpr int CRT_WRITE_ONLY = 0x0001;
constexpr int CRT_READ_WRITE = 0x0002;
constexpr int CRT_CREATE = 0x0100;
constexpr int CRT_TRUNCATE = 0x0200;
constexpr int CRT_EXCLUSIVE = 0x0400;

int PosixFlags(int crtFlags) {
  int flags = O_RDONLY;
  if ((crtFlags & CRT_ACCESS_MASK) == CRT_WRITE_ONLY) flags = O_WRONLY;
  if ((crtFlags & CRT_ACCESS_MASK) == CRT_READ_WRITE) flags = O_RDWR;
  if (crtFlags & CRT_CREATE) flags |= O_CREAT;
  if (crtFlags & CRT_TRUNCATE) flags |= O_TRUNC;
  if (crtFlags & CRT_EXCLUSIVE) flags |= O_EXCL;
  return flags | O_CLOEXEC;
}

// A scratch file that disappears with its handle, for a method that asks for "*".
cab::FdiHandle OpenScratchFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/cahost-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd != -1) unlink(pattern.c_str());
  return fd;
}

// The embedded cabinet that opens of one path see, and the start of the view of each handle opened so.
struct CEmbeddedView {
  std::string path;
  uint64_t offset = 0;
  std::map<cab::FdiHandle, off_t> starts;
};

CEmbeddedView& View() {
  static CEmbeddedView view;
  return view;
}

// The name that stands for a file of another name, and that file.
struct CStandIn {
  std::string path;
  std::string file;
};

CStandIn& StandIn() {
  static CStandIn standIn;
  return standIn;
}

off_t ViewStart(cab::FdiHandle handle) {
  const auto found = View().starts.find(handle);
  return found == View().starts.end() ? 0 : found->second;
}

void* Alloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }
void Free(void* block) { std::free(block); }

cab::FdiHandle Open(char* name, int crtFlags, int mode) {
  if (std::strcmp(name, "*") == 0) return OpenScratchFile();
  const int flags = PosixFlags(crtFlags);
  if (!StandIn().path.empty() && StandIn().path == name) return open(StandIn().file.c_str(), flags);
  int fd = open(name, flags, static_cast<mode_t>(mode & 0777));
  if (fd == -1 && (flags & O_CREAT) == 0) fd = open(ResolveCase(name).c_str(), flags);
  CEmbeddedView& view = View();
  if (fd != -1 && !view.path.empty() && view.path == name) {
    const auto start = static_cast<off_t>(view.offset);
    if (lseek(fd, start, SEEK_SET) != start) {
      close(fd);
      return -1;
    }
    view.starts[fd] = start;
  }
  return fd;
}

uint32_t Read(cab::FdiHandle handle, void* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = read(static_cast<int>(handle), static_cast<char*>(buffer) + done, count - done);
    if (got < 0) return 0;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t Write(cab::FdiHandle handle, void* buffer, uint32_t count) {
  if (handle == SINK_HANDLE) {
    CSink& sink = Sink();
    if (sink.hash) sink.sha.Update(buffer, count);
    sink.bytes += count;
    return count;
  }
  COutputWatch& watch = OutputWatch();
  uint32_t done = 0;
  while (done < count) {
    const ssize_t put = write(static_cast<int>(handle), static_cast<const char*>(buffer) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      watch.lastError = put < 0 ? errno : ENOSPC;
      return done;
    }
    done += static_cast<uint32_t>(put);
  }
  if (watch.written != nullptr) watch.written(done);
  return done;
}

int Close(cab::FdiHandle handle) {
  if (handle == SINK_HANDLE) return 0;
  View().starts.erase(handle);
  return close(static_cast<int>(handle));
}

long Seek(cab::FdiHandle handle, long offset, int origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t start = ViewStart(handle);
  const off_t position = lseek(static_cast<int>(handle), whence == SEEK_SET ? start + offset : offset, whence);
  return position == -1 ? -1 : static_cast<long>(position - start);
}

}  // namespace

CSink& Sink() {
  static CSink sink;
  return sink;
}

COutputWatch& OutputWatch() {
  static COutputWatch watch;
  return watch;
}

std::string ResolveCase(const std::string& path) {
  if (!StandIn().path.empty() && StandIn().path == path) return StandIn().file;
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return path;
  std::string found = path;
  while (const dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = (slash == std::string::npos ? std::string() : folder) + entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::vector<CEmbeddedCabinet> FindEmbeddedCabinets(const std::string& path) {
  std::vector<CEmbeddedCabinet> found;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u16 = [&bytes](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const auto u32 = [&u16](size_t at) { return u16(at) | u16(at + 2) << 16; };
  constexpr size_t HEADER_SIZE = 36;
  for (size_t at = bytes.find("MSCF"); at != std::string::npos && at + HEADER_SIZE <= bytes.size();
       at = bytes.find("MSCF", at + 1)) {
    const uint32_t size = u32(at + 8);
    const bool isHeader = u32(at + 4) == 0 && u16(at + 24) == 0x0103 && size >= HEADER_SIZE &&
                          size <= bytes.size() - at && u32(at + 16) < size && u16(at + 28) != 0;
    if (!isHeader) continue;
    found.push_back({at, size});
    at += size - 1;
  }
  return found;
}

void SetEmbeddedView(const std::string& path, uint64_t offset) {
  View().path = path;
  View().offset = offset;
}

void SetStandIn(const std::string& path, const std::string& file) {
  StandIn().path = path;
  StandIn().file = file;
}

cab::HFDI CreateDecoder(cab::ERF* erf) {
  return cab::FDICreate(Alloc, Free, Open, Read, Write, Close, Seek, cab::CPU_TYPE_80386, erf);
}

}  // namespace hostfiles
