#include "InstallerSession.h"

#include <csignal>

namespace sim {
namespace {

constexpr int MESSAGE_KIND_MASK = static_cast<int>(0xFF000000u);
constexpr int BUTTONS_MASK = 0xF;
constexpr int DISK_PROMPT_ERROR = 1302;
const char UI_LEVEL_NONE[] = "2";  // the UILevel of a silent installation (msiexec /qn)

bool IsMessageBox(int kind) {
  return kind == INSTALLMESSAGE_USER || kind == INSTALLMESSAGE_ERROR || kind == INSTALLMESSAGE_WARNING ||
         kind == INSTALLMESSAGE_FATALEXIT;
}

// The properties the installer still gives a deferred action.
bool IsVisibleWhenDeferred(const std::string& name) {
  return name == "CustomActionData" || name == "ProductCode" || name == "UserSID";
}

// The first column's values of a standard table, or nothing when the package lacks it.
std::vector<std::string> KeysOf(const CPackage* package, const std::string& table, const std::string& column) {
  std::vector<std::string> keys;
  const CTable* found = package == nullptr ? nullptr : package->FindTable(table);
  const int index = found == nullptr ? -1 : found->ColumnIndex(column);
  if (index < 0) return keys;
  for (const auto& row : found->rows) keys.push_back(row[static_cast<size_t>(index)].AsText());
  return keys;
}

void LoadPropertyTable(const CPackage* package, std::map<std::string, std::string>& properties) {
  const CTable* table = package == nullptr ? nullptr : package->FindTable("Property");
  if (table == nullptr) return;
  const int name = table->ColumnIndex("Property");
  const int value = table->ColumnIndex("Value");
  if (name < 0 || value < 0) return;
  for (const auto& row : table->rows)
    properties[row[static_cast<size_t>(name)].AsText()] = row[static_cast<size_t>(value)].AsText();
}

}  // namespace

CSession::CSession(std::shared_ptr<const CPackage> package, CScenario scenario)
    : package_(std::move(package)), scenario_(std::move(scenario)) {
  LoadPropertyTable(package_.get(), properties_);
  for (const std::string& directory : KeysOf(package_.get(), "Directory", "Directory")) directories_.insert(directory);
  for (const std::string& feature : KeysOf(package_.get(), "Feature", "Feature")) features_[feature] = {};
  for (const std::string& component : KeysOf(package_.get(), "Component", "Component")) components_[component] = {};
  for (const auto& [name, value] : scenario_.properties) SetProperty(name, value);
  for (const CStateSetting& setting : scenario_.features) features_[setting.name] = {setting.installed, setting.action};
  for (const CStateSetting& setting : scenario_.components)
    components_[setting.name] = {setting.installed, setting.action};
  for (const CAnswerSetting& answer : scenario_.answers) ScriptAnswer(answer.kind, answer.occurrence, answer.answer);
}

std::string CSession::VisibleProperty(const std::string& name) const {
  if (deferred_) {
    if (!IsVisibleWhenDeferred(name)) return {};
    if (name == "CustomActionData") return customActionData_;
  }
  return Property(name);
}

std::string CSession::Property(const std::string& name) const {
  const auto found = properties_.find(name);
  return found == properties_.end() ? std::string() : found->second;
}

// Setting a property to "" removes it, as in the installer.
void CSession::SetProperty(const std::string& name, const std::string& value) {
  if (value.empty()) {
    properties_.erase(name);
    return;
  }
  properties_[name] = value;
}

const CInstallStates* CSession::FeatureStates(const std::string& name) const {
  const auto found = features_.find(name);
  return found == features_.end() ? nullptr : &found->second;
}

const CInstallStates* CSession::ComponentStates(const std::string& name) const {
  const auto found = components_.find(name);
  return found == components_.end() ? nullptr : &found->second;
}

void CSession::EnterDeferredMode(const std::string& customActionData) {
  deferred_ = true;
  customActionData_ = customActionData;
}

void CSession::LeaveDeferredMode() {
  deferred_ = false;
  customActionData_.clear();
}

void CSession::ScriptAnswer(int kind, int occurrence, int answer) {
  answers_[kind & MESSAGE_KIND_MASK][occurrence] = answer;
}

int CSession::ProcessMessage(int type, const CRecord& record) {
  const int kind = type & MESSAGE_KIND_MASK;
  const int occurrence = ++messageCounts_[kind];
  // Without a script the installer's user interface answers a prompt with its first button (OK)
  // and a plain progress, information or action-data message with 0: nothing cancels.
  int answer = kind == INSTALLMESSAGE_USER ? IDOK : 0;
  const auto script = answers_.find(kind);
  if (script != answers_.end()) {
    const auto exact = script->second.find(occurrence);
    const auto every = script->second.find(0);
    if (exact != script->second.end())
      answer = exact->second;
    else if (every != script->second.end())
      answer = every->second;
  }
  if (answer == ANSWER_KILL_PROCESS) ::raise(SIGKILL);
  // A silent installation shows no box, so nobody answers it: "no action was taken".
  if (IsMessageBox(kind) && Property("UILevel") == UI_LEVEL_NONE) answer = 0;
  RecordedMessage message;
  message.type = type;
  message.answer = answer;
  for (unsigned field = 0; field <= record.FieldCount(); ++field) {
    const CField& value = record.Field(field);
    message.fields.push_back(value.IsNull() ? std::nullopt : std::optional<std::string>(value.AsText()));
  }
  transcript_.push_back(std::move(message));
  const bool isDiskPrompt = kind == INSTALLMESSAGE_USER && (type & BUTTONS_MASK) == MB_OKCANCEL &&
                            record.Field(1).AsInteger() == DISK_PROMPT_ERROR;
  if (isDiskPrompt && answer == IDOK) AdvanceMedia();
  return answer;
}

UINT CSession::DoAction(const std::string& action) {
  actionsRun_.push_back(action);
  if (action == "ResolveSource") {
    if (scenario_.sourceResult != ERROR_SUCCESS) return scenario_.sourceResult;
    if (scenario_.sourcePath) {
      SetProperty("SourceDir", *scenario_.sourcePath);
      SetProperty("SOURCEDIR", *scenario_.sourcePath);
    }
    return ERROR_SUCCESS;
  }
  const auto result = scenario_.actionResults.find(action);
  // The simulator runs no other action itself: one the scenario does not name was not found.
  return result == scenario_.actionResults.end() ? ERROR_FUNCTION_NOT_CALLED : result->second;
}

}  // namespace sim
