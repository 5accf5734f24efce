// The cabinet decoder's interface, with the names of the published cabinet decompression interface.
// The decoder does no memory or file work of its own: the caller supplies every allocation, file
// operation and per-file decision through callbacks.
#pragma once

#include <cstdint>

namespace cab {

using FdiHandle = intptr_t;  // a file handle as the open callback returns it; -1 = none

typedef void* (*PFNALLOC)(uint32_t cb);
typedef void (*PFNFREE)(void* pv);
typedef FdiHandle (*PFNOPEN)(char* pszFile, int oflag, int pmode);
typedef uint32_t (*PFNREAD)(FdiHandle hf, void* pv, uint32_t cb);
typedef uint32_t (*PFNWRITE)(FdiHandle hf, void* pv, uint32_t cb);
typedef int (*PFNCLOSE)(FdiHandle hf);
typedef long (*PFNSEEK)(FdiHandle hf, long dist, int seektype);

// Error record filled on every failure; a later error overwrites an earlier one.
struct ERF {
  int erfOper = 0;  // FDIERROR code
  int erfType = 0;  // the cabinet's version word for FDIERROR_UNKNOWN_CABINET_VERSION, else 0
  int fError = 0;   // TRUE once an error is recorded
};

enum FDIERROR : int {
  FDIERROR_NONE = 0,
  FDIERROR_CABINET_NOT_FOUND = 1,
  FDIERROR_NOT_A_CABINET = 2,
  FDIERROR_UNKNOWN_CABINET_VERSION = 3,
  FDIERROR_CORRUPT_CABINET = 4,
  FDIERROR_ALLOC_FAIL = 5,
  FDIERROR_BAD_COMPR_TYPE = 6,
  FDIERROR_MDI_FAIL = 7,
  FDIERROR_TARGET_FILE = 8,
  FDIERROR_RESERVE_MISMATCH = 9,
  FDIERROR_WRONG_CABINET = 10,
  FDIERROR_USER_ABORT = 11,
};

// The text the system logs for an error code ("Unknown error" for any other value).
const char* FdiErrorText(int code);

struct FDICABINETINFO {
  int32_t cbCabinet = 0;
  uint16_t cFolders = 0;
  uint16_t cFiles = 0;
  uint16_t setID = 0;
  uint16_t iCabinet = 0;
  int fReserve = 0;
  int hasprev = 0;
  int hasnext = 0;
};

enum FDINOTIFICATIONTYPE : int {
  fdintCABINET_INFO = 0,
  fdintPARTIAL_FILE = 1,
  fdintCOPY_FILE = 2,
  fdintCLOSE_FILE_INFO = 3,
  fdintNEXT_CABINET = 4,
  fdintENUMERATE = 5,
};

struct FDINOTIFICATION {
  int32_t cb = 0;
  char* psz1 = nullptr;
  char* psz2 = nullptr;
  char* psz3 = nullptr;
  void* pv = nullptr;
  FdiHandle hf = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attribs = 0;
  uint16_t setID = 0;
  uint16_t iCabinet = 0;
  uint16_t iFolder = 0;
  int fdie = 0;
};

typedef FdiHandle (*PFNFDINOTIFY)(FDINOTIFICATIONTYPE fdint, FDINOTIFICATION* pfdin);
typedef int (*PFNFDIDECRYPT)(void* pfdid);

struct FdiContext;
using HFDI = FdiContext*;

constexpr int CPU_TYPE_80386 = 1;

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, ERF* perf);
int FDIIsCabinet(HFDI hfdi, FdiHandle hf, FDICABINETINFO* pfdici);
int FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid,
            void* pvUser);
int FDIDestroy(HFDI hfdi);

// After a copy failed with FDIERROR_MDI_FAIL: which block failed and which check it broke, as
// "folder F, block B, at byte O of the folder: reason". Returns FALSE when no such failure is known.
int FDIDescribeFailure(HFDI hfdi, char* text, uint32_t size);

}  // namespace cab
