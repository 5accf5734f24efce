// The Windows Installer operations of the simulated installer, with the results msi.dll gives.
#include "InstallerCondition.h"
#include "InstallerFormat.h"
#include "InstallerHandles.h"

#include <algorithm>
#include <cstring>

using sim::CDatabase;
using sim::CField;
using sim::CRecord;
using sim::CSession;
using sim::CView;
using sim::Handles;

namespace {

// Largest record msi.dll creates.
constexpr UINT MAX_RECORD_FIELDS = 65535;

// Fills a buffer whose content the documentation leaves open, so that a caller relying on it shows:
// no text, and no terminator either.
constexpr char UNSPECIFIED_BYTE = '\xCD';

// The buffer rules shared by every operation that returns a text: the count in is the buffer's
// size with its terminator; the count out is the full length without it. A text that does not fit
// is reported as ERROR_MORE_DATA, and the documentation promises nothing about what the buffer then
// holds.
UINT CopyOut(const std::string& value, LPSTR buffer, LPDWORD count) {
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD capacity = *count;
  *count = static_cast<DWORD>(value.size());
  if (buffer == nullptr) return ERROR_SUCCESS;
  if (value.size() >= capacity) {
    std::memset(buffer, UNSPECIFIED_BYTE, capacity);
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return ERROR_SUCCESS;
}

CField RecordField(MSIHANDLE record, UINT field) {
  const CRecord* found = Handles().Find<CRecord>(record);
  return found == nullptr ? CField::Null() : found->Field(field);
}

UINT SetRecordField(MSIHANDLE hRecord, UINT field, CField value) {
  CRecord* record = Handles().Find<CRecord>(hRecord);
  if (record == nullptr) return ERROR_INVALID_HANDLE;
  if (!record->HasField(field)) return ERROR_INVALID_PARAMETER;
  record->SetField(field, std::move(value));
  return ERROR_SUCCESS;
}

}  // namespace

MOX_WINSIM_API UINT MsiGetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPSTR szValueBuf, LPDWORD pcchValueBuf) {
  const CSession* session = Handles().Find<CSession>(hInstall);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (szName == nullptr) return ERROR_INVALID_PARAMETER;
  return CopyOut(session->VisibleProperty(szName), szValueBuf, pcchValueBuf);
}

MOX_WINSIM_API UINT MsiSetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPCSTR szValue) {
  CSession* session = Handles().Find<CSession>(hInstall);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (szName == nullptr || *szName == '\0') return ERROR_INVALID_PARAMETER;
  // Deferred actions run from the script after the session's properties are fixed.
  if (session->IsDeferred()) return ERROR_FUNCTION_FAILED;
  session->SetProperty(szName, szValue == nullptr ? "" : szValue);
  return ERROR_SUCCESS;
}

MOX_WINSIM_API UINT MsiFormatRecordA(MSIHANDLE hInstall, MSIHANDLE hRecord, LPSTR szResultBuf, LPDWORD pcchResultBuf) {
  const CSession* session = Handles().Find<CSession>(hInstall);
  if (hInstall != 0 && session == nullptr) return ERROR_INVALID_HANDLE;
  const CRecord* record = Handles().Find<CRecord>(hRecord);
  if (record == nullptr) return ERROR_INVALID_HANDLE;
  return CopyOut(sim::FormatRecordText(session, *record), szResultBuf, pcchResultBuf);
}

MOX_WINSIM_API MSICONDITION MsiEvaluateConditionA(MSIHANDLE hInstall, LPCSTR szCondition) {
  const CSession* session = Handles().Find<CSession>(hInstall);
  if (session == nullptr) return MSICONDITION_ERROR;
  if (szCondition == nullptr) return MSICONDITION_NONE;
  return sim::EvaluateConditionText(*session, szCondition);
}

MOX_WINSIM_API UINT MsiDoActionA(MSIHANDLE hInstall, LPCSTR szAction) {
  CSession* session = Handles().Find<CSession>(hInstall);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (szAction == nullptr || *szAction == '\0') return ERROR_INVALID_PARAMETER;
  return session->DoAction(szAction);
}

MOX_WINSIM_API int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord) {
  CSession* session = Handles().Find<CSession>(hInstall);
  const CRecord* record = Handles().Find<CRecord>(hRecord);
  if (session == nullptr || record == nullptr) return -1;
  return session->ProcessMessage(static_cast<int>(eMessageType), *record);
}

MOX_WINSIM_API MSIHANDLE MsiGetActiveDatabase(MSIHANDLE hInstall) {
  const CSession* session = Handles().Find<CSession>(hInstall);
  // A deferred action has no database: it runs from the install script.
  if (session == nullptr || session->IsDeferred()) return 0;
  return Handles().Add(std::make_unique<CDatabase>(CDatabase{session->Package()}));
}

MOX_WINSIM_API UINT MsiGetFeatureStateA(MSIHANDLE hInstall, LPCSTR szFeature, INSTALLSTATE* piInstalled,
                                        INSTALLSTATE* piAction) {
  const CSession* session = Handles().Find<CSession>(hInstall);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  if (szFeature == nullptr || piInstalled == nullptr || piAction == nullptr) return ERROR_INVALID_PARAMETER;
  const sim::CInstallStates* states = session->FeatureStates(szFeature);
  if (states == nullptr) return ERROR_UNKNOWN_FEATURE;
  *piInstalled = states->installed;
  *piAction = states->action;
  return ERROR_SUCCESS;
}

