/*
 * Checks a Windows Installer package's tables against what the moxCabinet, zdDialog and tqCustom
 * custom action libraries need, and returns a list of findings, each an error or a warning with
 * table, row, column, message and suggested change. ReadModel copies the tables once into a
 * CPackageModel. CChecker then runs its checks in a fixed order over that model and over the
 * optional media folders, and appends a CFinding for each problem. Sequence checks use the table's
 * own numbers, or STANDARD_NUMBERS for a standard action the table leaves out.
 * CheckFeatureExpression parses a zdCabinet FeatureAssoc expression and is also usable on its own.
 */
#include "PackageChecks.h"

#include "AnsiText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace {

// What the libraries need of the CustomAction row of each export. Type 1 is a DLL stored in Binary,
// run immediately; 1024 makes it deferred (impersonated unless 2048 is added); 256 runs it only in the
// first sequence that reaches it.
struct CActionRule {
  // Compared with the CustomAction Target column; this is how RuleOf recognises an action as one
  // of the libraries' exports.
  const char* exportName;
  // The Binary row name the action's Source must equal.
  const char* library;
  // The exact Type required. For an immediate rule, the 2048 flag is stripped from the row before
  // comparing.
  int type;
  // Appended to the suggested change of a Type finding, after "set Type to N: ".
  const char* why;
};

// Each export appears once, so RuleOf's first match is the only match. The deferred entries (1025)
// also require the action to be named after its export.
const CActionRule ACTION_RULES[] = {
    {"moxInitFolders", "moxCabinet", 257,
     "1 (a DLL in Binary) + 256 (first sequence): after a full-UI sequence the execute sequence skips it, "
     "since a second run would set the folder dialog's choices back to the record's"},
    {"moxSetCabData", "moxCabinet", 1,
     "immediate: it reads the feature states and hands the deferred actions their CustomActionData"},
    {"moxRemoveCab", "moxCabinet", 1025,
     "deferred (1024) and impersonated: it reads the plan from the user's copy of the record"},
    {"moxExtractCab", "moxCabinet", 1025,
     "deferred (1024) and impersonated: it reads the plan from the user's copy of the record"},
    {"moxDisk1Prompt", "moxCabinet", 1025,
     "deferred (1024): Windows Installer gives CustomActionData only to deferred actions, so an immediate "
     "moxDisk1Prompt finds none and never asks for the disk"},
    {"zdDialog", "zdDialog", 1, "immediate: it shows the folder dialog"},
    {"tqSetDefaults", "tqCustom", 1, "immediate: it sets properties the install goes on with"},
    {"tqUpdateKIVTools", "tqCustom", 1, "immediate, as the libraries are used"},
};

// Table names; they also serve as the keys of CPackageModel::sequences and as the table of
// sequence findings.
constexpr const char* EXECUTE = "InstallExecuteSequence";
constexpr const char* UI = "InstallUISequence";
// Numbers of the standard actions in the sequences Windows Installer's own tools write, for a
// package folder whose sequence tables leave them out (tools/msi/build-msi.sh adds them with these).
const std::map<std::string, int> STANDARD_NUMBERS = {
    {"CostFinalize", 1000}, {"ExecuteAction", 1300}, {"InstallInitialize", 1500}, {"InstallFinalize", 6600}};

// Keeps the low six bits, the base type, so option flags such as 1024, 2048 or 256 do not hide a
// type-51 row.
constexpr int CUSTOM_ACTION_TYPE_MASK = 0x3F;
constexpr int IN_SCRIPT = 1024;
// Only deferred actions run in another context; on an immediate action the flag means nothing, and
// wixl writes it on every one.
constexpr int NO_IMPERSONATE = 2048;
// A base type of 51 marks an action that sets the property named in its Source, so
// IsPropertyDefined counts it as defining that property.
constexpr int PROPERTY_FROM_FORMATTED_TEXT = 51;

// The Type, Source and Target of one CustomAction row, keyed by its Action name in
// CPackageModel::customActions.
struct CCustomAction {
  int type = 0;
  std::string source;
  std::string target;
};

