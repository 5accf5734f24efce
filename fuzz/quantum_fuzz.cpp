// libFuzzer harness for the Quantum method alone: arbitrary blocks through one folder's stream, with
// the window in memory or paged through a spill file of three pages.
// Built and run by fuzz/build-and-run.sh SECONDS BUILD_FOLDER quantum.
//
// Input: byte 0 picks the window exponent (10 + value % 12) and, with bit 7, the spill window; then
// blocks of [uncompressed size, 2 bytes little-endian][stored size, 2 bytes][stored bytes].
#include "MethodBlockFuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t SPILL_PAGE_ALLOCATION = 4096 + 16;

bool RefuseWindow = false;
uint32_t WindowSize = 0;
int PagesGiven = 0;
std::vector<uint8_t> SpillFile;
size_t SpillPosition = 0;

void* Allocate(uint32_t size) {
  if (RefuseWindow && size == WindowSize) return nullptr;
  if (RefuseWindow && size == SPILL_PAGE_ALLOCATION && PagesGiven++ >= 3) return nullptr;
  return std::malloc(size);
}

void Release(void* memory) { std::free(memory); }

cab::FdiHandle OpenSpill(char*, int, int) {
  SpillFile.clear();
  SpillPosition = 0;
  return 3;
}

uint32_t ReadSpill(cab::FdiHandle, void* buffer, uint32_t count) {
  if (SpillPosition + count > SpillFile.size()) return 0;
  std::memcpy(buffer, SpillFile.data() + SpillPosition, count);
  SpillPosition += count;
  return count;
}

uint32_t WriteSpill(cab::FdiHandle, void* buffer, uint32_t count) {
  if (SpillFile.size() < SpillPosition + count) SpillFile.resize(SpillPosition + count);
  std::memcpy(SpillFile.data() + SpillPosition, buffer, count);
  SpillPosition += count;
  return count;
}

int CloseSpill(cab::FdiHandle) { return 0; }

long SeekSpill(cab::FdiHandle, long distance, int) {
  SpillPosition = static_cast<size_t>(distance);
  return distance;
}

unsigned ReadSize(const uint8_t* data) { return data[0] | static_cast<unsigned>(data[1]) << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned exponent = 10 + (data[0] & 0x7F) % 12;
  RefuseWindow = (data[0] & 0x80) != 0;
  WindowSize = 1u << exponent;
  PagesGiven = 0;
  const cab::DecoderCallbacks callbacks{Allocate, Release, OpenSpill, ReadSpill, WriteSpill, CloseSpill, SeekSpill};
  void* context = nullptr;
  if (cab::QuantumMethod.create(&callbacks, exponent, 0, &context) != cab::METHOD_OK) return 0;
  for (size_t at = 1; at + 4 <= size;) {
    const unsigned wanted = ReadSize(data + at) % (cab::MAX_BLOCK_OUTPUT + 1);
    const size_t stored = ReadSize(data + at + 2) < size - at - 4 ? ReadSize(data + at + 2) : size - at - 4;
    const std::unique_ptr<uint8_t[]> input = fuzz::ExactBlock(stored, data + at + 4);
    const std::unique_ptr<uint8_t[]> output = fuzz::ExactBlock(wanted);
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    const int status = cab::QuantumMethod.decompress(context, input.get(), static_cast<uint32_t>(stored), output.get(),
                                                     wanted, true, &bytes, &produced);
    if (status != cab::METHOD_OK && status != cab::METHOD_BAD_DATA) std::abort();
    if (status == cab::METHOD_OK && produced != wanted) std::abort();
    if (status != cab::METHOD_OK) break;
    at += 4 + stored;
  }
  if (cab::QuantumMethod.destroy(context) != cab::METHOD_OK) std::abort();
  return 0;
}
