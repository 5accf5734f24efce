// Puts a "disk" into a CD drive of a running Wine: asks Wine's mount manager to define the drive letter
// as a CD drive at a host folder. Re-pointing the dosdevices link alone is not enough, because the mount
// manager keeps the volume label it read from the folder's .windows-label when the drive was defined.
//
// usage (under wine): wine-insert-disk.exe LETTER HOST_FOLDER
// Built by tools/msi/wine-demo.sh with MinGW-w64; the request is Wine's own extension of the mount
// manager (IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE in Wine's ddk/mountmgr.h, as winecfg uses it).
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The request's fixed part, laid out as Wine's struct mountmgr_unix_drive; the host folder follows it.
struct CUnixDriveRequest {
  ULONG size;
  ULONG type;
  ULONG fsType;
  DWORD serial;
  ULONGLONG unixDevice;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};

constexpr DWORD IOCTL_DEFINE_UNIX_DRIVE =
    CTL_CODE(static_cast<ULONG>('m'), 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[1]) == 0) {
    std::fprintf(stderr, "usage: wine-insert-disk.exe LETTER HOST_FOLDER\n");
    return 2;
  }
  const size_t folderBytes = std::strlen(argv[2]) + 1;
  std::vector<char> buffer(sizeof(CUnixDriveRequest) + folderBytes);
  CUnixDriveRequest request = {};
  request.size = static_cast<ULONG>(buffer.size());
  request.type = DRIVE_CDROM;
  request.letter = static_cast<WCHAR>(argv[1][0] | 0x20);  // the mount manager wants the lower case letter
  request.mountPointOffset = sizeof(CUnixDriveRequest);
  std::memcpy(buffer.data(), &request, sizeof request);
  std::memcpy(buffer.data() + sizeof request, argv[2], folderBytes);

  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (manager == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "wine-insert-disk: cannot open the mount manager (error %lu); run it under wine\n",
                 GetLastError());
    return 1;
  }
  DWORD returned = 0;
  const BOOL defined = DeviceIoControl(manager, IOCTL_DEFINE_UNIX_DRIVE, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(manager);
  if (!defined) {
    std::fprintf(stderr, "wine-insert-disk: the mount manager refused drive %c: at %s (error %lu)\n", argv[1][0],
                 argv[2], error);
    return 1;
  }
  return 0;
}
