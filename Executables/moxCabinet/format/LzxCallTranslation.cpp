#include "LzxCallTranslation.h"

#include "ByteOrder.h"
#include "LzxCallScan.h"

#include <cstring>

namespace cab {
namespace {

constexpr uint32_t CALL_LENGTH = 5;  // the E8 byte and its 32-bit operand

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

// The positions of a frame's E8 bytes are listed for a stretch of it at a time, and the calls
// translated from the list afterwards: a loop over the set bits of each step's mask would end at a
// different count every step, a branch the processor cannot foresee.
constexpr uint32_t LISTED_STRETCH = 16 * LZX_CALL_SCAN_STEP;
// Each step lists this many E8 bytes without a branch, as it would list one; only the rare step that
// holds more branches for the rest.
constexpr unsigned STEP_CALLS_LISTED_AT_ONCE = 4;
constexpr CCallByteMask LAST_STEP_BYTE = CCallByteMask{1} << (LZX_CALL_SCAN_STEP - 1);

// Appends the positions (from step) of the E8 bytes in calls to positions, lowest first, and returns
// their new count. positions has room for one more than it will hold: a position that was not there
// is written past the end and overwritten by the next.
uint32_t ListCallBytes(CCallByteMask calls, uint32_t step, uint32_t* positions, uint32_t count) {
  for (unsigned i = 0; i < STEP_CALLS_LISTED_AT_ONCE; ++i) {
    positions[count] = step + LowestCallByte(calls | LAST_STEP_BYTE);
    count += calls != 0 ? 1 : 0;
    calls &= calls - 1;
  }
  for (; calls != 0; calls &= calls - 1) positions[count++] = step + LowestCallByte(calls);
  return count;
}

// The E8 bytes of the last step, count bytes of it searched, 1 to a whole step. Where the frame goes
// on for a whole step (every stretch but the frame's last), the step is read whole and the bytes
// after the stretch masked off; otherwise it is searched in a copy padded with bytes that are no E8
// byte, so that no step reads past the frame. A stretch starts at an E8 byte, anywhere, so its last
// step's length is as good as random: a copy of that many bytes was a mispredicted branch.
CCallByteMask FindCallBytesOfLastStep(const uint8_t* bytes, uint32_t count, uint32_t readable) {
  if (readable >= LZX_CALL_SCAN_STEP) return FindCallBytes(bytes) & (~CCallByteMask{0} >> (LZX_CALL_SCAN_STEP - count));
  uint8_t last[LZX_CALL_SCAN_STEP] = {};
  std::memcpy(last, bytes, count);
  return FindCallBytes(last);
}

// Lists the E8 bytes of bytes[start, end), start < end <= size, and returns how many there are.
uint32_t ListStretch(const uint8_t* bytes, uint32_t size, uint32_t start, uint32_t end, uint32_t* positions) {
  uint32_t count = 0;
  uint32_t step = start;
  for (; end - step > LZX_CALL_SCAN_STEP; step += LZX_CALL_SCAN_STEP) {
    const CCallByteMask calls = FindCallBytes(bytes + step);
    if (calls != 0) count = ListCallBytes(calls, step, positions, count);
  }
  const CCallByteMask calls = FindCallBytesOfLastStep(bytes + step, end - step, size - step);
  return ListCallBytes(calls, step, positions, count);
}

// Calls map(position of the E8 byte in the stream, its operand) for every E8 byte searched and stores
// the operand map returns. The search covers the frame but its untranslated tail; an operand may run
// into the tail, and is never itself searched, whatever it holds.
template <typename TMap>
void TranslateFrame(const CLzxFrameTranslation& frame, uint8_t* bytes, uint32_t size, TMap map) {
  if (!FrameIsTranslated(frame, size)) return;
  const uint32_t end = size - LZX_UNTRANSLATED_FRAME_TAIL;
  const int64_t framePosition = frame.framePosition;
  uint32_t positions[LISTED_STRETCH + 1];
  uint32_t searchFrom = 0;
  for (uint32_t start = 0; start < end;) {
    const uint32_t stretchEnd = end - start > LISTED_STRETCH ? start + LISTED_STRETCH : end;
    // Where E8 bytes are sparse the library's search passes over a stretch faster than the steps do.
    const void* first = std::memchr(bytes + start, LZX_CALL_BYTE, stretchEnd - start);
    const uint32_t from =
        first == nullptr ? stretchEnd : static_cast<uint32_t>(static_cast<const uint8_t*>(first) - bytes);
    const uint32_t count = from == stretchEnd ? 0 : ListStretch(bytes, size, from, stretchEnd, positions);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t index = positions[i];
      if (index < searchFrom) continue;  // inside an operand: rare outside runs of E8 bytes
      uint8_t* operand = bytes + index + 1;
      WriteOperand(operand, map(framePosition + index, ReadU32(operand)));
      searchFrom = index + CALL_LENGTH;
    }
    start = stretchEnd;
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

bool FrameHasCallsToTranslate(const CLzxFrameTranslation& frame, const uint8_t* bytes, uint32_t size) {
  return FrameIsTranslated(frame, size) &&
         std::memchr(bytes, LZX_CALL_BYTE, size - LZX_UNTRANSLATED_FRAME_TAIL) != nullptr;
}

}  // namespace cab
