// Keys and values through the registry operations the custom actions use.
#include "RegistryTestSupport.h"

namespace registry_test {
namespace {

using platform::MachineHive;
using platform::UserHive;

TEST_F(RegistryTest, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling) {
  CKey writer;
  ASSERT_TRUE(writer.Create(UserHive(), "Software\\MoxTech\\Setup"));
  ASSERT_TRUE(writer.SetString("InstallDir", "C:\\Mox"));
  ASSERT_TRUE(writer.SetString("Other", "x"));
  // Writing under another spelling replaces the data in place; name and position stay.
  ASSERT_TRUE(writer.SetString("INSTALLDIR", "D:\\Mox"));

  CKey reader;
  ASSERT_TRUE(reader.Open(UserHive(), "SOFTWARE\\moxtech\\SETUP"));
  // "D:\Mox" is 6 characters, and SetString stores one more byte for the terminator, so the
  // expected vector is built with an explicit length of 7.
  EXPECT_EQ(reader.Bytes("installdir"), Bytes(std::string("D:\\Mox", 7)));
  // "InstallDir" stays ahead of "Other" with its first spelling, so the write under "INSTALLDIR"
  // replaced the value in place instead of appending a new one.
  EXPECT_EQ(reader.ValueNames(), (std::vector<std::string>{"InstallDir", "Other"}));

  CKey parent;
  ASSERT_TRUE(parent.Open(UserHive(), "software"));
  // The parent opened as "software" still lists the subkey under the spelling the writer first
  // used.
  EXPECT_EQ(parent.SubkeyNames(), std::vector<std::string>{"MoxTech"});
  // Creating an existing key under another spelling adds nothing.
  CKey again;
  ASSERT_TRUE(again.Create(UserHive(), "SOFTWARE\\MOXTECH"));
  // The list is read again after the Create to prove no second subkey appeared.
  EXPECT_EQ(parent.SubkeyNames(), std::vector<std::string>{"MoxTech"});
}

// Not ASCII alone: a file's record named by its path must be found again whatever the case of an
// accented letter of the folder (Windows-1252) or of a full-width one (Japanese).
TEST_F(RegistryTest, NamesMatchIgnoringTheCaseOfEveryLetterOfTheCodePage) {
  // codePage is active for the whole case; written is the spelling stored, and looked is the
  // other-case spelling used to open, read and delete.
  struct Case {
    unsigned codePage;
    std::string written;
    std::string looked;
  };
  const std::vector<Case> cases = {
      {1252, "C:\\M\xFCller\\\xE9t\xE9.txt", "c:\\M\xDCLLER\\\xC9T\xC9.TXT"},  // Müller\été, MÜLLER\ÉTÉ
      {932, "\x82\x81\x83\xBF", "\x82\x60\x83\x9F"},                           // ａα, ＡΑ
  };
  for (const Case& c : cases) {
    // The page is set back to 1252 before any assertion, because a failing ASSERT returns early
    // and the fixture's TearDown does not reset the code page.
    sim::SetActiveCodePage(c.codePage);
    CKey writer;
    const bool written = writer.Create(UserHive(), "Software\\Files\\" + c.written) && writer.SetString(c.written, "x");
    CKey reader;
    const bool opened = reader.Open(UserHive(), "Software\\Files\\" + c.looked);
    // When the open failed, data is left empty so the comparison below fails instead of reading
    // through an unopened key.
    const std::vector<uint8_t> data = opened ? reader.Bytes(c.looked) : std::vector<uint8_t>();
    // The delete goes through the writer's handle using the other spelling, which tests case
    // folding of the value name from the writing side too.
    const bool deleted = platform::DeleteRegistryValue(writer.Get(), c.looked);
    sim::SetActiveCodePage(1252);
    ASSERT_TRUE(written) << c.written;
    EXPECT_TRUE(opened) << c.looked;
    // "x" plus its terminator: the two-byte string that SetString stored.
    EXPECT_EQ(data, Bytes(std::string("x", 2))) << c.looked;
    EXPECT_TRUE(deleted) << c.looked;
    EXPECT_TRUE(writer.ValueNames().empty()) << c.looked;
  }
}

TEST_F(RegistryTest, SubkeysEnumerateInUpperCaseNameOrderAndValuesInCreationOrder) {
  CKey root;
  ASSERT_TRUE(root.Create(MachineHive(), "Software\\Order"));
  // Upper-case forms decide the order: "a1" becomes "A1" and follows "A", "b" becomes "B" and
  // precedes "C", and "10" precedes "9" because '1' is less than '9'.
  for (const char* name : {"b", "_x", "A", "C", "a1", "10", "9"}) {
    CKey subkey;
    ASSERT_TRUE(subkey.Create(root.Get(), name));
  }
  // Windows compares upper-case forms, so "_" (0x5F) sorts after the letters.
  EXPECT_EQ(root.SubkeyNames(), (std::vector<std::string>{"10", "9", "A", "a1", "b", "C", "_x"}));

  for (const char* name : {"zeta", "Alpha", "mid", "beta"}) ASSERT_TRUE(root.SetDword(name, 1));
  // Deleting "mid" by the name "MID" removes it, and "new" is then appended at the end rather than
  // filling the gap.
  ASSERT_TRUE(platform::DeleteRegistryValue(root.Get(), "MID"));
  ASSERT_TRUE(root.SetDword("new", 2));
  EXPECT_EQ(root.ValueNames(), (std::vector<std::string>{"zeta", "Alpha", "beta", "new"}));
}

TEST_F(RegistryTest, AllValueTypesKeepTypeAndBytes) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // String data carries its terminators through explicit lengths, "text\0" being 5 bytes, because
  // SetBytes stores exactly what it is given, unlike SetString.
  const std::vector<Case> cases = {
      {"sz", platform::REGISTRY_SZ, Bytes(std::string("text\0", 5))},
      {"expand", platform::REGISTRY_EXPAND_SZ, Bytes(std::string("%TEMP%\\x\0", 9))},
      {"binary", platform::REGISTRY_BINARY, {0, 1, 0xFE, 0xFF}},
      {"dword", platform::REGISTRY_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"multi", platform::REGISTRY_MULTI_SZ, Bytes(std::string("a\0bc\0\0", 6))},
      {"qword", platform::REGISTRY_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"none", platform::REGISTRY_NONE, {}},
      {"", platform::REGISTRY_SZ, Bytes(std::string("default\0", 8))},
  };
  CKey key;
  ASSERT_TRUE(key.Create(UserHive(), "Types"));
  for (const Case& c : cases) ASSERT_TRUE(key.SetBytes(c.name, c.type, c.data)) << c.name;
  for (const Case& c : cases) {
    // type and size start at 99 so the checks prove QueryRegistryValue overwrote them, including a
    // size of 0 for "none".
    uint32_t type = 99;
    uint32_t size = 99;
    ASSERT_TRUE(platform::QueryRegistryValue(key.Get(), c.name, type, size)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(size, c.data.size()) << c.name;
    EXPECT_EQ(key.Bytes(c.name), c.data) << c.name;
  }
}

TEST_F(RegistryTest, AReadOnlyHandleRefusesWritesButItsSubkeysAreCheckedOnTheirOwn) {
  CKey writer;
  ASSERT_TRUE(writer.Create(UserHive(), "Locked\\Existing"));
  ASSERT_TRUE(writer.SetString("value", "kept"));

  CKey reader;
  ASSERT_TRUE(reader.Open(UserHive(), "Locked"));
  // Open yields a read-only handle here, so writes through it fail while the Create-made writer
  // could write.
  EXPECT_FALSE(reader.SetString("value", "changed"));
  CKey child;
  // The child is opened with Open as well, so it is read-only for its own reason, and neither a
  // write nor a delete changes "kept".
  ASSERT_TRUE(child.Open(reader.Get(), "Existing"));
  EXPECT_FALSE(child.SetString("value", "changed"));
  EXPECT_FALSE(platform::DeleteRegistryValue(child.Get(), "value"));
  EXPECT_EQ(child.Bytes("value"), Bytes(std::string("kept\0", 5)));
  // Windows checks a key opened or created below a handle against that key's own security, not
  // against the handle's access: a read-only parent creates a writable subkey, several levels deep.
  CKey created;
  // Both missing levels are created beneath the read-only handle, and the new key is writable.
  EXPECT_TRUE(created.Create(reader.Get(), "Missing\\Deeper"));
  EXPECT_TRUE(created.SetString("value", "new"));
  EXPECT_EQ(reader.SubkeyNames(), (std::vector<std::string>{"Existing", "Missing"}));
  // Create on the existing subkey also returns a writable handle, where the earlier Open returned
  // a read-only one.
  EXPECT_TRUE(created.Create(reader.Get(), "Existing"));
  EXPECT_TRUE(created.SetString("value", "changed"));
}

TEST_F(RegistryTest, AStandardUserReadsTheMachineHiveButCannotCreateOrWriteThere) {
  CKey key;
  ASSERT_TRUE(key.Create(MachineHive(), "Software\\Maker"));
  ASSERT_TRUE(key.SetString("value", "kept"));
  key.Close();

  // Standard rights last until TearDown restores Administrator.
  sim::SetUserRights(sim::UserRights::Standard);
  // Access is checked against the key's own security, also when it exists already.
  EXPECT_FALSE(key.Create(MachineHive(), "Software\\Maker"));
  EXPECT_FALSE(key.Create(MachineHive(), "Software\\Other"));
  // Writing a value directly on the hive handle fails too; the data is just a one-byte terminator.
  EXPECT_FALSE(platform::WriteRegistryValue(MachineHive(), "value", platform::REGISTRY_SZ, "", 1));
  ASSERT_TRUE(key.Open(MachineHive(), "Software\\Maker"));
  EXPECT_EQ(key.Bytes("value"), Bytes(std::string("kept\0", 5)));
  CKey below;
  // A Create below the read-only machine key fails because the new key lies in the machine hive.
  EXPECT_FALSE(below.Create(key.Get(), "Sub"));
  // The same relative path succeeds under the user's own hive.
  EXPECT_TRUE(below.Create(UserHive(), "Software\\Maker\\Sub"));
  EXPECT_TRUE(below.SetString("value", "the user's own"));
}

// The path the key lands on, seen from a 64-bit process without a view flag.
TEST_F(RegistryTest, ThirtyTwoBitDllsSeeTheWow64NodeInPlaceOfTheMachinesSoftwareKey) {
  using platform::RegistryView;
  // Each case gives the process bitness and view flag used at creation, and the machine path where
  // the key must later be found by a 64-bit process with no view flag.
  struct {
    sim::Bitness bitness;
    RegistryView view;
    const char* machinePath;
  } const cases[] = {
      {sim::Bitness::X64, RegistryView::Own, "Software\\Maker"},
      {sim::Bitness::X64, RegistryView::Bits32, "Software\\WOW6432Node\\Maker"},
      {sim::Bitness::X86, RegistryView::Own, "Software\\WOW6432Node\\Maker"},
      {sim::Bitness::X86, RegistryView::Bits32, "Software\\WOW6432Node\\Maker"},
      {sim::Bitness::X86, RegistryView::Bits64, "Software\\Maker"},
  };
  for (const auto& c : cases) {
    // Emptying the registry between cases lets the single-subkey check count only this case's key.
    ASSERT_TRUE(Load(""));
    sim::SetProcessBitness(c.bitness);
    platform::RegistryKey created = nullptr;
    // The upper-case SOFTWARE is redirected like Software, since paths compare ignoring case.
    ASSERT_TRUE(platform::CreateRegistryKey(MachineHive(), "SOFTWARE\\Maker", created, c.view));
    platform::CloseRegistryKey(created);
    ASSERT_TRUE(platform::CreateRegistryKey(UserHive(), "Software\\Maker", created, c.view));
    platform::CloseRegistryKey(created);
    // The other view is always the one opposite the process: Bits64 for an X86 process, Bits32 for
    // X64.
    EXPECT_EQ(platform::OtherRegistryView(),
              c.bitness == sim::Bitness::X86 ? RegistryView::Bits64 : RegistryView::Bits32);

    // Switching back to X64 first means machinePath is looked up with no redirection, exactly as
    // written.
    sim::SetProcessBitness(sim::Bitness::X64);
    CKey landed;
    EXPECT_TRUE(landed.Open(MachineHive(), c.machinePath)) << c.machinePath;
    CKey machineSoftware;
    ASSERT_TRUE(machineSoftware.Open(MachineHive(), "Software"));
    // Machine Software holds either Maker or WOW6432Node, never both.
    EXPECT_EQ(machineSoftware.SubkeyNames().size(), 1u) << "the key lands in one view only";
    EXPECT_TRUE(landed.Open(UserHive(), "Software\\Maker")) << "HKCU\\Software is shared by both views";
  }
}

TEST_F(RegistryTest, MissingKeysValuesAndBadHandlesFail) {
  CKey key;
  EXPECT_FALSE(key.Open(UserHive(), "No\\Such\\Key"));
  ASSERT_TRUE(key.Create(UserHive(), "A\\B\\C"));  // every missing level is created
  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_FALSE(platform::QueryRegistryValue(key.Get(), "missing", type, size));
  EXPECT_FALSE(platform::DeleteRegistryValue(key.Get(), "missing"));
  // CR and LF in a value name are refused.
  EXPECT_FALSE(key.SetString("two\r\nlines", "a line break would split the saved file"));
  std::string name;
  // The new key C has no values or subkeys yet, so index 0 already fails.
  EXPECT_FALSE(platform::EnumRegistryValue(key.Get(), 0, name, type, 1024));
  EXPECT_FALSE(platform::EnumRegistrySubkey(key.Get(), 0, name, 1024));

  // The paths have a leading separator, an empty segment, a 256-character name and a line break.
  const std::vector<std::string> badPaths = {"\\Leading", "Double\\\\Slash", std::string(256, 'k'), "Line\nBreak"};
  for (const std::string& path : badPaths) {
    CKey bad;
    EXPECT_FALSE(bad.Create(UserHive(), path)) << path;
  }

  platform::RegistryKey closed = nullptr;
  ASSERT_TRUE(platform::OpenRegistryKey(UserHive(), "A", closed));
  platform::CloseRegistryKey(closed);
  // Every call on the closed handle must fail.
  EXPECT_FALSE(platform::QueryRegistryValue(closed, "x", type, size));
  EXPECT_FALSE(platform::WriteRegistryValue(closed, "x", platform::REGISTRY_DWORD, &size, 4));
  EXPECT_FALSE(platform::EnumRegistrySubkey(closed, 0, name, 1024));
  platform::CloseRegistryKey(closed);  // closing twice is harmless
}

TEST_F(RegistryTest, EnumerationFailsWhenTheNameDoesNotFitTheCapacity) {
  CKey key;
  ASSERT_TRUE(key.Create(UserHive(), "Capacity\\abcde"));
  ASSERT_TRUE(key.Open(UserHive(), "Capacity"));
  std::string name;
  // Capacity counts the terminator: a 5-letter name needs 6.
  EXPECT_FALSE(platform::EnumRegistrySubkey(key.Get(), 0, name, 5));  // no room for the terminator
  EXPECT_TRUE(platform::EnumRegistrySubkey(key.Get(), 0, name, 6));
  EXPECT_EQ(name, "abcde");

  CKey writer;
  // Create on the existing key gives a writable handle; the one from Open above is read-only.
  ASSERT_TRUE(writer.Create(UserHive(), "Capacity"));
  ASSERT_TRUE(writer.SetDword("vwxyz", 1));
  uint32_t type = 0;
  EXPECT_FALSE(platform::EnumRegistryValue(writer.Get(), 0, name, type, 5));
  EXPECT_TRUE(platform::EnumRegistryValue(writer.Get(), 0, name, type, 6));
  EXPECT_EQ(type, platform::REGISTRY_DWORD);
}

TEST_F(RegistryTest, DeletingEveryCollectedValueOfALargeKeyLeavesSubkeys) {
  CKey key;
  ASSERT_TRUE(key.Create(UserHive(), "Files"));
  CKey child;
  ASSERT_TRUE(child.Create(key.Get(), "Sub"));
  for (int index = 0; index < 20000; ++index) ASSERT_TRUE(key.SetString("C:\\f" + std::to_string(index), ""));
  // All names are collected before any deletion, so removing values never shifts the indices being
  // enumerated.
  std::vector<std::string> names = key.ValueNames();
  ASSERT_EQ(names.size(), 20000u);
  for (const std::string& name : names) ASSERT_TRUE(platform::DeleteRegistryValue(key.Get(), name));
  EXPECT_TRUE(key.ValueNames().empty());
  EXPECT_EQ(key.SubkeyNames(), std::vector<std::string>{"Sub"});
}

TEST_F(RegistryTest, OpenKeyCountFollowsOpensAndCloses) {
  EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
  {
    CKey first;
    CKey second;
    ASSERT_TRUE(first.Create(UserHive(), "Count"));
    ASSERT_TRUE(second.Open(first.Get(), ""));  // an empty path opens the same key again
    EXPECT_EQ(sim::OpenRegistryKeyCount(), 2u);
  }
  // Both CKey destructors closed their handles at the end of the block.
  EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
}

}  // namespace
}  // namespace registry_test
