#include "MethodHarness.h"

#include "BaselineForms.h"
#include "Sha256.h"

#include <cstdlib>

namespace cab::test {
namespace {

int g_liveBlocks = 0;
int g_allocationsLeft = -1;

void* CountingAlloc(uint32_t size) {
  if (g_allocationsLeft == 0) return nullptr;
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  void* block = std::malloc(size);
  if (block != nullptr) ++g_liveBlocks;
  return block;
}

void CountingFree(void* block) {
  if (block != nullptr) --g_liveBlocks;
  std::free(block);
}

}  // namespace

DecoderCallbacks CMemoryCallbacks::Make() {
  DecoderCallbacks callbacks{};
  callbacks.alloc = CountingAlloc;
  callbacks.free = CountingFree;
  return callbacks;
}

int CMemoryCallbacks::LiveBlocks() { return g_liveBlocks; }
void CMemoryCallbacks::RefuseAfter(int allocations) { g_allocationsLeft = allocations; }

CMethodContext::CMethodContext(const MethodOperations& method, unsigned windowExponent)
    : m_method(method), m_callbacks(CMemoryCallbacks::Make()) {
  m_createResult = m_method.create(&m_callbacks, windowExponent, 0, &m_context);
  // The MSZIP and LZX tests run a second time with the decode loops' baseline forms, which a
  // processor with BMI2 never takes otherwise (see CMakeLists.txt).
  if (m_createResult == METHOD_OK && std::getenv("MOX_BASELINE_FORM") != nullptr) ChooseBaselineForm(m_context);
}

CMethodContext::~CMethodContext() {
  if (m_context != nullptr) m_method.destroy(m_context);
}

int CMethodContext::Decompress(const Bytes& input, uint32_t outputWanted, Bytes* output, bool mayEndFolder) {
  // The container's buffers: input sized by the size query (the bytes past the block filled with
  // noise), output one full block.
  uint32_t inputCapacity = 0;
  m_method.querySize(MAX_BLOCK_OUTPUT, 0, &inputCapacity);
  m_input.assign(input.begin(), input.end());
  if (m_input.size() < inputCapacity) m_input.resize(inputCapacity, 0xA5);
  m_output.resize(MAX_BLOCK_OUTPUT);
  const uint8_t* bytes = nullptr;
  uint32_t produced = 0;
  const int result = m_method.decompress(m_context, m_input.data(), static_cast<uint32_t>(input.size()),
                                         m_output.data(), outputWanted, mayEndFolder, &bytes, &produced);
  output->assign(bytes, bytes + (result == METHOD_OK ? produced : 0));
  return result;
}

int CMethodContext::Reset() { return m_method.reset(m_context); }

std::string Sha256Hex(const uint8_t* data, size_t size) {
  CSha256 hash;
  hash.Update(data, size);
  return hash.FinishHex();
}

}  // namespace cab::test
