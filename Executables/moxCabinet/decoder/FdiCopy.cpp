#include "FdiContext.h"
#include "MethodTable.h"

#include <algorithm>
#include <cstring>

namespace cab {
namespace {

bool ContinuesFromPrevious(uint16_t iFolder) {
  return iFolder == IFOLD_CONTINUED_FROM_PREV || iFolder == IFOLD_CONTINUED_PREV_AND_NEXT;
}

bool ContinuesInNext(uint16_t iFolder) {
  return iFolder == IFOLD_CONTINUED_TO_NEXT || iFolder == IFOLD_CONTINUED_PREV_AND_NEXT;
}

void FillFileRecord(FdiContext& context) {
  const CFileEntry& file = context.file;
  FDINOTIFICATION& record = context.notification;
  record = FDINOTIFICATION{};
  record.psz1 = context.file.szName;
  record.psz2 = context.header.szCabinetPrev;
  record.psz3 = context.header.szDiskPrev;
  record.cb = static_cast<int32_t>(file.cbFile);
  record.date = file.date;
  record.time = file.time;
  record.attribs = file.attribs;
  record.iFolder = file.iFolder;
}

FdiResult SendEnumerate(FdiContext& context) {
  const long position = context.callbacks.seek(context.listHandle, 0, 1);
  if (position == -1) return FDIERROR_CORRUPT_CABINET;
  FDINOTIFICATION& record = context.notification;
  record = FDINOTIFICATION{};
  record.cb = static_cast<int32_t>(position);
  record.iFolder = static_cast<uint16_t>(context.remainingEntries);
  record.setID = context.header.setID;
  if (FdiResult result = SendNotification(context, fdintENUMERATE, nullptr)) return result;
  context.remainingEntries = record.iFolder;
  if (context.remainingEntries != 0 && record.cb != static_cast<int32_t>(position) &&
      context.callbacks.seek(context.listHandle, record.cb, 0) == -1) {
    return FDIERROR_CORRUPT_CABINET;
  }
  return FDIERROR_NONE;
}

// Brings the block holding the file's first byte to hand, reading the folder again from its start when
// that byte lies before the current block.
FdiResult PositionAtFileStart(FdiContext& context) {
  const CFileEntry& file = context.file;
  CFolderCursor& cursor = context.cursor;
  if (cursor.folder != FOLDER_NONE && file.uoffFolderStart < cursor.blockStart) {
    // After a span the folder's start lies in an earlier cabinet and cannot be read again.
    if (context.continuation) return FDIERROR_CORRUPT_CABINET;
    cursor.folder = FOLDER_NONE;
  }
  if (FdiResult result = SelectFolder(context, file.iFolder)) return result;
  while (cursor.blockStart + cursor.blockSize <= file.uoffFolderStart) {
    if (FdiResult result = ReadNextBlock(context)) return result;
  }
  return FDIERROR_NONE;
}

FdiResult WriteFileData(FdiContext& context) {
  const CFileEntry& file = context.file;
  const CFolderCursor& cursor = context.cursor;
  if (FdiResult result = PositionAtFileStart(context)) return result;
  uint64_t position = file.uoffFolderStart;
  const uint64_t end = position + file.cbFile;
  for (;;) {
    const uint64_t offsetInBlock = position - cursor.blockStart;
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(cursor.blockSize - offsetInBlock, end - position));
    const uint8_t* bytes = cursor.blockBytes + offsetInBlock;
    if (context.callbacks.write(context.output, const_cast<uint8_t*>(bytes), piece) != piece) {
      return FDIERROR_TARGET_FILE;
    }
    position += piece;
    if (position == end) return FDIERROR_NONE;
    if (FdiResult result = ReadNextBlock(context)) return result;
  }
}

FdiResult SendCloseFileInfo(FdiContext& context) {
  const CFileEntry& file = context.file;
  FDINOTIFICATION& record = context.notification;
  record = FDINOTIFICATION{};
  record.psz1 = context.file.szName;
  record.hf = context.output;
  record.date = file.date;
  record.time = file.time;
  record.attribs = static_cast<uint16_t>(file.attribs & ~ATTRIBUTE_RUN_AFTER_EXTRACT);
  record.cb = (file.attribs & ATTRIBUTE_RUN_AFTER_EXTRACT) ? 1 : 0;
  record.iFolder = file.iFolder;
  FdiHandle answer = 0;
  const FdiResult result = SendNotification(context, fdintCLOSE_FILE_INFO, &answer);
  if (result != FDIERROR_NONE) return result;
  // Once told, the callback owns the handle whatever it answers.
  context.output = -1;
  return answer == 0 ? FDIERROR_TARGET_FILE : FDIERROR_NONE;
}

void CloseOutput(FdiContext& context) {
  if (context.output == -1) return;
  context.callbacks.close(context.output);
  context.output = -1;
}

FdiResult ExtractFile(FdiContext& context) {
  FdiResult result = context.file.cbFile == 0 ? FDIERROR_NONE : WriteFileData(context);
  if (result == FDIERROR_NONE) result = SendCloseFileInfo(context);
  if (result != FDIERROR_NONE) CloseOutput(context);
  return result;
}

FdiResult CopyFileEntry(FdiContext& context) {
  FdiHandle answer = 0;
  if (FdiResult result = SendNotification(context, fdintCOPY_FILE, &answer)) return result;
  if (answer == 0) {
    if (ContinuesInNext(context.file.iFolder)) ++context.skippedSpanning;
    return FDIERROR_NONE;
  }
  context.output = answer;
  return ExtractFile(context);
}

FdiResult HandleFileEntry(FdiContext& context) {
  const bool fromPrevious = ContinuesFromPrevious(context.file.iFolder);
  if (fromPrevious && !context.continuation) return SendNotification(context, fdintPARTIAL_FILE, nullptr);
  if (!fromPrevious && context.continuation) {
    // After a span only the entries continuing from the previous cabinet belong to this copy.
    context.remainingEntries = 0;
    return FDIERROR_NONE;
  }
  return CopyFileEntry(context);
}

FdiResult RunCopy(FdiContext& context, const char* cabinetName) {
  if (FdiResult result = OpenCabinet(context, cabinetName, false, 0, 0)) return result;
  context.continuation = false;
  context.cursor = CFolderCursor{};
  if (FdiResult result = SendEnumerate(context)) return result;
  while (context.remainingEntries != 0) {
    --context.remainingEntries;
    if (FdiResult result = ReadFileEntry(context, context.file)) return result;
    FillFileRecord(context);
    if (FdiResult result = HandleFileEntry(context)) return result;
    if (context.remainingEntries == 0) {
      if (FdiResult result = SendEnumerate(context)) return result;
    }
  }
  return FDIERROR_NONE;
}

}  // namespace

