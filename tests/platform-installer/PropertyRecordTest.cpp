// Properties, records and the handle table.
#include "InstallerFixture.h"

#include <cstring>

namespace {

using PropertyRecordTest = InstallerFixture;

TEST_F(PropertyRecordTest, GetPropertyFollowsTheBufferRules) {
  Open("[properties]\nLONG = " + std::string(300, 'v') + "\n");
  char small[260] = {};
  DWORD count = sizeof small;
  EXPECT_EQ(MsiGetPropertyA(session_, "LONG", small, &count), static_cast<UINT>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 300u);
  EXPECT_EQ(std::memchr(small, '\0', sizeof small), nullptr) << "a buffer that is too small holds nothing usable";

  std::vector<char> large(301);
  count = 301;
  EXPECT_EQ(MsiGetPropertyA(session_, "LONG", large.data(), &count), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(count, 300u);
  EXPECT_EQ(std::string(large.data()), std::string(300, 'v'));

  count = 300;  // room for the text but not its terminator
  EXPECT_EQ(MsiGetPropertyA(session_, "LONG", large.data(), &count), static_cast<UINT>(ERROR_MORE_DATA));

  count = 0;
  EXPECT_EQ(MsiGetPropertyA(session_, "LONG", nullptr, &count), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(count, 300u);

  count = sizeof small;
  EXPECT_EQ(MsiGetPropertyA(session_, "UNSET", small, &count), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(count, 0u);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(MsiGetPropertyA(session_, "LONG", small, nullptr), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsiGetPropertyA(0xBAD, "LONG", small, &count), static_cast<UINT>(ERROR_INVALID_HANDLE));
}

TEST_F(PropertyRecordTest, SetPropertyStoresAndEmptyRemoves) {
  Open("");
  EXPECT_EQ(MsiSetPropertyA(session_, "NEWPROP", "value"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(sim::GetProperty(session_, "NEWPROP"), "value");
  EXPECT_EQ(MsiEvaluateConditionA(session_, "NEWPROP"), MSICONDITION_TRUE);
  EXPECT_EQ(MsiSetPropertyA(session_, "NEWPROP", ""), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiEvaluateConditionA(session_, "NEWPROP"), MSICONDITION_FALSE);
  EXPECT_EQ(MsiSetPropertyA(session_, "", "x"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsiSetPropertyA(0xBAD, "P", "x"), static_cast<UINT>(ERROR_INVALID_HANDLE));
  // Property names are case-sensitive.
  sim::SetProperty(session_, "Case", "upper");
  EXPECT_EQ(Property("case"), "");
  EXPECT_EQ(Property("Case"), "upper");
}

TEST_F(PropertyRecordTest, DeferredModeHidesPropertiesAndRefusesSets) {
  Open("[properties]\nVISIBLE = before\nUserSID = S-1-5-21-1\n");
  sim::EnterDeferredMode(session_, "the data");
  EXPECT_EQ(Property("CustomActionData"), "the data");
  EXPECT_EQ(Property("VISIBLE"), "");
  EXPECT_EQ(Property("ProductCode"), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(Property("UserSID"), "S-1-5-21-1");
  EXPECT_EQ(MsiSetPropertyA(session_, "VISIBLE", "changed"), static_cast<UINT>(ERROR_FUNCTION_FAILED));
  EXPECT_EQ(MsiGetActiveDatabase(session_), 0u);
  sim::LeaveDeferredMode(session_);
  EXPECT_EQ(Property("VISIBLE"), "before");
  EXPECT_EQ(Property("CustomActionData"), "");
}

TEST_F(PropertyRecordTest, RecordsHoldNullIntegerAndTextFields) {
  const MSIHANDLE record = MsiCreateRecord(3);
  ASSERT_NE(record, 0u);
  EXPECT_EQ(MsiRecordGetFieldCount(record), 3u);
  for (UINT field = 0; field <= 4; ++field) EXPECT_TRUE(MsiRecordIsNull(record, field)) << field;
  EXPECT_EQ(MsiRecordGetInteger(record, 1), MSI_NULL_INTEGER);

  EXPECT_EQ(MsiRecordSetInteger(record, 1, -12), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiRecordSetStringA(record, 2, "34"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiRecordSetStringA(record, 3, "text"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiRecordGetInteger(record, 1), -12);
  EXPECT_EQ(MsiRecordGetInteger(record, 2), 34);  // a text that is an integer reads as one
  EXPECT_EQ(MsiRecordGetInteger(record, 3), MSI_NULL_INTEGER);

  char buffer[4] = {};
  DWORD count = sizeof buffer;
  EXPECT_EQ(MsiRecordGetStringA(record, 1, buffer, &count), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_STREQ(buffer, "-12");
  count = sizeof buffer;
  EXPECT_EQ(MsiRecordGetStringA(record, 3, buffer, &count), static_cast<UINT>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::memchr(buffer, '\0', sizeof buffer), nullptr);

  // An empty text and MSI_NULL_INTEGER make a field null again; fields past the end are refused.
  EXPECT_EQ(MsiRecordSetStringA(record, 3, ""), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_TRUE(MsiRecordIsNull(record, 3));
  EXPECT_EQ(MsiRecordSetInteger(record, 1, MSI_NULL_INTEGER), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_TRUE(MsiRecordIsNull(record, 1));
  EXPECT_EQ(MsiRecordSetStringA(record, 4, "x"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsiRecordSetInteger(record, 4, 1), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsiCloseHandle(record), static_cast<UINT>(ERROR_SUCCESS));
}

TEST_F(PropertyRecordTest, HandleTableRejectsUnknownAndClosedHandles) {
  Open("");
  const size_t before = sim::LiveHandleCount();
  const MSIHANDLE record = MsiCreateRecord(1);
  const MSIHANDLE database = MsiGetActiveDatabase(session_);
  const MSIHANDLE second = MsiGetActiveDatabase(session_);
  EXPECT_NE(database, second);  // a new handle each call
  EXPECT_EQ(sim::LiveHandleCount(), before + 3);
  EXPECT_EQ(MsiCloseHandle(record), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiCloseHandle(record), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiRecordSetStringA(record, 1, "x"), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiRecordGetFieldCount(record), 0xFFFFFFFFu);
  // A handle of the wrong kind is as unknown as a closed one.
  EXPECT_EQ(MsiRecordSetStringA(database, 1, "x"), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiGetPropertyA(database, "P", nullptr, nullptr), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiCloseHandle(database), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiCloseHandle(second), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiCloseHandle(0), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiCloseHandle(0xBAD), static_cast<UINT>(ERROR_INVALID_HANDLE));
  // The session belongs to the installer and survives an action's attempt to close it.
  EXPECT_EQ(MsiCloseHandle(session_), static_cast<UINT>(ERROR_INVALID_HANDLE_STATE));
  EXPECT_EQ(MsiSetPropertyA(session_, "STILL", "open"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(sim::LiveHandleCount(), before);
}

TEST_F(PropertyRecordTest, FeatureStatesComeFromPackageAndScenario) {
  Open("[features]\nLibrary = absent local\nOnlyInScenario = local unknown\n");
  const struct {
    const char* feature;
    UINT status;
    INSTALLSTATE installed, action;
  } cases[] = {
      {"Library", ERROR_SUCCESS, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL},
      {"Tools", ERROR_SUCCESS, INSTALLSTATE_ABSENT, INSTALLSTATE_UNKNOWN},
      {"OnlyInScenario", ERROR_SUCCESS, INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN},
      {"library", ERROR_UNKNOWN_FEATURE, INSTALLSTATE_UNKNOWN, INSTALLSTATE_UNKNOWN},
  };
  for (const auto& c : cases) {
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    EXPECT_EQ(MsiGetFeatureStateA(session_, c.feature, &installed, &action), c.status) << c.feature;
    EXPECT_EQ(installed, c.installed) << c.feature;
    EXPECT_EQ(action, c.action) << c.feature;
  }
  sim::SetFeatureState(session_, "Tools", INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT);
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  EXPECT_EQ(MsiGetFeatureStateA(session_, "Tools", &installed, &action), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(action, INSTALLSTATE_ABSENT);
}

}  // namespace
