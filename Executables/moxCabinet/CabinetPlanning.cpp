#include "CabinetModel.h"
#include "FeatureExpressions.h"
#include "InstallerDatabase.h"
#include "PlanningActions.h"
#include "PlanningPasses.h"
#include "PropertyHelpers.h"
#include "RegistryKey.h"
#include "SessionContext.h"

#include <unordered_map>

namespace {

// Longest key name the registry accepts; longer cabinet names could neither be opened on Windows nor
// enumerated by the removal.
constexpr size_t MAX_CABINET_NAME = 255;
constexpr int PROGRESS_ADD_TO_TOTAL = 3;

struct CPlanningInputs {
  std::string serverList;
  std::string clientList;
  std::string noOverwrite;
  std::string mainKeyPath;
  bool firstInstallation = false;
  bool fullReinstallation = false;
  bool patchMode = false;
  bool deployment = false;
  std::string reinstallList;
  bool reinstallListComplete = true;
};

// The ReserveLocal figure of every cost component, read once: a query per row would scan the
// ReserveCost table once per cabinet.
class CReserveCostIndex {
 public:
  // False when the table could not be read in full; a package without the table reserves nothing.
  bool Load(MSIHANDLE database) {
    CViewRows rows;
    if (!rows.Open(database, RESERVE_COST_QUERY)) return true;
    rows.Execute();
    HandleHolder row;
    while (rows.Fetch(row)) {
      sizes_.emplace(RecordGetString(row, 1), RecordGetInteger(row, 2));  // the first row of a component counts
    }
    return !rows.Failed();
  }

  // 0 without a row; a null or negative figure is no size either.
  uint32_t ReservedLocalSize(const std::string& component) const {
    const auto found = sizes_.find(component);
    if (found == sizes_.end() || found->second < 0) {
      return 0;
    }
    return static_cast<uint32_t>(found->second);
  }

 private:
  std::unordered_map<std::string, int> sizes_;
};

// The seven fields of a zdCabinet row, in query order.
struct CCabinetRow {
  std::string cabinet;
  std::string featureAssoc;
  std::string volumeLabel;
  std::string source;
  std::string directory;
  std::string costComponent;
  std::string diskPrompt;