void RecordError(FdiContext& context, FdiResult code) {
  if (context.erf == nullptr) return;
  context.erf->erfOper = code;
  context.erf->erfType = code == FDIERROR_UNKNOWN_CABINET_VERSION ? context.candidateVersion : 0;
  context.erf->fError = 1;
}

int FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int, PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid,
            void* pvUser) {
  if (hfdi == nullptr) return 0;
  FdiContext& context = *hfdi;
  context.notify = pfnfdin;
  context.decrypt = pfnfdid;
  context.pvUser = pvUser;
  context.skippedSpanning = 0;
  context.decodeFailure = CDecodeFailure{};
  FdiResult result = FDIERROR_NONE;
  const char* path = pszCabPath == nullptr ? "" : pszCabPath;
  if (pfnfdin == nullptr || pszCabinet == nullptr || std::strlen(path) >= NAME_CAPACITY) {
    result = FDIERROR_CABINET_NOT_FOUND;
  } else {
    std::memcpy(context.cabinetPath, path, std::strlen(path) + 1);
    result = RunCopy(context, pszCabinet);
  }
  CloseOutput(context);
  CloseCabinet(context);
  if (result != FDIERROR_NONE) RecordError(context, result);
  return result == FDIERROR_NONE ? 1 : 0;
}

}  // namespace cab
