// Every scenario of the planning test packages, played through the same runner: the package's
// tables, the scenario's properties, feature states, drives and answers, the registry before, and
// the expectations of its [expect] section.
#include "PlanningFixture.h"
#include "ScenarioRunner.h"

namespace {

struct ScenarioName {
  const char* package;
  const char* scenario;
};

void PrintTo(const ScenarioName& name, std::ostream* out) { *out << name.package << "/" << name.scenario; }

class PlanningScenario : public PlanningFixture, public ::testing::WithParamInterface<ScenarioName> {};

TEST_P(PlanningScenario, MeetsItsExpectations) {
  const ScenarioName& name = GetParam();
  OpenSession(name.package, name.scenario);
  const CScenarioOutcome outcome =
      RunPlanningScenario(session_, PackagePath(name.package), host_, host_ + "/temp/wexInstall.log");
  EXPECT_TRUE(outcome.ran);
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures;
  ExpectNothingLeftOpen();
}

const ScenarioName kScenarios[] = {
    {"planning-example", "first-install.scenario"},
    {"planning-example", "first-install-standard-user.scenario"},
    {"planning-example", "first-install-x86.scenario"},
    {"planning-example", "remove-library.scenario"},
    {"planning-example", "remove-library-standard-user.scenario"},
    {"planning-example", "preselect-both.scenario"},
    {"planning-example", "init-second-user.scenario"},
    {"planning-example", "init-second-user-standard.scenario"},
    {"planning-example", "init-second-user-x86.scenario"},
    {"planning-example", "init-second-user-wow64.scenario"},
    {"planning-example", "init-existing-user.scenario"},
    {"planning-example", "init-unset-folder.scenario"},
    {"planning-example", "init-nothing.scenario"},
    {"planning-example", "disk1-right.scenario"},
    {"planning-example", "disk1-two-wrong.scenario"},
    {"planning-example", "disk1-cancel.scenario"},
    {"planning-example", "disk1-silent.scenario"},
    {"planning-example", "disk1-fixed-drive.scenario"},
    {"planning-example", "disk1-empty-drive.scenario"},
    {"planning-example", "disk1-no-data.scenario"},
    {"planning-content", "first-install.scenario"},
    {"planning-content", "reinstall-vamus.scenario"},
    {"planning-content", "reinstall-vamus-standard-user.scenario"},
    {"planning-content", "reinstall-omus.scenario"},
    {"planning-content", "uninstall.scenario"},
    {"planning-content", "no-overwrite.scenario"},
    {"planning-content", "secondary.scenario"},
    {"planning-content", "source-resolved.scenario"},
    {"planning-content", "source-missing.scenario"},
    {"planning-content", "patch-without-files.scenario"},
    {"planning-patch", "patch.scenario"},
    {"planning-patch", "patch-later.scenario"},
};

std::string ScenarioTestName(const ::testing::TestParamInfo<ScenarioName>& info) {
  std::string text = std::string(info.param.package) + "_" + info.param.scenario;
  text = text.substr(0, text.rfind('.'));
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(Packages, PlanningScenario, ::testing::ValuesIn(kScenarios), ScenarioTestName);

}  // namespace
