#include "ByteOrder.h"
#include "FdiContext.h"

#include <cstring>
#include <limits>

namespace cab {
namespace {

bool ReadExact(FdiContext& context, FdiHandle handle, void* buffer, uint32_t count) {
  return count == 0 || context.callbacks.read(handle, buffer, count) == count;
}

bool SeekTo(FdiContext& context, FdiHandle handle, uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
  return context.callbacks.seek(handle, static_cast<long>(offset), 0) != -1;
}

// A name is read as one chunk of up to 256 bytes and the position put back just past its zero, so that
// a name never costs more than one read and the limit holds however the file ends.
FdiResult ReadName(FdiContext& context, FdiHandle handle, char* name) {
  const uint32_t got = context.callbacks.read(handle, name, NAME_CAPACITY);
  if (got == 0 || got > NAME_CAPACITY) return FDIERROR_CORRUPT_CABINET;
  const void* zero = std::memchr(name, 0, got);
  if (zero == nullptr) return FDIERROR_CORRUPT_CABINET;
  const uint32_t used = static_cast<uint32_t>(static_cast<const char*>(zero) - name) + 1;
  if (used < got && context.callbacks.seek(handle, -static_cast<long>(got - used), 1) == -1) {
    return FDIERROR_CORRUPT_CABINET;
  }
  return FDIERROR_NONE;
}

FdiResult BuildCabinetFileName(FdiContext& context, const char* name) {
  const size_t pathLength = std::strlen(context.cabinetPath);
  const size_t nameLength = std::strlen(name);
  if (pathLength + nameLength >= NAME_CAPACITY) return FDIERROR_CABINET_NOT_FOUND;
  std::memcpy(context.cabinetFile, context.cabinetPath, pathLength);
  std::memcpy(context.cabinetFile + pathLength, name, nameLength + 1);
  return FDIERROR_NONE;
}

FdiResult ReadFixedHeader(FdiContext& context, CCabinetHeader& header) {
  uint8_t raw[CFHEADER_SIZE];
  if (!ReadExact(context, context.listHandle, raw, CFHEADER_SIZE)) return FDIERROR_NOT_A_CABINET;
  if (std::memcmp(raw, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
  header.version = ReadU16(raw + 24);
  if (header.version != CABINET_VERSION) {
    context.candidateVersion = header.version;
    return FDIERROR_UNKNOWN_CABINET_VERSION;
  }
  header.cbCabinet = ReadU32(raw + 8);
  header.coffFiles = ReadU32(raw + 16);
  header.cFolders = ReadU16(raw + 26);
  header.cFiles = ReadU16(raw + 28);
  header.flags = ReadU16(raw + 30);
  header.setID = ReadU16(raw + 32);
  header.iCabinet = ReadU16(raw + 34);
  return FDIERROR_NONE;
}

uint8_t* Allocate(FdiContext& context, uint32_t size) {
  return static_cast<uint8_t*>(context.callbacks.alloc(size == 0 ? 1 : size));
}

// The header reserve is sized by the first cabinet that has one. A later cabinet announcing another
// size is refused: reading it with the first size would misplace every field after it.
FdiResult ReadHeaderReserve(FdiContext& context, uint32_t size) {
  CReserveSizes& reserve = context.reserve;
  if (!reserve.headerFixed) {
    reserve.headerBuffer = Allocate(context, size);
    if (reserve.headerBuffer == nullptr) return FDIERROR_ALLOC_FAIL;
    reserve.headerSize = size;
    reserve.headerFixed = true;
  } else if (reserve.headerSize != size) {
    return FDIERROR_RESERVE_MISMATCH;
  }
  return ReadExact(context, context.listHandle, reserve.headerBuffer, size) ? FDIERROR_NONE : FDIERROR_NOT_A_CABINET;
}

FdiResult FixEntrySizes(FdiContext& context, uint32_t folderReserve, uint32_t dataReserve) {
  CReserveSizes& reserve = context.reserve;
  const uint32_t folderEntrySize = CFFOLDER_SIZE + folderReserve;
  const uint32_t dataHeaderSize = CFDATA_SIZE + dataReserve;
  if (reserve.entriesFixed) {
    if (reserve.folderEntrySize != folderEntrySize || reserve.dataHeaderSize != dataHeaderSize) {
      return FDIERROR_RESERVE_MISMATCH;
    }
    return FDIERROR_NONE;
  }
  reserve.folderEntry = Allocate(context, folderEntrySize);
  reserve.dataHeader = Allocate(context, dataHeaderSize);
  if (reserve.folderEntry == nullptr || reserve.dataHeader == nullptr) return FDIERROR_ALLOC_FAIL;
  reserve.folderEntrySize = folderEntrySize;
  reserve.dataHeaderSize = dataHeaderSize;
  reserve.entriesFixed = true;
  return FDIERROR_NONE;
}

FdiResult ReadReserve(FdiContext& context, const CCabinetHeader& header) {
  if ((header.flags & CAB_FLAG_RESERVE) == 0) return FixEntrySizes(context, 0, 0);
  uint8_t raw[4];
  if (!ReadExact(context, context.listHandle, raw, sizeof raw)) return FDIERROR_NOT_A_CABINET;
  if (FdiResult result = ReadHeaderReserve(context, ReadU16(raw))) return result;
  return FixEntrySizes(context, raw[2], raw[3]);
}

FdiResult ReadSetNames(FdiContext& context, CCabinetHeader& header) {
  header.szCabinetPrev[0] = header.szDiskPrev[0] = header.szCabinetNext[0] = header.szDiskNext[0] = '\0';
  if (header.flags & CAB_FLAG_HASPREV) {
    if (FdiResult result = ReadName(context, context.listHandle, header.szCabinetPrev)) return result;
    if (FdiResult result = ReadName(context, context.listHandle, header.szDiskPrev)) return result;
  }
  if (header.flags & CAB_FLAG_HASNEXT) {
    if (FdiResult result = ReadName(context, context.listHandle, header.szCabinetNext)) return result;
    if (FdiResult result = ReadName(context, context.listHandle, header.szDiskNext)) return result;
  }
  return FDIERROR_NONE;
}

FdiResult ReadCabinetStructure(FdiContext& context, bool checkSet, uint16_t setID, uint16_t iCabinet) {
  CCabinetHeader& header = context.candidate;
  if (FdiResult result = ReadFixedHeader(context, header)) return result;
  if (checkSet && (header.setID != setID || header.iCabinet != iCabinet)) return FDIERROR_WRONG_CABINET;
  if (FdiResult result = ReadReserve(context, header)) return result;
  if (FdiResult result = ReadSetNames(context, header)) return result;
  header.folderArrayStart = context.callbacks.seek(context.listHandle, 0, 1);
  if (header.folderArrayStart == -1) return FDIERROR_CORRUPT_CABINET;
  if (!SeekTo(context, context.listHandle, header.coffFiles)) return FDIERROR_CORRUPT_CABINET;
  return FDIERROR_NONE;
}

FdiResult OpenHandles(FdiContext& context) {
  context.listHandle = context.callbacks.open(context.cabinetFile, OPEN_FLAGS_READ, OPEN_MODE);
  if (context.listHandle == -1) return FDIERROR_CABINET_NOT_FOUND;
  context.dataHandle = context.callbacks.open(context.cabinetFile, OPEN_FLAGS_READ, OPEN_MODE);
  if (context.dataHandle == -1) return FDIERROR_CABINET_NOT_FOUND;
  return FDIERROR_NONE;
}

}  // namespace

FdiResult SendNotification(FdiContext& context, FDINOTIFICATIONTYPE type, FdiHandle* result) {
  context.notification.pv = context.pvUser;
  const FdiHandle answer = context.notify(type, &context.notification);
  if (result != nullptr) *result = answer;
  return answer == -1 ? FDIERROR_USER_ABORT : FDIERROR_NONE;
}

FdiResult OpenCabinet(FdiContext& context, const char* name, bool checkSet, uint16_t setID, uint16_t iCabinet) {
  if (FdiResult result = BuildCabinetFileName(context, name)) return result;
  FdiResult result = OpenHandles(context);
  if (result == FDIERROR_NONE) result = ReadCabinetStructure(context, checkSet, setID, iCabinet);
  if (result != FDIERROR_NONE) {
    CloseCabinet(context);
    return result;
  }
  context.header = context.candidate;
  context.remainingEntries = context.header.cFiles;
  FDINOTIFICATION& record = context.notification;
  record = FDINOTIFICATION{};
  record.psz1 = context.header.szCabinetNext;
  record.psz2 = context.header.szDiskNext;
  record.psz3 = context.cabinetPath;
  record.setID = context.header.setID;
  record.iCabinet = context.header.iCabinet;
  return SendNotification(context, fdintCABINET_INFO, nullptr);
}

FdiResult CloseCabinet(FdiContext& context) {
  bool closed = true;
  if (context.listHandle != -1) closed = context.callbacks.close(context.listHandle) == 0;
  if (context.dataHandle != -1) closed = context.callbacks.close(context.dataHandle) == 0 && closed;
  context.listHandle = context.dataHandle = -1;
  return closed ? FDIERROR_NONE : FDIERROR_CORRUPT_CABINET;
}

FdiResult ReadFileEntry(FdiContext& context, CFileEntry& entry) {
  uint8_t raw[CFFILE_SIZE];
  if (!ReadExact(context, context.listHandle, raw, CFFILE_SIZE)) return FDIERROR_CORRUPT_CABINET;
  entry.cbFile = ReadU32(raw);
  entry.uoffFolderStart = ReadU32(raw + 4);
  entry.iFolder = ReadU16(raw + 8);
  entry.date = ReadU16(raw + 10);
  entry.time = ReadU16(raw + 12);
  entry.attribs = ReadU16(raw + 14);
  return ReadName(context, context.listHandle, entry.szName);
}

}  // namespace cab
