// The registry file: the registry editor's text form read, written and rejected.
#include "RegistryTestSupport.h"

namespace registry_test {
namespace {

using platform::UserHive;

// Written exactly as the store writes it, so loading and saving must give the same bytes back.
const char kCanonicalFile[] = R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software]

[HKEY_CURRENT_USER\Software\Mox Tech]
@="default \"quoted\" C:\\Program Files\\"
"Empty"=""
"Path"="C:\\Users\\name\\"
"Count"=dword:0000002a
"Unicode"="grüße"
"Expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00
"Multi"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00
"Big"=hex(b):01,00,00,00,00,00,00,80
"Nothing"=hex(0):
"ShortDword"=hex(4):01,02
"Lines"=hex(1):61,00,0a,00,62,00,00,00
"Blob"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19,1a,1b,1c,1d
"Name \"with\" quote\\"="x"

[HKEY_CURRENT_USER\Software\Mox Tech\Empty Key]

[HKEY_LOCAL_MACHINE]
"HiveValue"=dword:00000001

[HKEY_LOCAL_MACHINE\Software]

[HKEY_LOCAL_MACHINE\Software\Mox Tech]
"Name"="machine"

)";

TEST_F(RegistryTest, FileRoundTripKeepsEveryValueAndItsBytes) {
  std::string path = scratch_.Path("state.reg");
  WriteHostFile(path, kCanonicalFile);
  ASSERT_TRUE(Load(path));
  EXPECT_EQ(sim::ExportRegistry(), kCanonicalFile);

  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"", platform::REGISTRY_SZ, std::string("default \"quoted\" C:\\Program Files\\\0", 35)},
      {"Empty", platform::REGISTRY_SZ, std::string("\0", 1)},
      {"Path", platform::REGISTRY_SZ, std::string("C:\\Users\\name\\\0", 15)},
      {"Count", platform::REGISTRY_DWORD, std::string("\x2a\0\0\0", 4)},
      {"Unicode", platform::REGISTRY_SZ,
       std::string("gr\xC3\xBC\xC3\x9F"
                   "e\0",
                   8)},
      {"Expand", platform::REGISTRY_EXPAND_SZ, std::string("%TEMP%\0", 7)},
      {"Multi", platform::REGISTRY_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"Big", platform::REGISTRY_QWORD, std::string("\x01\0\0\0\0\0\0\x80", 8)},
      {"Nothing", platform::REGISTRY_NONE, std::string()},
      {"ShortDword", platform::REGISTRY_DWORD, std::string("\x01\x02", 2)},
      {"Lines", platform::REGISTRY_SZ, std::string("a\nb\0", 4)},
      {"Name \"with\" quote\\", platform::REGISTRY_SZ, std::string("x\0", 2)},
  };
  CKey key;
  ASSERT_TRUE(key.Open(UserHive(), "Software\\Mox Tech"));
  for (const Case& c : cases) {
    uint32_t type = 0;
    uint32_t size = 0;
    ASSERT_TRUE(platform::QueryRegistryValue(key.Get(), c.name, type, size)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(key.Bytes(c.name), Bytes(c.data)) << c.name;
  }
  EXPECT_EQ(key.Bytes("Blob").size(), 30u);
  key.Close();

  // A change forces a save; undoing it gives the original bytes on disk.
  ASSERT_TRUE(key.Create(UserHive(), "Software\\Mox Tech"));
  ASSERT_TRUE(key.SetString("Path", "C:\\Users\\name\\"));
  key.Close();
  EXPECT_EQ(ReadHostFile(path), kCanonicalFile);
}

TEST_F(RegistryTest, ValuesWrittenThroughHandlesSurviveSaveAndReload) {
  std::string path = scratch_.Path("written.reg");
  ASSERT_TRUE(Load(path));  // a missing file is an empty registry
  {
    CKey key;
    ASSERT_TRUE(key.Create(UserHive(), "Software\\Round"));
    ASSERT_TRUE(key.SetString("quote", "say \"hi\"\\"));
    ASSERT_TRUE(key.SetString("expand", "%SystemRoot%\\x", platform::REGISTRY_EXPAND_SZ));
    ASSERT_TRUE(key.SetBytes("raw", platform::REGISTRY_SZ, Bytes(std::string("no terminator"))));
    ASSERT_TRUE(key.SetBytes("inner", platform::REGISTRY_SZ, Bytes(std::string("a\0b\0", 4))));
    ASSERT_TRUE(key.SetBytes("latin1", platform::REGISTRY_MULTI_SZ, Bytes(std::string("caf\xE9\0\0", 6))));
    ASSERT_TRUE(key.SetDword("number", 0xDEADBEEF));
    ASSERT_TRUE(key.SetString("", "default"));
  }
  std::string saved = ReadHostFile(path);
  std::string exported = sim::ExportRegistry();
  EXPECT_EQ(saved, exported);
  EXPECT_NE(saved.find("\"number\"=dword:deadbeef\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"quote\"=\"say \\\"hi\\\"\\\\\"\n"), std::string::npos) << saved;

  ASSERT_TRUE(Load(""));
  ASSERT_TRUE(Load(path));
  EXPECT_EQ(sim::ExportRegistry(), exported);
  CKey key;
  ASSERT_TRUE(key.Open(UserHive(), "Software\\Round"));
  EXPECT_EQ(key.Bytes("raw"), Bytes("no terminator"));
  EXPECT_EQ(key.Bytes("inner"), Bytes(std::string("a\0b\0", 4)));
  EXPECT_EQ(key.Bytes("latin1"), Bytes(std::string("caf\xE9\0\0", 6)));  // not UTF-8, still unchanged
  EXPECT_EQ(key.Bytes("expand"), Bytes(std::string("%SystemRoot%\\x\0", 15)));
}

