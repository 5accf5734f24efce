#include "ByteOrder.h"
#include "Checksum.h"
#include "FdiContext.h"
#include "MethodTable.h"

#include <cstring>
#include <limits>

namespace cab {
namespace {

bool SeekData(FdiContext& context, uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
  return context.callbacks.seek(context.dataHandle, static_cast<long>(offset), 0) != -1;
}

bool ReadData(FdiContext& context, void* buffer, uint32_t count) {
  return count == 0 || context.callbacks.read(context.dataHandle, buffer, count) == count;
}

struct CFolderEntry {
  uint32_t coffCabStart = 0;
  uint16_t cCFData = 0;
  uint16_t typeCompress = 0;
};

FdiResult ReadFolderEntry(FdiContext& context, uint16_t index, CFolderEntry& entry) {
  const CReserveSizes& reserve = context.reserve;
  const uint64_t position =
      static_cast<uint64_t>(context.header.folderArrayStart) + uint64_t{index} * reserve.folderEntrySize;
  if (!SeekData(context, position) || !ReadData(context, reserve.folderEntry, reserve.folderEntrySize)) {
    return FDIERROR_CORRUPT_CABINET;
  }
  entry.coffCabStart = ReadU32(reserve.folderEntry);
  entry.cCFData = ReadU16(reserve.folderEntry + 4);
  entry.typeCompress = ReadU16(reserve.folderEntry + 6);
  return SeekData(context, entry.coffCabStart) ? FDIERROR_NONE : FDIERROR_CORRUPT_CABINET;
}

// Folder 0 of the next cabinet carries on the folder being read: same method, same decompressor state.
FdiResult EnterContinuingFolder(FdiContext& context) {
  if (context.header.cFolders == 0) return FDIERROR_CORRUPT_CABINET;
  CFolderEntry entry;
  if (FdiResult result = ReadFolderEntry(context, 0, entry)) return result;
  if (entry.typeCompress != context.method.typeCompress) return FDIERROR_CORRUPT_CABINET;
  context.cursor.blocksLeft = entry.cCFData;
  return FDIERROR_NONE;
}

// The entries that continue from the previous cabinet come first in the new one: those of the spanning
// files skipped earlier, then that of the file being extracted.
FdiResult PassContinuationEntries(FdiContext& context) {
  for (uint32_t i = 0; i <= context.skippedSpanning; ++i) {
    if (context.remainingEntries == 0) return FDIERROR_CORRUPT_CABINET;
    --context.remainingEntries;
    if (FdiResult result = ReadFileEntry(context, context.continuationEntry)) return result;
  }
  context.skippedSpanning = 0;
  context.continuation = true;
  return FDIERROR_NONE;
}

void FillNextCabinetRecord(FdiContext& context, char* nextCabinet, char* nextDisk, uint16_t setID, uint16_t iCabinet,
                           int fdie) {
  FDINOTIFICATION& record = context.notification;
  record = FDINOTIFICATION{};
  record.psz1 = nextCabinet;
  record.psz2 = nextDisk;
  record.psz3 = context.cabinetPath;
  record.setID = setID;
  record.iCabinet = iCabinet;
  record.fdie = fdie;
}

FdiResult MoveToNextCabinet(FdiContext& context) {
  // Without a next cabinet named, data that run past this cabinet's blocks are a corrupt cabinet, not a
  // request for a nameless successor.
  if ((context.header.flags & CAB_FLAG_HASNEXT) == 0) return FDIERROR_CORRUPT_CABINET;
  char nextCabinet[NAME_CAPACITY];
  char nextDisk[NAME_CAPACITY];
  std::memcpy(nextCabinet, context.header.szCabinetNext, NAME_CAPACITY);
  std::memcpy(nextDisk, context.header.szDiskNext, NAME_CAPACITY);
  const uint16_t setID = context.header.setID;
  const uint16_t iCabinet = static_cast<uint16_t>(context.header.iCabinet + 1);
  int fdie = FDIERROR_NONE;
  for (;;) {
    FillNextCabinetRecord(context, nextCabinet, nextDisk, setID, iCabinet, fdie);
    if (FdiResult result = CloseCabinet(context)) return result;
    if (FdiResult result = SendNotification(context, fdintNEXT_CABINET, nullptr)) return result;
    FdiResult result = FDIERROR_CABINET_NOT_FOUND;
    if (std::memchr(context.cabinetPath, 0, NAME_CAPACITY) != nullptr) {
      result = OpenCabinet(context, nextCabinet, true, setID, iCabinet);
    }
    if (result == FDIERROR_NONE) result = EnterContinuingFolder(context);
    if (result == FDIERROR_NONE) break;
    if (result == FDIERROR_USER_ABORT) return result;
    fdie = result;
  }
  context.cursor.folder = 0;
  return PassContinuationEntries(context);
}

// Reads one block, or one part of a block split across cabinets, appending its stored bytes to the
// `filled` bytes already in the input buffer.
FdiResult ReadBlockPart(FdiContext& context, uint32_t& filled, uint32_t& cbUncomp) {
  while (context.cursor.blocksLeft == 0) {
    if (FdiResult result = MoveToNextCabinet(context)) return result;
  }
  const CReserveSizes& reserve = context.reserve;
  CMethodSlot& slot = context.method;
  if (!ReadData(context, reserve.dataHeader, reserve.dataHeaderSize)) return FDIERROR_CORRUPT_CABINET;
  const uint32_t csum = ReadU32(reserve.dataHeader);
  const uint32_t cbData = ReadU16(reserve.dataHeader + 4);
  cbUncomp = ReadU16(reserve.dataHeader + 6);
  if (cbData > slot.inputSize - filled) return FDIERROR_CORRUPT_CABINET;
  uint8_t* stored = slot.input + filled;
  if (!ReadData(context, stored, cbData)) return FDIERROR_CORRUPT_CABINET;
  if (csum != 0) {
    const uint32_t dataSum = CabinetChecksum(stored, cbData, 0);
    if (CabinetChecksum(reserve.dataHeader + 4, reserve.dataHeaderSize - 4, dataSum) != csum) {
      return FDIERROR_CORRUPT_CABINET;
    }
  }
  --context.cursor.blocksLeft;
  filled += cbData;
  return FDIERROR_NONE;
}

// A block whose cbUncomp is 0 continues in the next cabinet, possibly through several; the parts are
// joined in the input buffer, whose size bounds the whole block.
FdiResult LoadBlock(FdiContext& context) {
  uint32_t filled = 0;
  uint32_t cbUncomp = 0;
  if (FdiResult result = ReadBlockPart(context, filled, cbUncomp)) return result;
  while (cbUncomp == 0) {
    if (FdiResult result = MoveToNextCabinet(context)) return result;
    if (FdiResult result = ReadBlockPart(context, filled, cbUncomp)) return result;
  }
  return DecompressBlock(context, filled, cbUncomp);
}

}  // namespace

FdiResult SelectFolder(FdiContext& context, uint16_t iFolder) {
  if (context.continuation) {
    return context.cursor.folder == FOLDER_NONE ? FDIERROR_CORRUPT_CABINET : FDIERROR_NONE;
  }
  const uint16_t folderCount = context.header.cFolders;
  const bool last = iFolder == IFOLD_CONTINUED_TO_NEXT || iFolder == IFOLD_CONTINUED_PREV_AND_NEXT;
  if (folderCount == 0) return FDIERROR_CORRUPT_CABINET;
  const uint16_t index = last ? static_cast<uint16_t>(folderCount - 1) : iFolder;
  if (index >= folderCount) return FDIERROR_CORRUPT_CABINET;
  if (index == context.cursor.folder) return FDIERROR_NONE;
  context.cursor = CFolderCursor{};
  if (FdiResult result = ResetMethod(context)) return result;
  CFolderEntry entry;
  if (FdiResult result = ReadFolderEntry(context, index, entry)) return result;
  context.cursor.blocksLeft = entry.cCFData;
  if (FdiResult result = SelectMethod(context, entry.typeCompress)) return result;
  context.cursor.folder = index;
  FdiResult result = LoadBlock(context);
  if (result != FDIERROR_NONE) context.cursor.folder = FOLDER_NONE;
  return result;
}

FdiResult ReadNextBlock(FdiContext& context) {
  CFolderCursor& cursor = context.cursor;
  cursor.blockStart += cursor.blockSize;
  cursor.blockSize = 0;
  ++cursor.blockIndex;
  FdiResult result = LoadBlock(context);
  if (result != FDIERROR_NONE) cursor.folder = FOLDER_NONE;
  return result;
}

}  // namespace cab
