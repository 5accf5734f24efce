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

CScratchFolder::CScratchFolder(const std::string& name)
    : root_((std::filesystem::temp_directory_path() / ("cahost-" + name + "-" + std::to_string(getpid()))).string()) {
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);
}

CScratchFolder::~CScratchFolder() {
  std::error_code ignored;
  // Folders made read-only by a test must be writable again before they can be emptied.
  for (auto entry = std::filesystem::recursive_directory_iterator(root_, ignored);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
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
