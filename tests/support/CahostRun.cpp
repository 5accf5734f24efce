#include "CahostRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string ReadAndRemove(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  in.close();
  std::filesystem::remove(path);
  return text;
}

}  // namespace

CCahostResult RunCahost(const std::string& arguments, const std::string& shellPrefix) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("cahost-run-" + std::to_string(getpid()));
  const std::string command = shellPrefix + std::string(MOX_BINARY_DIR) + "/bin/cahost " + arguments + " </dev/null >" +
                              base.string() + ".out 2>" + base.string() + ".err";
  const int raw = std::system(command.c_str());
  CCahostResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadAndRemove(base.string() + ".out");
  result.err = ReadAndRemove(base.string() + ".err");
  return result;
}

std::string NoiseBytes(size_t count) {
  std::string bytes;
  uint32_t state = 2463534242u;
  for (size_t index = 0; index < count; ++index) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    bytes += static_cast<char>(state);
  }
  return bytes;
}
