// The system error code each failing registry call leaves, as the LSTATUS Windows returns for the same
// situation.
#include "RegistryTestSupport.h"
#include "SystemError.h"

#include <functional>

namespace registry_test {
namespace {

const char kKey[] = "Software\\Maker\\Product";

struct CRegistryFailure {
  const char* what;
  std::function<bool(CKey& existing)> call;  // existing: kKey below HKCU, opened for reading only
  uint32_t code;
};

TEST_F(RegistryTest, EachRefusalLeavesTheCodeWindowsReturns) {
  const CRegistryFailure cases[] = {
      {"key that does not exist",
       [](CKey&) {
         CKey key;
         return key.Open(platform::UserHive(), "Software\\Absent");
       },
       platform::SYSTEM_FILE_NOT_FOUND},
      {"key below HKLM created by a standard user",
       [](CKey&) {
         sim::SetUserRights(sim::UserRights::Standard);
         CKey key;
         return key.Create(platform::MachineHive(), kKey);
       },
       platform::SYSTEM_ACCESS_DENIED},
      {"value written through a key opened for reading", [](CKey& existing) { return existing.SetString("v", "x"); },
       platform::SYSTEM_ACCESS_DENIED},
      {"value that does not exist",
       [](CKey& existing) {
         std::vector<uint8_t> data;
         return platform::ReadRegistryValue(existing.Get(), "absent", data);
       },
       platform::SYSTEM_FILE_NOT_FOUND},
      {"subkey past the last",
       [](CKey& existing) {
         std::string name;
         return platform::EnumRegistrySubkey(existing.Get(), 1, name, 1024);
       },
       platform::SYSTEM_NO_MORE_ITEMS},
      {"subkey name longer than the buffer",
       [](CKey& existing) {
         std::string name;
         return platform::EnumRegistrySubkey(existing.Get(), 0, name, 4);
       },
       platform::SYSTEM_MORE_DATA},
      {"key name longer than 255 characters",
       [](CKey&) {
         CKey key;
         return key.Create(platform::UserHive(), "Software\\" + std::string(256, 'k'));
       },
       platform::SYSTEM_INVALID_PARAMETER},
  };
  for (const CRegistryFailure& failure : cases) {
    SCOPED_TRACE(failure.what);
    sim::SetUserRights(sim::UserRights::Administrator);
    {
      CKey writer;
      ASSERT_TRUE(writer.Create(platform::UserHive(), std::string(kKey) + "\\Subkey"));
    }
    CKey existing;
    ASSERT_TRUE(existing.Open(platform::UserHive(), kKey));
    ASSERT_FALSE(failure.call(existing));
    EXPECT_EQ(platform::LastSystemError(), failure.code) << platform::DescribeSystemError(failure.code);
  }
}

}  // namespace
}  // namespace registry_test