  static CCabinetRow Read(MSIHANDLE record) {
    return CCabinetRow{RecordGetString(record, FIELD_CABINET),      RecordGetString(record, FIELD_FEATURE_ASSOC),
                       RecordGetString(record, FIELD_VOLUME_LABEL), RecordGetString(record, FIELD_SOURCE),
                       RecordGetString(record, FIELD_DIRECTORY),    RecordGetString(record, FIELD_COST_COMPONENT),
                       RecordGetString(record, FIELD_DISK_PROMPT)};
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The cabinet name becomes a key below "CabFiles" and a file name behind the source and cache
// folders: an empty name would write the record into "CabFiles" itself, and a name with a folder
// part would reach outside both.
bool IsPlainCabinetName(const std::string& name) {
  return !name.empty() && name.size() <= MAX_CABINET_NAME && name != "." && name != ".." &&
         name.find_first_of("\\/") == std::string::npos;
}

// A value name the enumeration cannot return would end the enumeration of "Directories" early and
// hide the folders behind it.
bool IsEnumerableValueName(const std::string& name) { return !name.empty() && name.size() < REG_NAME_CAPACITY; }

CPlanningInputs ReadInputs(MSIHANDLE session) {
  CPlanningInputs inputs;
  inputs.serverList = GetSessionProperty(PROPERTY_SERVER_PRESELECTED);
  inputs.clientList = GetSessionProperty(PROPERTY_CLIENT_PRESELECTED);
  inputs.noOverwrite = GetSessionProperty(PROPERTY_NO_OVERWRITE);
  inputs.mainKeyPath = FormatText("%s", MAIN_KEY_TEMPLATE);
  inputs.firstInstallation = EvaluateCondition("NOT %s", CONDITION_INSTALLED);
  if (EvaluateCondition("%s", CONDITION_INSTALLED)) {
    const std::string mode = GetSessionProperty(PROPERTY_REINSTALL_MODE);
    inputs.fullReinstallation = mode.find_first_of("ae") != std::string::npos;
  }
  inputs.patchMode = EvaluateCondition("%s OR %s", PROPERTY_PATCH, PROPERTY_PATCH_FEATURES);
  inputs.deployment = EvaluateCondition("%s", CONDITION_DEPLOYMENT);
  inputs.reinstallList = BuildReinstallList(session, inputs.reinstallListComplete);
  return inputs;
}

// False when the cabinet table could not be read in full.
bool WriteMachineDirectories(MSIHANDLE database, CRegistryKey& machine) {
  CViewRows rows;
  if (!rows.Open(database, CABINET_QUERY)) {
    WriteLog("", " !=> Could not open view %s", CABINET_QUERY);
    return true;
  }
  CRegistryKeyWriter directories;
  if (!directories.Open(machine.GetHandle(), KEY_DIRECTORIES)) {
    WriteLog("", " !=> Could not open Directories key");
    WriteSystemErrorLog("", directories.Error());
    return true;
  }
  rows.Execute();
  HandleHolder row;
  while (rows.Fetch(row)) {
    const std::string name = RecordGetString(row, FIELD_DIRECTORY);
    if (!IsEnumerableValueName(name)) {
      WriteLog("", " !=> Folder name of %zu characters passed over", name.size());
      continue;
    }
    directories.SetString(name, GetSessionProperty(name));
  }
  return !rows.Failed();
}

bool WriteFirstInstallationSettings(MSIHANDLE database, const CPlanningInputs& inputs, CRegistryKey& machine) {
  machine.SetString(VALUE_USER_DATA_CACHE, GetSessionProperty(PROPERTY_USER_DATA_CACHE));
  machine.SetString(VALUE_DISK_PROMPT, GetSessionProperty(PROPERTY_DISK_PROMPT));
  machine.SetString(VALUE_DEPLOYMENT, EvaluateCondition("%s", CONDITION_DEPLOYMENT) ? WORD_TRUE : WORD_FALSE);
  machine.SetString(VALUE_SELECTED_SERVER, inputs.serverList);
  machine.SetString(VALUE_SELECTED_CLIENT, inputs.clientList);
  machine.SetString(VALUE_DISK1_PROMPT, GetSessionProperty(PROPERTY_DISK1_PROMPT));
  machine.SetString(VALUE_DISK1_LABEL, GetSessionProperty(PROPERTY_DISK1_LABEL));
  return WriteMachineDirectories(database, machine);
}

enum class PlanOutcome { Planned, Unrecorded, TableUnreadable };

// Refreshes the machine copy and copies it into the user copy. Unrecorded when a first installation
// cannot keep its settings: the deferred actions and every later run would find no record.
PlanOutcome RefreshRegistryCopies(MSIHANDLE database, const CPlanningInputs& inputs) {
  CRegistryKeyWriter machine;
  // A record that DLLs of the other bitness wrote is refreshed where they and the readers find it.
  if (!machine.OpenInView(platform::MachineHive(), inputs.mainKeyPath, MachineKeyView(inputs.mainKeyPath))) {
    WriteLog("", " !=> Could not open HKLM %s", inputs.mainKeyPath.c_str());
    WriteSystemErrorLog("", machine.Error());
    if (inputs.firstInstallation) {
      WriteLog("",
               " !=> Halting install: the first installation must record its settings below "
               "HKEY_LOCAL_MACHINE, which needs administrator rights; run the installation as an "
               "administrator (elevated)");
      return PlanOutcome::Unrecorded;
    }
    WriteLog("", " !=> The machine's record is not refreshed; the plan goes on from the user's record");
  }
  CRegistryKeyWriter user;
  if (!user.Open(platform::UserHive(), inputs.mainKeyPath)) {
    WriteLog("", " !=> Could not open HKCU %s", inputs.mainKeyPath.c_str());
    WriteSystemErrorLog("", user.Error());
    machine.Close();
    if (inputs.firstInstallation) {
      WriteLog("", " !=> Halting install: the first installation cannot record its plan below HKEY_CURRENT_USER");
      return PlanOutcome::Unrecorded;
    }
  }
  ResolveSourceUnlessRemoving();
  machine.SetString(VALUE_SOURCE_DIR, GetSessionProperty(PROPERTY_SOURCE_DIR));
  if (inputs.firstInstallation && !WriteFirstInstallationSettings(database, inputs, machine)) {
    return PlanOutcome::TableUnreadable;
  }
  CopyKeyTree(machine, user);
  return PlanOutcome::Planned;
}

struct CPlanTotals {
  uint32_t extract = 0;
  uint32_t remove = 0;
};

const char* PreselectionOf(const CPlanningInputs& inputs, const std::string& directory) {
  if (Contains(inputs.serverList, directory)) return PRESELECT_SERVER;
  if (Contains(inputs.clientList, directory)) return PRESELECT_CLIENT;
  return PRESELECT_NULL;
}

// Plans one row after another into the cabinet keys below "CabFiles" and sums up the work.
class CRowPlanner {
 public:
  CRowPlanner(MSIHANDLE session, const CPlanningInputs& inputs, const CReserveCostIndex& costs, CRegistryKey& cabFiles)
      : session_(session), inputs_(inputs), costs_(costs), cabFiles_(cabFiles) {}

  void Plan(const CCabinetRow& row, const std::string& indexName) {
    CRegistryKeyWriter cabinetKey;
    if (!cabinetKey.Open(cabFiles_.GetHandle(), row.cabinet)) {
      return;
    }
    cabFiles_.SetString(indexName, row.cabinet);
    const char* preselect = PreselectionOf(inputs_, row.directory);
    const bool reinstalling = inputs_.fullReinstallation || IsInReinstallList(inputs_.reinstallList, row.featureAssoc);
    const char* action = DecideCabinetAction(session_, row.featureAssoc, reinstalling);
    if (Contains(inputs_.noOverwrite, row.source)) {
      action = ACTION_NULL;
    } else if (inputs_.deployment && std::string(preselect) == PRESELECT_SERVER) {
      action = ACTION_NULL;
    }
    cabinetKey.SetString(VALUE_CAB_NAME, row.cabinet);
    cabinetKey.SetString(VALUE_ACTION, action);
    cabinetKey.SetString(VALUE_FEATURE_ASSOCIATION, row.featureAssoc);
    cabinetKey.SetString(VALUE_DISK_LABEL, row.volumeLabel);
    cabinetKey.SetString(VALUE_SOURCE, row.source);
    cabinetKey.SetString(VALUE_FOLDER, row.directory);
    cabinetKey.SetDword(VALUE_COST, costs_.ReservedLocalSize(row.costComponent));
    cabinetKey.SetString(VALUE_DISK_PROMPT, row.diskPrompt);
    cabinetKey.SetString(VALUE_PRESELECT, preselect);
    AddPlannedWork(cabinetKey);
  }

  const CPlanTotals& Totals() const { return totals_; }

 private:
  // The totals follow what the key holds, so a value that failed to be written adds nothing.
  void AddPlannedWork(const CRegistryKey& cabinetKey) {
    const std::string planned = cabinetKey.GetString(VALUE_ACTION);
    if (planned == ACTION_EXTRACT) {
      AddToProgressTotal(totals_.extract, cabinetKey.GetDword(VALUE_COST));
    } else if (planned == ACTION_REMOVE) {
      CRegistryKey files;
      if (files.Open(cabinetKey.GetHandle(), KEY_FILES)) {
        AddToProgressTotal(totals_.remove, static_cast<uint32_t>(files.CountValuesDeep()));
      }
    }
  }

  MSIHANDLE session_;
  const CPlanningInputs& inputs_;
  const CReserveCostIndex& costs_;
  CRegistryKey& cabFiles_;
  CPlanTotals totals_;
};

PlanOutcome PlanCabinetRecords(MSIHANDLE session, MSIHANDLE database, const CPlanningInputs& inputs,
                               CPlanTotals& totals) {
  CViewRows rows;
  if (!rows.Open(database, CABINET_QUERY)) {
    return PlanOutcome::Planned;
  }
  CRegistryKeyWriter cabFiles;
  if (!cabFiles.Open(platform::UserHive(), FormatText("%s\\%s", MAIN_KEY_TEMPLATE, KEY_CAB_FILES))) {
    WriteLog("", " !=> Could not open %s\\%s", MAIN_KEY_TEMPLATE, KEY_CAB_FILES);
    WriteSystemErrorLog("", cabFiles.Error());
    WriteLog("",
             " !=> Halting install: the cabinets to extract and remove cannot be recorded below "
             "HKEY_CURRENT_USER");
    return PlanOutcome::Unrecorded;
  }
  CReserveCostIndex costs;
  if (!costs.Load(database)) return PlanOutcome::TableUnreadable;
  CRowPlanner planner(session, inputs, costs, cabFiles);
  rows.Execute();
  unsigned position = 0;
  HandleHolder record;
  while (rows.Fetch(record)) {
    const std::string indexName = FormatIndexValueName(position++);
    const CCabinetRow row = CCabinetRow::Read(record);
    if (!IsPlainCabinetName(row.cabinet)) {
      WriteLog("", " !=> Cabinet name of %zu characters passed over: not a plain file name", row.cabinet.size());
      continue;
    }
    planner.Plan(row, indexName);
  }
  if (rows.Failed()) return PlanOutcome::TableUnreadable;
  totals = planner.Totals();
  return PlanOutcome::Planned;
}

// A plan made from part of a table would extract or remove the wrong content: the install stops.
UINT FailForUnreadableTable() {
  WriteLog("", " !=> Halting install: a table of the package could not be read in full");
  return ERROR_INSTALL_FAILURE;
}

void HandOff(MSIHANDLE session, const char* property, const std::string& mainKeyPath, uint32_t total) {
  if (total == 0) {
    return;
  }
  SetSessionProperty(property, "%s", mainKeyPath.c_str());
  HandleHolder record(MsiCreateRecord(2));
  RecordSetInteger(record, 1, PROGRESS_ADD_TO_TOTAL);
  RecordSetInteger(record, 2, static_cast<int>(total));
  MsiProcessMessage(session, INSTALLMESSAGE_PROGRESS, record);
}

}  // namespace

UINT PlanCabinets(MSIHANDLE session) {
  BeginAction(session, "moxSetCabData");
  HandleHolder database(MsiGetActiveDatabase(session));
  const CPlanningInputs inputs = ReadInputs(session);
  if (!inputs.reinstallListComplete) return FailForUnreadableTable();

  if (inputs.firstInstallation || inputs.fullReinstallation) {
    const PlanOutcome refreshed = RefreshRegistryCopies(database, inputs);
    if (refreshed == PlanOutcome::Unrecorded) return ERROR_INSTALL_FAILURE;
    if (refreshed == PlanOutcome::TableUnreadable) return FailForUnreadableTable();
  }
  CPlanTotals totals;
  const PlanOutcome planned = PlanCabinetRecords(session, database, inputs, totals);
  if (planned == PlanOutcome::Unrecorded) return ERROR_INSTALL_FAILURE;
  if (planned == PlanOutcome::TableUnreadable) return FailForUnreadableTable();
  if (inputs.patchMode && !RunPatchPass(session, database, totals.extract)) return FailForUnreadableTable();
  HandOff(session, HANDOFF_EXTRACT, inputs.mainKeyPath, totals.extract);
  HandOff(session, HANDOFF_REMOVE, inputs.mainKeyPath, totals.remove);
  return CheckCabinetSources(inputs.mainKeyPath) == UserExitMarker ? ERROR_INSTALL_USEREXIT : ERROR_SUCCESS;
}