TEST_F(RegistryTest, ReadsTheFormsOtherWritersUse) {
  std::string path = scratch_.Path("edited.reg");
  WriteHostFile(path,
                "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                "\r\n"
                "; prepared by hand\r\n"
                "[hkey_current_user\\Software\\X]\r\n"
                "\"a\"=dword:FF\r\n"
                "\"b\"=hex:01,02,\\\r\n"
                "    03 , 04\r\n"
                "\"gone\"=\"soon\"\r\n"
                "\"gone\"=-\r\n"
                "[HKEY_CURRENT_USER\\SOFTWARE\\x\\Removed]\r\n"
                "\"v\"=\"w\"\r\n"
                "[-HKEY_CURRENT_USER\\Software\\X\\removed]\r\n"
                "[HKEY_CURRENT_USER\\Software\\X]\r\n"
                "\"A\"=\"again\"\r\n");
  ASSERT_TRUE(Load(path));
  EXPECT_EQ(sim::ExportRegistry(),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\X]\n"
            "\"a\"=\"again\"\n"
            "\"b\"=hex:01,02,03,04\n\n");
}

TEST_F(RegistryTest, MalformedFileNamesFileAndLineAndChangesNothing) {
  struct Case {
    std::string body;  // follows three good lines, except for the header case
    int line;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"[HKEY_CURRENT_USER\\A]\n", 1, "header"},
      {"\"p\"=\"C:\\dir\"\n", 4, "backslash"},
      {"\"d\"=dword:123456789\n", 4, "dword"},
      {"\"d\"=dword:12x4\n", 4, "dword"},
      {"\"h\"=hex:1,2\n", 4, "hex data"},
      {"\"h\"=hex:01,02,\n", 4, "hex data"},
      {"\"h\"=hex(zz):01\n", 4, "hex(type)"},
      {"\n\"h\"=hex:01,\\\n  zz\n", 5, "hex data"},
      {"\"h\"=hex:01,\\\n", 4, "end of the file"},
      {"\"e\"=hex(2):41\n", 4, "even number"},
      {"\"s\"=\"open\n", 4, "closing quote"},
      {"\"s\"=\"x\" tail\n", 4, "after the closing quote"},
      {"\"s\" \"x\"\n", 4, "'='"},
      {"\"s\"=text\n", 4, "unknown value data"},
      {"[HKEY_CURRENT_USER\\A\n", 4, "']'"},
      {"[HKEY_USERS\\A]\n", 4, "unknown hive"},
      {"[HKEY_CURRENT_USER\\A\\\\B]\n", 4, "empty key name"},
      {"[-HKEY_CURRENT_USER]\n", 4, "hive"},
      {"hello\n", 4, "expected a [key]"},
      {"[-HKEY_CURRENT_USER\\Ok]\n\"after\"=\"removal\"\n", 5, "outside of a key section"},
  };
  std::string goodPath = scratch_.Path("good.reg");
  WriteHostFile(goodPath, kCanonicalFile);
  ASSERT_TRUE(Load(goodPath));
  const std::string before = sim::ExportRegistry();

  std::string badPath = scratch_.Path("bad.reg");
  for (const Case& c : cases) {
    std::string text =
        c.line == 1 ? c.body : "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Ok]\n" + c.body;
    WriteHostFile(badPath, text);
    sim::LoadError error;
    EXPECT_FALSE(sim::LoadRegistryFile(badPath, error)) << c.body;
    EXPECT_EQ(error.file, badPath) << c.body;
    EXPECT_EQ(error.line, c.line) << c.body;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.body << " gave " << error.message;
    EXPECT_EQ(error.Describe().rfind(badPath + ":" + std::to_string(c.line) + ": ", 0), 0u) << error.Describe();
    EXPECT_EQ(ReadHostFile(badPath), text);
    EXPECT_EQ(sim::ExportRegistry(), before) << c.body;
  }

  // The registry still belongs to the good file: a change is saved there.
  CKey key;
  ASSERT_TRUE(key.Create(UserHive(), "Software\\Mox Tech"));
  ASSERT_TRUE(key.SetString("After", "failure"));
  key.Close();
  EXPECT_NE(ReadHostFile(goodPath).find("\"After\"=\"failure\""), std::string::npos);
}

TEST_F(RegistryTest, LoadingReplacesTheRegistryAndDropsOpenHandles) {
  CKey key;
  ASSERT_TRUE(key.Create(UserHive(), "Before"));
  std::string path = scratch_.Path("other.reg");
  WriteHostFile(path, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\After]\n\n");
  ASSERT_TRUE(Load(path));
  EXPECT_EQ(sim::OpenRegistryKeyCount(), 0u);
  EXPECT_FALSE(key.SetString("stale", "x"));
  CKey probe;
  EXPECT_FALSE(probe.Open(UserHive(), "Before"));
  EXPECT_TRUE(probe.Open(UserHive(), "After"));
}

}  // namespace
}  // namespace registry_test