// A snapshot of only the tables and columns the checks read. CChecker holds a reference to it, so
// it must outlive the checker.
struct CPackageModel {
  // Key columns of their tables, used for membership tests and for ListOf suggestions.
  // reservedComponents holds the components that have a ReserveCost row.
  std::set<std::string> features, directories, components, reservedComponents, binaries;
  std::map<std::string, std::string> properties;
  // Whether the CustomAction table exists at all, as opposed to existing with no rows.
  bool hasCustomActionTable = false;
  std::map<std::string, CCustomAction> customActions;
  std::map<std::string, std::map<std::string, int>> sequences;  // table -> action -> number
  // Kept as rows so the checks can index columns in the order ReadModel asks for them, and test
  // the present flag.
  CTableRows zdCabinet, zdDialog;
};

// Collects the distinct values of one column; duplicate keys collapse and the set comes back
// sorted.
std::set<std::string> FirstColumn(const CPackageTables& tables, const std::string& table, const std::string& column) {
  std::set<std::string> values;
  for (const TableRow& row : tables.Read(table, {column}).rows) values.insert(row[0]);
  return values;
}

// A column of integers reads as their text; a null reads as 0.
int ToInteger(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Reads every table the checks use. A table the package lacks presumably yields no rows, so its
// set or map stays empty and the checks that depend on it report nothing.
CPackageModel ReadModel(const CPackageTables& tables) {
  CPackageModel model;
  model.features = FirstColumn(tables, "Feature", "Feature");
  model.directories = FirstColumn(tables, "Directory", "Directory");
  model.components = FirstColumn(tables, "Component", "Component");
  model.reservedComponents = FirstColumn(tables, "ReserveCost", "Component_");
  model.binaries = FirstColumn(tables, "Binary", "Name");
  for (const TableRow& row : tables.Read("Property", {"Property", "Value"}).rows) model.properties[row[0]] = row[1];
  const CTableRows actions = tables.Read("CustomAction", {"Action", "Type", "Source", "Target"});
  model.hasCustomActionTable = actions.present;
  // If two rows share an Action name, the later one replaces the earlier one.
  for (const TableRow& row : actions.rows) model.customActions[row[0]] = {ToInteger(row[1]), row[2], row[3]};
  // Only these two sequence tables are read, so Position knows nothing of any other sequence.
  for (const char* sequence : {EXECUTE, UI}) {
    for (const TableRow& row : tables.Read(sequence, {"Action", "Sequence"}).rows)
      model.sequences[sequence][row[0]] = ToInteger(row[1]);
  }
  // The column order here fixes the row indexes CheckCabinetRows uses: 0 Cabinet, 1 FeatureAssoc,
  // 2 VolumeLabel, 3 Source, 4 Directory_, 5 CostComponent.
  model.zdCabinet = tables.Read(
      "zdCabinet", {"Cabinet", "FeatureAssoc", "VolumeLabel", "Source", "Directory_", "CostComponent", "DiskPrompt"});
  model.zdDialog = tables.Read("zdDialog", {"Directory_"});
  return model;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Builds a short, comma-joined suggestion list from the sorted set. With ten names it shows the
// first eight followed by ", ..."; with exactly eight it shows all eight; with none it shows "none
// yet".
std::string ListOf(const std::set<std::string>& names) {
  std::string text;
  size_t shown = 0;
  for (const std::string& name : names) {
    // Checked before appending, so the ellipsis replaces the ninth name onward.
    if (shown == 8) return text + ", ...";
    text += (shown++ == 0 ? "" : ", ") + name;
  }
  return text.empty() ? "none yet" : text;
}

// Splits on the separator and drops empty items. "A;;B;" gives {"A", "B"}, and an empty text gives
// no items.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  // The <= lets the last item, the one after the final separator, be taken. find returns npos
  // there, and min clamps it to the size.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Runs every package check over one model and medium list and gathers the findings. Create one
// checker per Run, because findings_ is never cleared.
class CChecker {
 public:
  // Holds references only: the model and media must stay alive until Run returns.
  CChecker(const CPackageModel& model, const std::vector<CMedium>& media) : model_(model), media_(media) {}

  // The findings come back in this check order, and in table order within each check.
  std::vector<CFinding> Run() {
    CheckCabinetRows();
    CheckDialogRows();
    CheckCustomActions();
    CheckSequencedRows();
    CheckRequiredProperties();
    CheckDefaultsProperties();
    CheckPatchFeatures();
    return findings_;
  }

 private:
  // The error flag separates failures (true) from warnings (false). The strings are moved into the
  // finding.
  void Add(bool error, std::string table, std::string row, std::string column, std::string message, std::string fix) {
    findings_.push_back(
        {error, std::move(table), std::move(row), std::move(column), std::move(message), std::move(fix)});
  }

  // A property counts as defined if its Property row has a non-empty value, or if any type-51
  // action sets it. An empty Value row therefore counts as unset.
  bool IsPropertyDefined(const std::string& name) const {
    const auto property = model_.properties.find(name);
    if (property != model_.properties.end() && !property->second.empty()) return true;
    for (const auto& [action, row] : model_.customActions) {
      if ((row.type & CUSTOM_ACTION_TYPE_MASK) == PROPERTY_FROM_FORMATTED_TEXT && row.source == name) return true;
    }
    return false;
  }

  // The action's number in the sequence, a standard action's usual number when the table leaves it
  // out, or -1.
  int Position(const std::string& sequence, const std::string& action) const {
    // An explicit row wins over the standard number, so a package that moves CostFinalize is
    // checked against its own number.
    const auto table = model_.sequences.find(sequence);
    if (table != model_.sequences.end()) {
      const auto row = table->second.find(action);
      if (row != table->second.end()) return row->second;
    }
    // The fallback applies only to the four actions in STANDARD_NUMBERS. Any other action missing
    // from the table gives -1, and the ordering checks then skip it.
    const auto standard = STANDARD_NUMBERS.find(action);
    return standard == STANDARD_NUMBERS.end() ? -1 : standard->second;
  }

  // Requires that the property name a Directory row key. An empty name gets its own message, and
  // the suggestion lists the known Directory keys.
  void CheckFolderProperty(const std::string& table, const std::string& row, const std::string& column,
                           const std::string& property) {
    if (model_.directories.count(property) != 0) return;
    Add(true, table, row, column,
        property.empty() ? "names no folder property"
                         : Quoted(property) + " is a folder property that no Directory row defines",
        "add a Directory row " + (property.empty() ? std::string("for the folder") : property) +
            " or name one of: " + ListOf(model_.directories));
  }

  void CheckCabinetRows() {
    for (const TableRow& row : model_.zdCabinet.rows) {
      const std::string& cabinet = row[0];
      // Rejects an empty name or one holding either slash, because the Cabinet value must be a
      // bare file name.
      if (cabinet.empty() || cabinet.find_first_of("\\/") != std::string::npos) {
        Add(true, "zdCabinet", cabinet, "Cabinet", "is not a plain file name: it names the cabinet's key in the record",
            "give the cabinet's file name without a folder; the folder goes into Source");
      }
      // Every problem CheckFeatureExpression finds becomes its own error, prefixed with the quoted
      // expression.
      for (const std::string& problem :
           CheckFeatureExpression(row[1], {model_.features.begin(), model_.features.end()})) {
        Add(true, "zdCabinet", cabinet, "FeatureAssoc", Quoted(row[1]) + " " + problem,
            "write feature names of the Feature table (" + ListOf(model_.features) +
                ") joined by single + and -, with at most one parenthesized group per level");
      }
      // The folder check uses the Cabinet value as the finding's row, even when that value is
      // empty.
      CheckFolderProperty("zdCabinet", cabinet, "Directory_", row[4]);
      CheckCostComponent(cabinet, row[5]);
      CheckCabinetOnMedia(cabinet, row[2], row[3]);
    }
  }

  // A named component that is not in the Component table is an error. Otherwise, an empty or known
  // component without a ReserveCost row is only a warning.
  void CheckCostComponent(const std::string& cabinet, const std::string& component) {
    if (!component.empty() && model_.components.count(component) == 0) {
      Add(true, "zdCabinet", cabinet, "CostComponent", Quoted(component) + " is no row of the Component table",
          "name the component whose ReserveCost row reserves the cabinet's unpacked size");
    } else if (model_.reservedComponents.count(component) == 0) {
      // This is a warning, not an error, because the install still runs; only the progress
      // weighting and the extraction described in the message are affected.
      Add(false, "zdCabinet", cabinet, "CostComponent",
          "has no ReserveCost row: the cabinet weighs 0 on the progress bar, and when every cabinet to extract "
          "weighs 0 nothing is extracted",
          "add a ReserveCost row for " + (component.empty() ? std::string("a component") : component) +
              " with the cabinet's unpacked size as ReserveLocal");
    }
  }

  // Looks for the cabinet file on the disks given with --media. A disk with no label accepts any
  // row; a labelled disk accepts only rows with the same VolumeLabel.
  void CheckCabinetOnMedia(const std::string& cabinet, const std::string& label, const std::string& source) {
    // With no media given, or no cabinet name, there is nothing to look up.
    if (media_.empty() || cabinet.empty()) return;
    std::string relative = source;
    // Source is written with backslashes; they become slashes before being joined into a local
    // path.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    bool onAnyDisk = false;
    for (const CMedium& medium : media_) {
      if (!medium.label.empty() && medium.label != label) continue;
      onAnyDisk = true;
      // The search stops at the first matching disk that holds the file. For example, medium
      // folder /m/d1, Source "data\cabs" and cabinet a.cab try /m/d1/data/cabs/a.cab.
      if (FileExistsIgnoringCase(medium.folder + "/" + relative + "/" + cabinet)) return;
    }
    // No disk was eligible at all, so the label is blamed rather than the path.
    if (!onAnyDisk) {
      Add(true, "zdCabinet", cabinet, "VolumeLabel", "no disk of the media is labelled " + Quoted(label),
          "give that disk with --media " + (label.empty() ? std::string("LABEL") : label) +
              "=DIR, or correct the row's VolumeLabel");
      return;
    }
    // Rebuilds the location in the row's own backslash form for the message, for example
    // data\cabs\a.cab.
    const std::string where = (source.empty() ? "" : source + "\\") + cabinet;
    Add(true, "zdCabinet", cabinet, "Source",
        "the media do not hold " + where + (label.empty() ? std::string() : " (on the disk labelled " + label + ")"),
        "put the cabinet at " + where + " on the installation source, or correct the row's Source and Cabinet");
  }

  // The installer's file system ignores letter case, so a cabinet may be found in any case.
  static bool FileExistsIgnoringCase(const std::string& path) {
    // Each filesystem call takes this error_code, so failures are reported through it instead of
    // as exceptions.
    std::error_code failure;
    // The walk starts at the root and adds the components of the absolute path one at a time.
    std::filesystem::path found = "/";
    for (const std::filesystem::path& part : std::filesystem::absolute(path, failure).relative_path()) {
      const std::filesystem::path exact = found / part;
      // An exact match keeps the name as written and avoids listing the directory.
      if (std::filesystem::exists(exact, failure)) {
        found = exact;
        continue;
      }
      bool matched = false;
      // Otherwise the first entry whose name matches ignoring case is taken. An iterator that
      // fails to open yields no entries, and the walk ends with false.
      for (const auto& entry : std::filesystem::directory_iterator(found, failure)) {
        if (EqualIgnoringCase(entry.path().filename().string(), part.string())) {
          found = entry.path();
          matched = true;
          break;
        }
      }
      if (!matched) return false;
    }
    // The final component must be a regular file; a matching directory does not count.
    return std::filesystem::is_regular_file(found, failure);
  }

  // Each zdDialog row's Directory_ value serves both as the row's name in the finding and as the
  // property checked.
  void CheckDialogRows() {
    for (const TableRow& row : model_.zdDialog.rows) CheckFolderProperty("zdDialog", row[0], "Directory_", row[0]);
  }

  // Matches on the Target alone, so an action with any name that calls a known export is checked
  // against that export's rule.
  static const CActionRule* RuleOf(const CCustomAction& action) {
    for (const CActionRule& rule : ACTION_RULES) {
      if (action.target == rule.exportName) return &rule;
    }
    return nullptr;
  }

  void CheckCustomActions() {
    for (const auto& [name, action] : model_.customActions) {
      const CActionRule* rule = RuleOf(action);
      // Actions that call none of the listed exports are not checked here.
      if (rule == nullptr) continue;
      CheckActionRow(name, action, *rule);
      CheckActionPlace(name, *rule);
    }
  }

  // Checks the row's Type, Source and, for deferred rules, Action name against the rule.
  void CheckActionRow(const std::string& name, const CCustomAction& action, const CActionRule& rule) {
    // The rule decides deferral. An immediate row with 2048 still matches: 2049 becomes 1 and 2305
    // becomes 257. A deferred row must match exactly, so 3073 is reported against 1025.
    const bool deferred = (rule.type & IN_SCRIPT) != 0;
    const int type = deferred ? action.type : action.type & ~NO_IMPERSONATE;
    if (type != rule.type) {
      Add(true, "CustomAction", name, "Type",
          "is " + std::to_string(action.type) + ", not " + std::to_string(rule.type),
          "set Type to " + std::to_string(rule.type) + ": " + rule.why);
    }
    // A mismatched Source is reported first. The Binary table is checked only once Source already
    // names the right library.
    if (action.source != rule.library) {
      Add(true, "CustomAction", name, "Source",
          Quoted(action.source) + " is not the Binary row of " + rule.library + ", which exports " + rule.exportName,
          std::string("set Source to ") + rule.library);
    } else if (model_.binaries.count(action.source) == 0) {
      // The suggested Binary row follows the library name with .dll, for example moxCabinet.dll.
      Add(true, "CustomAction", name, "Source",
          "names the Binary row " + Quoted(action.source) + ", which the package lacks",
          "add a Binary row " + action.source + " holding " + action.source + ".dll");
    }
    // Only deferred rules require the Action to carry the export's name.
    if (deferred && name != rule.exportName) {
      Add(true, "CustomAction", name, "Action",
          "is named " + Quoted(name) +
              ": the installer hands a deferred action the property of its own name as "
              "CustomActionData, and that property is " +
              rule.exportName,
          std::string("name the action ") + rule.exportName);
    }
  }

  // Reports an error unless the action comes strictly after earlier. An equal number is reported
  // as well, and so is the case 1000 against 1000.
  void RequireAfter(const std::string& sequence, const std::string& name, const std::string& earlier,
                    const std::string& why) {
    const int position = Position(sequence, name), before = Position(sequence, earlier);
    // When either action is missing from the sequence, including any standard fallback, nothing is
    // reported.
    if (position < 0 || before < 0 || position > before) return;
    Add(true, sequence, name, "Sequence",
        "is " + std::to_string(position) + ", not after " + earlier + " (" + std::to_string(before) + ")",
        "give it a number above " + std::to_string(before) + ": " + why);
  }

  // The mirror of RequireAfter. An error unless the action is strictly before later, and silent
  // when either is unplaced.
  void RequireBefore(const std::string& sequence, const std::string& name, const std::string& later,
                     const std::string& why) {
    const int position = Position(sequence, name), after = Position(sequence, later);
    if (position < 0 || after < 0 || position < after) return;
    Add(true, sequence, name, "Sequence",
        "is " + std::to_string(position) + ", not before " + later + " (" + std::to_string(after) + ")",
        "give it a number below " + std::to_string(after) + ": " + why);
  }

  // Reports an error when the action has any place in that sequence.
  void RequireNotIn(const std::string& sequence, const std::string& name, const std::string& why,
                    const std::string& fix) {
    if (Position(sequence, name) >= 0) Add(true, sequence, name, "Action", why, fix);
  }

  // Checks placement by the action's own name, but picks the rules by its export.
  void CheckActionPlace(const std::string& name, const CActionRule& rule) {
    const std::string which = rule.exportName;
    const std::string costed =
        "the directory properties hold their folders and the feature states are known after CostFinalize";
    // Every recognised action, wherever it is sequenced, must follow CostFinalize, which falls
    // back to number 1000 when the table leaves it out.
    for (const char* sequence : {EXECUTE, UI}) RequireAfter(sequence, name, "CostFinalize", costed);
    // These zdDialog and moxRemoveCab comparisons use those literal action names. An action with
    // another name but the same export is not matched by them.
    if (which == "moxInitFolders") {
      RequireBefore(UI, name, "zdDialog", "the dialog shows the folders it brings back");
    } else if (which == "zdDialog") {
      RequireNotIn(EXECUTE, name, "shows a dialog in the execute sequence, which also runs in silent installs",
                   "move the row to InstallUISequence");
      RequireBefore(UI, name, "ExecuteAction", "the execute sequence takes the user's choices");
    } else if (which == "moxSetCabData") {
      RequireNotIn(UI, name,
                   "runs in InstallUISequence: the properties it sets for the deferred actions are private "
                   "and do not reach the execute sequence",
                   "place it in InstallExecuteSequence only");
      // Nothing more to order when the action is sequenced nowhere.
      if (Position(EXECUTE, name) < 0 && Position(UI, name) < 0) return;
      RequireBefore(EXECUTE, name, "moxRemoveCab", "the deferred actions get the data it sets when they are scheduled");
      RequireBefore(EXECUTE, name, "moxExtractCab",
                    "the deferred actions get the data it sets when they are scheduled");
    } else if ((rule.type & IN_SCRIPT) != 0) {
      // Reached only by the deferred rules: moxRemoveCab, moxExtractCab and moxDisk1Prompt.
      RequireNotIn(UI, name, "is deferred, which only InstallExecuteSequence can run",
                   "move the row to InstallExecuteSequence");
      RequireAfter(EXECUTE, name, "InstallInitialize",
                   "deferred actions run between InstallInitialize and InstallFinalize");
      RequireBefore(EXECUTE, name, "InstallFinalize",
                    "deferred actions run between InstallInitialize and InstallFinalize");
      // Both removal and extraction happen in the same execute sequence; removal has to get the
      // lower number.
      if (which == "moxRemoveCab") RequireBefore(EXECUTE, name, "moxExtractCab", "removal comes first");
      // moxDisk1Prompt is exempt because it gets its data from a type-51 action instead; that case
      // is checked just below.
      if (which != "moxDisk1Prompt" && Position(EXECUTE, name) >= 0 && Position(EXECUTE, "moxSetCabData") < 0) {
        Add(true, EXECUTE, name, "Action",
            "runs without moxSetCabData in the sequence: its CustomActionData stays empty",
            "sequence moxSetCabData (type 1) after CostFinalize and before " + which);
      }
      // The deferred action receives the property named after itself as its data, so a
      // moxDisk1Prompt property must be defined when the action is sequenced.
      if (which == "moxDisk1Prompt" && Position(EXECUTE, name) >= 0 && !IsPropertyDefined(which)) {
        Add(true, "Property", which, "Value",
            "is not set: moxDisk1Prompt finds no CustomActionData and asks for nothing",
            "add a type-51 CustomAction row moxDisk1PromptData, Source moxDisk1Prompt, Target "
            "[SourceDir];[DiskPrompt];[DISK1LABEL];Disk 1, sequenced before InstallInitialize");
      }
    }
  }

  // A sequence row that names one of the exports without a CustomAction row fails the install.
  void CheckSequencedRows() {
    // The export names double as action names here, so a sequence row such as moxExtractCab with
    // no CustomAction row of that name is flagged once for each sequence it sits in.
    for (const auto& [sequence, rows] : model_.sequences) {
      for (const auto& [name, number] : rows) {
        // Any CustomAction row with this name is enough here; its Type and Source are checked in
        // CheckActionRow.
        if (model_.customActions.count(name) != 0) continue;
        for (const CActionRule& rule : ACTION_RULES) {
          if (name != rule.exportName) continue;
          Add(true, sequence, name, "Action",
              "has no CustomAction row: the install ends with an error when it gets there",
              "add the CustomAction row " + name + ", type " + std::to_string(rule.type) + ", Source " + rule.library +
                  ", Target " + name);
        }
      }
    }
  }

  // True when a zdCabinet or zdDialog table exists, even with no rows, or when any action calls an
  // export outside tqCustom.
  bool UsesRecord() const {
    if (model_.zdCabinet.present || model_.zdDialog.present) return true;
    for (const auto& [name, action] : model_.customActions) {
      const CActionRule* rule = RuleOf(action);
      if (rule != nullptr && std::string(rule->library) != "tqCustom") return true;
    }
    return false;
  }

  // True if any action that calls the export, under any name, has a place in either sequence.
  bool IsSequenced(const char* exportName) const {
    for (const auto& [name, action] : model_.customActions) {
      if (action.target == exportName && (Position(EXECUTE, name) >= 0 || Position(UI, name) >= 0)) return true;
    }
    return false;
  }

  // The registry key parts are required only when the record is in use. The DiskPrompt warning
  // depends only on whether any cabinet has a VolumeLabel.
  void CheckRequiredProperties() {
    if (UsesRecord()) {
      const char* const keyParts[][2] = {{"Manufacturer", "the publisher's name"},
                                         {"VELDREGPRODUCTNAME", "the host product's registry product name"},
                                         {"VELDVERSION", "the host product's registry version"},
                                         {"VELDCOOKIE", "the host product's registry cookie"}};
      // Each missing part gets its own error, so a package missing all four gets four findings.
      for (const auto& part : keyParts) {
        if (IsPropertyDefined(part[0])) continue;
        Add(true, "Property", part[0], "Value",
            std::string("is not set: the record's key Software\\[Manufacturer]\\[VELDREGPRODUCTNAME]\\[VELDVERSION]\\"
                        "[VELDCOOKIE]\\moxCabinet gets an empty part, shared with every other package that lacks it"),
            std::string("add a Property row ") + part[0] + " with " + part[1]);
      }
    }
    // Row index 2 is VolumeLabel; one non-empty label is enough to make the prompt text matter.
    const bool labelled = std::any_of(model_.zdCabinet.rows.begin(), model_.zdCabinet.rows.end(),
                                      [](const TableRow& row) { return !row[2].empty(); });
    if (labelled && !IsPropertyDefined("DiskPrompt")) {
      Add(false, "Property", "DiskPrompt", "Value",
          "is not set: when a cabinet's disk is not in the drive, the prompt for it is empty",
          "add a Property row DiskPrompt, such as \"Product Content: [1]\" ([1] is the row's DiskPrompt)");
    }
  }

  // Checks the feature preference list and the per-feature defaults property that tqSetDefaults
  // reads.
  void CheckDefaultsProperties() {
    const std::string order =
        IsPropertyDefined("DEFAULTFEATUREORDER") ? model_.properties.at("DEFAULTFEATUREORDER") : "";
    // An empty or unset list is only a warning, and only when tqSetDefaults is actually sequenced;
    // nothing else is checked then.
    if (order.empty()) {
      if (IsSequenced("tqSetDefaults")) {
        Add(false, "Property", "DEFAULTFEATUREORDER", "Value",
            "is not set: tqSetDefaults chooses no feature and sets no defaults",
            "add a Property row DEFAULTFEATUREORDER with the features in order of preference, separated by ;");
      }
      return;
    }
    // Empty items from doubled or trailing semicolons are skipped by SplitList.
    for (const std::string& feature : SplitList(order, ';')) {
      if (model_.features.count(feature) == 0) {
        Add(true, "Property", "DEFAULTFEATUREORDER", "Value", Quoted(feature) + " is not a feature of the package",
            "name features of the Feature table: " + ListOf(model_.features));
      }
      // The defaults property name is the feature name passed through InUpperCase, followed by
      // _TQDEFAULTS.
      const std::string defaults = InUpperCase(feature) + "_TQDEFAULTS";
      // The defaults property is required even for an item that is not a feature, so a misspelt
      // item yields two errors.
      if (!IsPropertyDefined(defaults)) {
        Add(true, "Property", defaults, "Value",
            "is not set: when tqSetDefaults chooses " + feature + ", it clears the five TQ properties",
            "add a Property row " + defaults +
                " with the six items content type;template;template sheet;palette catalog folder;catalog;launch profile");
      }
    }
  }

  // Each semicolon-separated item is Feature,FolderProperty; both halves are checked. With no
  // MOXPATCHFEATURES row, nothing is checked.
  void CheckPatchFeatures() {
    const auto list = model_.properties.find("MOXPATCHFEATURES");
    if (list == model_.properties.end()) return;
    for (const std::string& item : SplitList(list->second, ';')) {
      const std::vector<std::string> parts = SplitList(item, ',');
      // An item whose comma-split is empty reads as the empty feature name, which fails the
      // Feature check.
      const std::string feature = parts.empty() ? "" : parts[0];
      if (model_.features.count(feature) == 0) {
        Add(true, "Property", "MOXPATCHFEATURES", "Value", Quoted(item) + " names no feature of the package",
            "write each item as Feature,FolderProperty with a feature of: " + ListOf(model_.features));
      }
      // An item without a comma, such as "Main", checks an empty property and gets "names no
      // folder property".
      CheckFolderProperty("Property", "MOXPATCHFEATURES", "Value", parts.size() > 1 ? parts[1] : "");
    }
  }

  // References to data owned by the caller; CheckPackage keeps both alive for the checker's whole
  // life.
  const CPackageModel& model_;
  const std::vector<CMedium>& media_;
  std::vector<CFinding> findings_;
};

// Operands that consist of exactly one of these digits are exempt from the feature-name checks;
// all other operands are looked up as features.
bool IsStateDigit(const std::string& operand) {
  return operand == "0" || operand == "1" || operand == "2" || operand == "4";
}

// Tracks how many groups open at each nesting level. The stack always keeps its top-level entry,
// so a stray ")" is detected instead of popping it.
void CheckParentheses(const std::string& text, std::vector<std::string>& problems) {
  std::vector<int> groupsPerLevel = {0};
  bool unbalanced = false, siblings = false;
  for (char c : text) {
    if (c == '(') {
      // A second group at the same level sets siblings. For example, "(A)+(B)" counts 2 at the top
      // level.
      siblings = siblings || ++groupsPerLevel.back() == 2;
      groupsPerLevel.push_back(0);
    } else if (c == ')') {
      // A ")" at the top level has nothing to close; "A)" is reported as unbalanced.
      if (groupsPerLevel.size() == 1)
        unbalanced = true;
      else
        groupsPerLevel.pop_back();
    }
  }
  // Anything left open, such as "(A", leaves the stack deeper than one level. Unbalanced
  // parentheses hide the sibling report.
  if (unbalanced || groupsPerLevel.size() != 1) {
    problems.push_back(
        "has unbalanced parentheses: the whole expression counts as no feature, so the cabinet is never "
        "extracted");
  } else if (siblings) {
    problems.push_back(
        "has two parenthesized groups on one level: only the first is evaluated, the rest is read as "
        "feature names");
  }
}

}  // namespace

// Returns the problems of one FeatureAssoc expression. The features argument lists the valid
// names, and an empty result means the expression passed every check.
std::vector<std::string> CheckFeatureExpression(const std::string& expression,
                                                const std::vector<std::string>& features) {
  std::string text;
  // All spaces are dropped first, so "A + B" is read as "A+B".
  std::copy_if(expression.begin(), expression.end(), std::back_inserter(text), [](char c) { return c != ' '; });
  // Leading and trailing tabs, plus and minus signs are trimmed. For example, "+A+-B-" becomes
  // "A+-B", while a tab inside the text stays part of a name.
  const size_t first = text.find_first_not_of("\t+-"), last = text.find_last_not_of("\t+-");
  // Text made only of those characters trims to empty, which the next check reports.
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  std::vector<std::string> problems;
  // An empty expression returns this single problem, before the parentheses and name checks run.
  if (text.empty()) return {"is empty: the cabinet is never extracted"};
  CheckParentheses(text, problems);

  // Distinct operand names in order of first appearance, used for the substring check below.
  std::vector<std::string> names;
  size_t at = 0;
  // Each pass reads a run of operator characters followed by one name. For "A+-B", the first pass
  // reads the name A, and the second reads the run "+-" and the name B.
  while (at < text.size()) {
    const size_t operators = text.find_first_not_of("+-()", at);
    // The run of operators and parentheses before the next name; only its signs are kept.
    const std::string run = text.substr(at, (operators == std::string::npos ? text.size() : operators) - at);
    std::string signs;
    std::copy_if(run.begin(), run.end(), std::back_inserter(signs), [](char c) { return c == '+' || c == '-'; });
    // A trailing run with no name after it ends the scan; its signs are not reported.
    if (operators == std::string::npos) break;
    // The name extends to the next operator or parenthesis, or to the end of the text.
    const size_t end = std::min(text.find_first_of("+-()", operators), text.size());
    const std::string name = text.substr(operators, end - operators);
    // Two or more signs in one run are reported, whatever their mix. In the example, "+-" before B
    // is flagged.
    if (signs.size() > 1) {
      problems.push_back("has the operator \"" + signs + "\" before " + name + ": only a single + or - counts, so " +
                         name + " has no effect");
    }
    // An exempt digit is neither looked up nor added to names.
    if (!IsStateDigit(name)) {
      if (std::find(features.begin(), features.end(), name) == features.end()) {
        problems.push_back("names " + Quoted(name) +
                           ", which is not a feature of the package: it counts as a feature "
                           "that is neither installed nor being installed");
      }
      // Each name is recorded once, so a repeated name cannot be reported as lying inside itself.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    at = end;
  }
  for (const std::string& inner : names) {
    for (const std::string& outer : names) {
      // Every ordered pair where one name is a substring of the other is reported once. For
      // example, A and AB give "A inside AB".
      if (inner != outer && outer.find(inner) != std::string::npos) {
        problems.push_back("has the name " + inner + " inside the name " + outer + ": the evaluation replaces " +
                           inner + " everywhere in the text, so " + outer + " is no longer found");
      }
    }
  }
  return problems;
}

// The model is built once and only read afterwards; each call makes a fresh checker, so findings
// never carry over between packages.
std::vector<CFinding> CheckPackage(const CPackageTables& tables, const std::vector<CMedium>& media) {
  const CPackageModel model = ReadModel(tables);
  return CChecker(model, media).Run();
}
