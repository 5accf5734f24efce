// MsiFormatRecordA: the template in field 0 with its bracketed references.
#include "InstallerFixture.h"

#include <cstring>

namespace {

class FormatTest : public InstallerFixture {
 protected:
  void SetUp() override {
    InstallerFixture::SetUp();
    Open(
        "[properties]\n"
        "INSTALLDIR = C:\\Program Files\\AddOn\n"
        "SUPPORTDIR = C:\\Temp\\Support\n"
        "Inner = NAMEHOLDER\n"
        "NAMEHOLDER = nested value\n");
  }

  // Formats the template with fields 1 = "one", 2 = 42 and 3 left null.
  std::string Format(const char* templateText, MSIHANDLE session) const {
    const MSIHANDLE record = MsiCreateRecord(3);
    MsiRecordSetStringA(record, 0, templateText);
    MsiRecordSetStringA(record, 1, "one");
    MsiRecordSetInteger(record, 2, 42);
    char buffer[512] = {};
    DWORD count = sizeof buffer;
    EXPECT_EQ(MsiFormatRecordA(session, record, buffer, &count), static_cast<UINT>(ERROR_SUCCESS));
    MsiCloseHandle(record);
    return std::string(buffer, count);
  }
};

TEST_F(FormatTest, ExpandsReferences) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Software\\[Manufacturer]", "Software\\Maker"},  // from the package's Property table
      {"[1]-[2]-[3]-[4]", "one-42--"},                  // null and missing fields are empty
      {"[Unknown]x", "x"},
      {"[INSTALLDIR]lib.dll", "C:\\Program Files\\AddOn\\lib.dll"},  // a Directory key ends in "\"
      {"[SUPPORTDIR]", "C:\\Temp\\Support"},                         // not a Directory key: as set
      {"[\\[]1[\\]]", "[1]"},
      {"[[Inner]]", "nested value"},
      {"no brackets", "no brackets"},
      {"[]", "[]"},
      {"open [ never closed", "open [ never closed"},
      {"[ProductName] ([1])", "Host Add-on (one)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.text, session_), c.expected) << "template: " << c.text;
  EXPECT_EQ(Format("a[~]b", session_), std::string("a\0b", 3));
}

TEST_F(FormatTest, FormatsWithoutSessionAndWithoutTemplate) {
  EXPECT_EQ(Format("[1] [Manufacturer]", 0), "one ");
  const MSIHANDLE record = MsiCreateRecord(2);
  MsiRecordSetStringA(record, 1, "first");
  MsiRecordSetStringA(record, 2, "second");
  char buffer[64] = {};
  DWORD count = sizeof buffer;
  EXPECT_EQ(MsiFormatRecordA(session_, record, buffer, &count), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_STREQ(buffer, "1: first 2: second ");
  MsiCloseHandle(record);
}

TEST_F(FormatTest, ReportsAResultLongerThanTheBufferWithoutPromisingItsContent) {
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringA(record, 0, "[Manufacturer] and more");
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  DWORD count = sizeof buffer;
  EXPECT_EQ(MsiFormatRecordA(session_, record, buffer, &count), static_cast<UINT>(ERROR_MORE_DATA));
  EXPECT_EQ(std::memchr(buffer, '\0', sizeof buffer), nullptr);
  EXPECT_EQ(count, 14u);
  EXPECT_EQ(MsiFormatRecordA(session_, 0xBAD, buffer, &count), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiFormatRecordA(0xBAD, record, buffer, &count), static_cast<UINT>(ERROR_INVALID_HANDLE));
  MsiCloseHandle(record);
}

TEST_F(FormatTest, ReadsTheTemplateAsCharactersOfTheActiveCodePage) {
  const std::string zeOneZo =
      "\x83\x5B"
      "1"
      "\x83\x5D";  // Shift-JIS katakana ZE, 1, ZO
  sim::SetActiveCodePage(932);
  EXPECT_EQ(Format(zeOneZo.c_str(), session_), zeOneZo);
  sim::SetActiveCodePage(1252);  // there the same bytes hold the reference [1\x83] to a property never set
  EXPECT_EQ(Format(zeOneZo.c_str(), session_), "\x83");
}

TEST_F(FormatTest, DeferredActionsSeeOnlyTheirData) {
  sim::EnterDeferredMode(session_, "Software\\Maker\\moxCabinet");
  EXPECT_EQ(Format("[CustomActionData]|[Manufacturer]|[ProductCode]", session_),
            "Software\\Maker\\moxCabinet||{11111111-2222-3333-4444-555555555555}");
  sim::LeaveDeferredMode(session_);
  EXPECT_EQ(Format("[CustomActionData]|[Manufacturer]", session_), "|Maker");
}

}  // namespace
