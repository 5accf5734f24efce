#include "LzxCallTranslation.h"

#include "ByteOrder.h"
#include "LzxCallScan.h"

#include <cstring>

namespace cab {
namespace {

constexpr uint32_t CALL_LENGTH = 5;  // the E8 byte and its 32-bit operand
constexpr CCallByteMask CALL_BYTES = (CCallByteMask{1} << CALL_LENGTH) - 1;
constexpr CCallByteMask OPERAND_BYTES = CALL_BYTES >> 1;

bool FrameIsTranslated(const CLzxFrameTranslation& frame, uint32_t size) {
  return frame.translationSize != 0 && frame.frameIndex < LZX_TRANSLATED_FRAME_LIMIT &&
         size > LZX_UNTRANSLATED_FRAME_TAIL;
}

void WriteOperand(uint8_t* bytes, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An operand is translated when -position <= operand < translationSize, on either side: one unsigned
// comparison after moving the range to start at 0 (translationSize + position is never 0).
bool IsInTranslatedRange(int64_t operand, int64_t position, int64_t translationSize) {
  return static_cast<uint64_t>(operand + position) < static_cast<uint64_t>(translationSize + position);
}

// The operand is always stored, translated or as it was, and the choice is a mask rather than a
// branch: whether a call's target lies in range is as good as random.
uint32_t Choose(bool translated, uint32_t translatedOperand, uint32_t operand) {
  const uint32_t choice = 0u - static_cast<uint32_t>(translated);
  return (translatedOperand & choice) | (operand & ~choice);
}

// Walks the E8 bytes of one search step, whose first byte lies at stepPosition in the stream, and
// returns the bytes of the next step that belong to the operand of its last call. The bytes the
// step before carried in are dropped first: an operand is never searched, whatever it holds.
template <typename TMap>
CCallByteMask TranslateStep(CCallByteMask calls, CCallByteMask operandCarried, int64_t stepPosition, uint8_t* step,
                            TMap map) {
  calls &= ~operandCarried;
  CCallByteMask operandLeft = 0;
  while (calls != 0) {
    const unsigned offset = LowestCallByte(calls);
    uint8_t* operand = step + offset + 1;
    WriteOperand(operand, map(stepPosition + offset, ReadU32(operand)));
    calls &= ~(CALL_BYTES << offset);
    // The operand's bytes past the step, as bits of the next one: none unless offset > step - 5.
    operandLeft = OPERAND_BYTES >> (LZX_CALL_SCAN_STEP - 1 - offset);
  }
  return operandLeft;
}

// The E8 bytes of the last, shorter step, searched in a copy padded with bytes that are no E8 byte,
// so that no step reads past the frame.
CCallByteMask FindCallBytesOfLastStep(const uint8_t* bytes, uint32_t count) {
  uint8_t last[LZX_CALL_SCAN_STEP] = {};
  std::memcpy(last, bytes, count);
  return FindCallBytes(last);
}

// Calls map(position of the E8 byte in the stream, its operand) for every E8 byte searched and stores
// the operand map returns. The search covers the frame but its untranslated tail, a step of
// LZX_CALL_SCAN_STEP bytes at a time. An operand may run into the tail.
template <typename TMap>
void TranslateFrame(const CLzxFrameTranslation& frame, uint8_t* bytes, uint32_t size, TMap map) {
  if (!FrameIsTranslated(frame, size)) return;
  const uint32_t end = size - LZX_UNTRANSLATED_FRAME_TAIL;
  const int64_t framePosition = frame.framePosition;
  CCallByteMask operandCarried = 0;
  for (uint32_t step = 0; step < end; step += LZX_CALL_SCAN_STEP) {
    const uint32_t left = end - step;
    const CCallByteMask calls =
        left >= LZX_CALL_SCAN_STEP ? FindCallBytes(bytes + step) : FindCallBytesOfLastStep(bytes + step, left);
    operandCarried = TranslateStep(calls, operandCarried, framePosition + step, bytes + step, map);
  }
}

}  // namespace

void TranslateCallsToAbsolute(const CLzxFrameTranslation& frame, uint8_t* bytes, uint32_t size) {
  const int64_t translationSize = frame.translationSize;
  TranslateFrame(frame, bytes, size, [translationSize](int64_t position, uint32_t operand) {
    const int64_t relative = static_cast<int32_t>(operand);
    const int64_t absolute = relative < translationSize - position ? relative + position : relative - translationSize;
    return Choose(IsInTranslatedRange(relative, position, translationSize), static_cast<uint32_t>(absolute), operand);
  });
}

void TranslateCallsToRelative(const CLzxFrameTranslation& frame, uint8_t* bytes, uint32_t size) {
  const int64_t translationSize = frame.translationSize;
  TranslateFrame(frame, bytes, size, [translationSize](int64_t position, uint32_t operand) {
    const int64_t absolute = static_cast<int32_t>(operand);
    const int64_t relative = absolute >= 0 ? absolute - position : absolute + translationSize;
    return Choose(IsInTranslatedRange(absolute, position, translationSize), static_cast<uint32_t>(relative), operand);
  });
}

}  // namespace cab