MOX_WINSIM_API UINT MsiDatabaseOpenViewA(MSIHANDLE hDatabase, LPCSTR szQuery, MSIHANDLE* phView) {
  const CDatabase* database = Handles().Find<CDatabase>(hDatabase);
  if (database == nullptr) return ERROR_INVALID_HANDLE;
  if (szQuery == nullptr || phView == nullptr) return ERROR_INVALID_PARAMETER;
  auto view = std::make_unique<CView>();
  view->package = database->package;
  const UINT status = sim::ParseQuery(*view->package, szQuery, view->query);
  if (status != ERROR_SUCCESS) return status;
  *phView = Handles().Add(std::move(view));
  return ERROR_SUCCESS;
}

MOX_WINSIM_API UINT MsiViewExecute(MSIHANDLE hView, MSIHANDLE hRecord) {
  CView* view = Handles().Find<CView>(hView);
  if (view == nullptr) return ERROR_INVALID_HANDLE;
  const CRecord* parameters = Handles().Find<CRecord>(hRecord);
  if (hRecord != 0 && parameters == nullptr) return ERROR_INVALID_HANDLE;
  // A view runs again only after MsiViewClose.
  if (view->executed) return ERROR_FUNCTION_FAILED;
  view->rows = sim::RunQuery(view->query, parameters);
  view->next = 0;
  view->executed = true;
  return ERROR_SUCCESS;
}

MOX_WINSIM_API UINT MsiViewFetch(MSIHANDLE hView, MSIHANDLE* phRecord) {
  CView* view = Handles().Find<CView>(hView);
  if (view == nullptr) return ERROR_INVALID_HANDLE;
  if (phRecord == nullptr) return ERROR_INVALID_PARAMETER;
  *phRecord = 0;
  if (!view->executed) return ERROR_FUNCTION_FAILED;
  if (view->next >= view->rows.size()) return ERROR_NO_MORE_ITEMS;
  if (sim::IsScriptedFetchFailure(view->query, view->next + 1)) return ERROR_FUNCTION_FAILED;
  const std::vector<CField>& row = view->rows[view->next++];
  auto record = std::make_unique<CRecord>(static_cast<unsigned>(row.size()));
  for (size_t i = 0; i < row.size(); ++i) record->SetField(static_cast<unsigned>(i + 1), row[i]);
  *phRecord = Handles().Add(std::move(record));
  return ERROR_SUCCESS;
}

MOX_WINSIM_API UINT MsiViewClose(MSIHANDLE hView) {
  CView* view = Handles().Find<CView>(hView);
  if (view == nullptr) return ERROR_INVALID_HANDLE;
  view->executed = false;
  view->rows.clear();
  view->next = 0;
  return ERROR_SUCCESS;
}

MOX_WINSIM_API MSIHANDLE MsiCreateRecord(UINT cParams) {
  if (cParams > MAX_RECORD_FIELDS) return 0;
  return Handles().Add(std::make_unique<CRecord>(cParams));
}

MOX_WINSIM_API UINT MsiRecordGetFieldCount(MSIHANDLE hRecord) {
  const CRecord* record = Handles().Find<CRecord>(hRecord);
  return record == nullptr ? 0xFFFFFFFFu : record->FieldCount();
}

// A field past the end reads as null.
MOX_WINSIM_API BOOL MsiRecordIsNull(MSIHANDLE hRecord, UINT iField) {
  const CRecord* record = Handles().Find<CRecord>(hRecord);
  if (record == nullptr) return FALSE;
  return record->Field(iField).IsNull() ? TRUE : FALSE;
}

MOX_WINSIM_API UINT MsiRecordGetStringA(MSIHANDLE hRecord, UINT iField, LPSTR szValueBuf, LPDWORD pcchValueBuf) {
  if (Handles().Find<CRecord>(hRecord) == nullptr) return ERROR_INVALID_HANDLE;
  return CopyOut(RecordField(hRecord, iField).AsText(), szValueBuf, pcchValueBuf);
}

MOX_WINSIM_API int MsiRecordGetInteger(MSIHANDLE hRecord, UINT iField) {
  return RecordField(hRecord, iField).AsInteger();
}

MOX_WINSIM_API UINT MsiRecordSetStringA(MSIHANDLE hRecord, UINT iField, LPCSTR szValue) {
  return SetRecordField(hRecord, iField, CField::OfText(szValue == nullptr ? "" : szValue));
}

MOX_WINSIM_API UINT MsiRecordSetInteger(MSIHANDLE hRecord, UINT iField, int iValue) {
  return SetRecordField(hRecord, iField, iValue == MSI_NULL_INTEGER ? CField::Null() : CField::OfInteger(iValue));
}

MOX_WINSIM_API UINT MsiCloseHandle(MSIHANDLE hAny) {
  if (hAny == 0) return ERROR_SUCCESS;
  // The session belongs to the installer: an action that closes it has a fault, and the session
  // stays open so that the run goes on as it would under the real installer's reference count.
  if (Handles().Find<CSession>(hAny) != nullptr) return ERROR_INVALID_HANDLE_STATE;
  return Handles().Close(hAny) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
