// No exception leaves an export: the installer's host process would end with it. Memory runs out at
// the first allocation of each action (this test program replaces the global allocator, which the
// loaded libraries use too); the action logs what failed and fails the install with 1603.
#include "HostFileBytes.h"
#include "ScratchFolder.h"
#include "Simulator.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace {

// -1: allocations succeed; n >= 0: the allocation after n more fails, once.
std::atomic<int> AllocationsBeforeFailure{-1};

}  // namespace

void* operator new(std::size_t size) {
  int left = AllocationsBeforeFailure.load();
  while (left >= 0 && !AllocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// The replacement pair allocates with malloc, so free is its matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using Export = UINT (*)(MSIHANDLE);

struct ExportCase {
  const char* library;
  const char* name;
  const char* logFile;
};

const ExportCase kExports[] = {
    {"moxCabinet", "moxSetCabData", "wexInstall.log"},  {"moxCabinet", "moxInitFolders", "wexInstall.log"},
    {"moxCabinet", "moxExtractCab", "wexInstall.log"},  {"moxCabinet", "moxRemoveCab", "wexInstall.log"},
    {"moxCabinet", "moxDisk1Prompt", "wexInstall.log"}, {"tqCustom", "tqSetDefaults", "wexInstall.log"},
    {"tqCustom", "tqUpdateKIVTools", "wexInstall.log"}, {"zdDialog", "zdDialog", "wexInstall.log"},
};

TEST(ExportGuard, AnExceptionInAnyActionIsLoggedAndFailsTheInstall) {
  const CScratchFolder scratch("exports");
  const std::string& hostTemp = scratch.Root();
  for (const ExportCase& exportCase : kExports) {
    SCOPED_TRACE(exportCase.name);
    sim::ResetFileSystem();
    sim::SetTempFolder("Z:" + hostTemp + "\\");
    sim::LoadError error;
    ASSERT_TRUE(sim::LoadRegistryFile("", error));
    MSIHANDLE session = sim::OpenSession("", "", error);
    ASSERT_NE(session, 0u) << error.Describe();
    const std::string libraryPath = std::string(MOX_BINARY_DIR) + "/bin/lib" + exportCase.library + ".so";
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto action = reinterpret_cast<Export>(::dlsym(library, exportCase.name));
    ASSERT_NE(action, nullptr);

    AllocationsBeforeFailure = 0;
    const UINT result = action(session);
    AllocationsBeforeFailure = -1;

    EXPECT_EQ(result, 1603u);
    const std::string log = cabtest::ReadHostFile(hostTemp + "/" + exportCase.logFile);
    EXPECT_NE(log.find(std::string(" !=> ") + exportCase.name + " failed: std::bad_alloc\r\n"), std::string::npos)
        << log;
    std::filesystem::remove(hostTemp + "/" + exportCase.logFile);
    ::dlclose(library);
    sim::CloseSession(session);
  }
}

}  // namespace
