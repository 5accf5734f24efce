// Benchmark driver for the Quantum method (not a test; tools/bench/bench-quantum.sh runs it):
//   quantum_bench encode <window exponent> <stream file> <input files...>
//     packs the inputs, one after another, as one folder's blocks with the test encoder;
//   quantum_bench decode <stream file> [passes]
//     decodes the blocks through the method slot and prints MB/s of output and the peak memory.
// Stream file: the window exponent (1 byte), then per block its uncompressed and stored sizes
// (4 bytes each, little-endian) and its stored bytes.
#include "MethodSlot.h"
#include "QuantumTestEncoder.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void* Allocate(uint32_t size) { return std::malloc(size); }
void Release(void* memory) { std::free(memory); }

void WriteWord(std::ofstream& out, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  out.write(bytes, 4);
}

bool ReadWord(std::ifstream& in, uint32_t& value) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

// Processor time of this process: the figure stays meaningful on a machine that others load too.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// FNV-1a over the output, to compare with what the encoder was given.
uint64_t Digest(uint64_t digest, const uint8_t* bytes, size_t count) {
  for (size_t at = 0; at < count; ++at) digest = (digest ^ bytes[at]) * 1099511628211ull;
  return digest;
}

int Encode(unsigned exponent, const char* streamPath, int fileCount, char** files) {
  std::vector<uint8_t> data;
  for (int index = 0; index < fileCount; ++index) {
    std::ifstream in(files[index], std::ios::binary);
    data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  quantum_test::CTestEncoder encoder(exponent);
  std::ofstream out(streamPath, std::ios::binary);
  out.put(static_cast<char>(exponent));
  uint64_t stored = 0;
  size_t blockStart = 0;
  for (const std::vector<quantum_test::Token>& tokens : quantum_test::TokenizeBlocks(data, exponent)) {
    const std::vector<uint8_t> bytes = encoder.EncodeBlock(tokens);
    const auto size = static_cast<uint32_t>(std::min<size_t>(data.size() - blockStart, 32768));
    WriteWord(out, size);
    WriteWord(out, static_cast<uint32_t>(bytes.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    stored += bytes.size();
    blockStart += size;
  }
  std::printf("encoded %zu bytes into %llu stored bytes, window 2^%u, digest %016llx\n", data.size(),
              static_cast<unsigned long long>(stored), exponent,
              static_cast<unsigned long long>(Digest(1469598103934665603ull, data.data(), data.size())));
  return out ? 0 : 1;
}

int Decode(const char* streamPath, int passes) {
  std::ifstream in(streamPath, std::ios::binary);
  const int exponent = in.get();
  const cab::DecoderCallbacks callbacks{Allocate, Release, nullptr, nullptr, nullptr, nullptr, nullptr};
  void* context = nullptr;
  if (exponent < 0 || cab::QuantumMethod.create(&callbacks, static_cast<unsigned>(exponent), 0, &context) != 0) {
    std::fprintf(stderr, "cannot start a stream from %s\n", streamPath);
    return 1;
  }
  const std::streampos firstBlock = in.tellg();
  std::vector<uint8_t> input(32768 + 10240);
  std::vector<uint8_t> output(32768);
  uint64_t produced = 0;
  uint64_t digest = 1469598103934665603ull;
  double seconds = 0;
  for (int pass = 0; pass < passes; ++pass) {
    digest = 1469598103934665603ull;
    in.clear();
    in.seekg(firstBlock);
    cab::QuantumMethod.reset(context);
    uint32_t size = 0;
    uint32_t stored = 0;
    while (ReadWord(in, size) && ReadWord(in, stored) && stored <= input.size() &&
           in.read(reinterpret_cast<char*>(input.data()), stored)) {
      const uint8_t* bytes = nullptr;
      uint32_t done = 0;
      const double start = CpuSeconds();
      const int status =
          cab::QuantumMethod.decompress(context, input.data(), stored, output.data(), size, true, &bytes, &done);
      seconds += CpuSeconds() - start;
      if (status != 0) {
        std::fprintf(stderr, "block failed with %d\n", status);
        return 1;
      }
      produced += done;
      digest = Digest(digest, bytes, done);
    }
  }
  cab::QuantumMethod.destroy(context);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "quantum decode: %.1f MB in %.3f s of processor time = %.1f MB/s (digest %016llx), peak memory %.1f MiB\n",
      static_cast<double>(produced) / 1e6, seconds, static_cast<double>(produced) / 1e6 / seconds,
      static_cast<unsigned long long>(digest), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "encode" && argc >= 5)
    return Encode(static_cast<unsigned>(std::atoi(argv[2])), argv[3], argc - 4, argv + 4);
  if (mode == "decode" && argc >= 3) return Decode(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
  std::fprintf(stderr, "usage: quantum_bench encode <exponent> <stream> <files...> | decode <stream> [passes]\n");
  return 2;
}
