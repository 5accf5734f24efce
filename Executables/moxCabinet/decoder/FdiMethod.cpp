#include "FdiContext.h"
#include "MethodTable.h"

#include <cstdio>

namespace cab {
namespace {

FdiResult AllocateBuffers(FdiContext& context, uint32_t inputSize, bool needsOutput) {
  CMethodSlot& slot = context.method;
  slot.input = static_cast<uint8_t*>(context.callbacks.alloc(inputSize));
  if (slot.input == nullptr) return FDIERROR_ALLOC_FAIL;
  slot.inputSize = inputSize;
  if (needsOutput) {
    slot.output = static_cast<uint8_t*>(context.callbacks.alloc(MAX_BLOCK_OUTPUT));
    if (slot.output == nullptr) return FDIERROR_ALLOC_FAIL;
  }
  return FDIERROR_NONE;
}

// Destroys the decompressor and frees its buffers, leaving no method chosen.
FdiResult DestroyMethod(FdiContext& context) {
  CMethodSlot& slot = context.method;
  FdiResult result = FDIERROR_NONE;
  if (slot.context != nullptr && slot.operations->destroy(slot.context) != METHOD_OK) result = FDIERROR_MDI_FAIL;
  if (slot.input != nullptr) context.callbacks.free(slot.input);
  if (slot.output != nullptr) context.callbacks.free(slot.output);
  slot = CMethodSlot{};
  return result;
}

FdiResult CreateMethod(FdiContext& context, uint16_t typeCompress) {
  CMethodSlot& slot = context.method;
  const unsigned method = MethodOf(typeCompress);
  if (method == METHOD_STORED) return AllocateBuffers(context, STORED_INPUT_SIZE, false);
  const MethodOperations* operations = FindCompressedMethod(method);
  uint32_t inputSize = 0;
  if (operations->querySize(MAX_BLOCK_OUTPUT, WindowExponentOf(typeCompress), &inputSize) != METHOD_OK ||
      inputSize == 0) {
    return FDIERROR_MDI_FAIL;
  }
  if (FdiResult result = AllocateBuffers(context, inputSize, true)) return result;
  void* created = nullptr;
  const int status = operations->create(&context.callbacks, WindowExponentOf(typeCompress), context.cpuType, &created);
  if (status == METHOD_OUT_OF_MEMORY) return FDIERROR_ALLOC_FAIL;
  if (status != METHOD_OK || created == nullptr) return FDIERROR_MDI_FAIL;
  slot.operations = operations;
  slot.context = created;
  return FDIERROR_NONE;
}

// Error 7 with where and why, for FDIDescribeFailure.
FdiResult RecordDecodeFailure(FdiContext& context, const char* reason) {
  CDecodeFailure& failure = context.decodeFailure;
  failure.recorded = true;
  failure.folder = context.cursor.folder;
  failure.block = context.cursor.blockIndex;
  failure.folderOffset = context.cursor.blockStart;
  std::snprintf(failure.reason, sizeof(failure.reason), "%s", reason);
  return FDIERROR_MDI_FAIL;
}

}  // namespace

FdiResult SelectMethod(FdiContext& context, uint16_t typeCompress) {
  const unsigned method = MethodOf(typeCompress);
  const bool known = method == METHOD_STORED || FindCompressedMethod(method) != nullptr;
  if (known && typeCompress == context.method.typeCompress) return FDIERROR_NONE;
  FdiResult result = DestroyMethod(context);
  if (result == FDIERROR_NONE) result = known ? CreateMethod(context, typeCompress) : FDIERROR_BAD_COMPR_TYPE;
  if (result != FDIERROR_NONE) {
    DestroyMethod(context);
    return result;
  }
  context.method.typeCompress = typeCompress;
  return FDIERROR_NONE;
}

FdiResult ResetMethod(FdiContext& context) {
  const CMethodSlot& slot = context.method;
  if (slot.context == nullptr) return FDIERROR_NONE;
  return slot.operations->reset(slot.context) == METHOD_OK ? FDIERROR_NONE : FDIERROR_MDI_FAIL;
}

FdiResult DecompressBlock(FdiContext& context, uint32_t storedSize, uint32_t cbUncomp) {
  CMethodSlot& slot = context.method;
  CFolderCursor& cursor = context.cursor;
  const unsigned method = MethodOf(slot.typeCompress);
  if (method == METHOD_STORED) {
    // Stored bytes are handed out from the input buffer itself: no copy.
    if (storedSize != cbUncomp) return RecordDecodeFailure(context, "stored and uncompressed sizes differ");
    cursor.blockBytes = slot.input;
    cursor.blockSize = cbUncomp;
    return FDIERROR_NONE;
  }
  if (slot.context == nullptr) return FDIERROR_BAD_COMPR_TYPE;
  // The output buffer holds one block; a larger announced size cannot be produced.
  if (cbUncomp > MAX_BLOCK_OUTPUT) return RecordDecodeFailure(context, "block larger than 32768 bytes");
  const uint32_t wanted = StopsAtStreamEnd(method) ? MAX_BLOCK_OUTPUT : cbUncomp;
  const bool mayEndFolder = cursor.blocksLeft == 0;
  const uint8_t* bytes = nullptr;
  uint32_t produced = 0;
  if (slot.operations->decompress(slot.context, slot.input, storedSize, slot.output, wanted, mayEndFolder, &bytes,
                                  &produced) != METHOD_OK) {
    return RecordDecodeFailure(context, slot.operations->failureReason(slot.context));
  }
  if (produced != cbUncomp) {
    char reason[64];
    std::snprintf(reason, sizeof(reason), "decodes to %u bytes, not %u", static_cast<unsigned>(produced),
                  static_cast<unsigned>(cbUncomp));
    return RecordDecodeFailure(context, reason);
  }
  cursor.blockBytes = bytes;
  cursor.blockSize = cbUncomp;
  return FDIERROR_NONE;
}

void ReleaseMethod(FdiContext& context) { DestroyMethod(context); }

}  // namespace cab
