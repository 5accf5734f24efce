// Benchmark and check driver: decodes one MSZIP, Quantum or LZX folder of a single cabinet straight through
// the method slot, reading blocks from the file as the container does, and reports the output
// size, the processor time spent (so that a loaded machine does not distort the figure), the
// throughput over that time and the process's peak memory on stderr. The output goes to
// stdout ("-") for hashing, or nowhere ("none"). MOX_BASELINE_FORM set: MSZIP and LZX decode with
// the baseline form of their loops whatever the processor.
//   decode_folder <cabinet> <folder index> <-|none>
#include "BaselineForms.h"
#include "MethodSlot.h"

#include <sys/resource.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct CFolderLocation {
  uint32_t firstBlock;
  uint32_t blockCount;
  uint16_t typeCompress;
  uint32_t dataReserve;
};

uint32_t Little(const uint8_t* bytes, unsigned count) {
  uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

bool SkipString(std::FILE* file) {
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != 0) {
  }
  return c == 0;
}

bool FindFolder(std::FILE* file, unsigned index, CFolderLocation* folder) {
  uint8_t header[36];
  if (std::fread(header, 1, sizeof(header), file) != sizeof(header) || Little(header, 4) != 0x4643534D) return false;
  const uint32_t folderCount = Little(header + 26, 2);
  const uint32_t flags = Little(header + 30, 2);
  uint32_t folderReserve = 0;
  folder->dataReserve = 0;
  if (flags & 4) {
    uint8_t reserve[4];
    if (std::fread(reserve, 1, 4, file) != 4) return false;
    folderReserve = reserve[2];
    folder->dataReserve = reserve[3];
    if (std::fseek(file, static_cast<long>(Little(reserve, 2)), SEEK_CUR) != 0) return false;
  }
  for (int names = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); names > 0; --names) {
    if (!SkipString(file)) return false;
  }
  if (index >= folderCount) return false;
  if (std::fseek(file, static_cast<long>((8 + folderReserve) * index), SEEK_CUR) != 0) return false;
  uint8_t entry[8];
  if (std::fread(entry, 1, 8, file) != 8) return false;
  folder->firstBlock = Little(entry, 4);
  folder->blockCount = Little(entry + 4, 2);
  folder->typeCompress = static_cast<uint16_t>(Little(entry + 6, 2));
  return std::fseek(file, static_cast<long>(folder->firstBlock), SEEK_SET) == 0;
}

double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

const cab::MethodOperations* MethodOf(unsigned method) {
  switch (method) {
    case 1:
      return &cab::MszipMethod;
    case 2:
      return &cab::QuantumMethod;
    case 3:
      return &cab::LzxMethod;
    default:
      return nullptr;
  }
}

const char* MethodName(unsigned method) { return method == 1 ? "MSZIP" : method == 2 ? "Quantum" : "LZX"; }

void* Allocate(uint32_t size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

int Run(const char* path, unsigned index, bool toStdout) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::fprintf(stderr, "cannot open %s\n", path), 2;
  CFolderLocation folder{};
  if (!FindFolder(file, index, &folder)) return std::fprintf(stderr, "no folder %u in %s\n", index, path), 2;
  const unsigned method = folder.typeCompress & 0xF;
  const cab::MethodOperations* operations = MethodOf(method);
  if (operations == nullptr) return std::fprintf(stderr, "folder %u is not compressed\n", index), 2;
  const unsigned windowExponent = (folder.typeCompress >> 8) & 0x1F;
  cab::DecoderCallbacks callbacks{};
  callbacks.alloc = Allocate;
  callbacks.free = Release;
  uint32_t inputSize = 0;
  operations->querySize(cab::MAX_BLOCK_OUTPUT, windowExponent, &inputSize);
  auto* input = static_cast<uint8_t*>(std::malloc(inputSize));
  auto* output = static_cast<uint8_t*>(std::malloc(cab::MAX_BLOCK_OUTPUT));
  void* context = nullptr;
  if (input == nullptr || output == nullptr || operations->create(&callbacks, windowExponent, 0, &context) != 0) {
    return std::fprintf(stderr, "cannot create the decoder\n"), 2;
  }
  // For comparing the decode loops' forms on one processor.
  if (std::getenv("MOX_BASELINE_FORM") != nullptr) cab::ChooseBaselineForm(context);
  uint64_t total = 0;
  const double start = ProcessorSeconds();
  int status = 0;
  for (uint32_t block = 0; block < folder.blockCount && status == 0; ++block) {
    uint8_t header[8];
    if (std::fread(header, 1, 8, file) != 8 || std::fseek(file, static_cast<long>(folder.dataReserve), SEEK_CUR) != 0) {
      status = 3;
      break;
    }
    const uint32_t stored = Little(header + 4, 2);
    const uint32_t expected = Little(header + 6, 2);
    if (stored > inputSize || std::fread(input, 1, stored, file) != stored) {
      status = 3;
      break;
    }
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    const uint32_t wanted = method == 1 ? cab::MAX_BLOCK_OUTPUT : expected;
    if (operations->decompress(context, input, stored, output, wanted, block + 1 == folder.blockCount, &bytes,
                               &produced) != 0 ||
        produced != expected) {
      std::fprintf(stderr, "block %u failed\n", block);
      status = 4;
      break;
    }
    total += produced;
    if (toStdout && std::fwrite(bytes, 1, produced, stdout) != produced) status = 5;
  }
  const double seconds = ProcessorSeconds() - start;
  operations->destroy(context);
  std::free(input);
  std::free(output);
  std::fclose(file);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "%s folder %u (%s): %llu bytes in %.3f s of processor time, %.1f MB/s, peak memory %ld KiB%s\n",
               path, index, MethodName(method), static_cast<unsigned long long>(total), seconds,
               seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0.0, usage.ru_maxrss,
               status == 0 ? "" : " (FAILED)");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <cabinet> <folder index> <-|none>\n", argv[0]);
    return 2;
  }
  return Run(argv[1], static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), std::strcmp(argv[3], "-") == 0);
}
