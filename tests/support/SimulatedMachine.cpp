/*
 * Resets the simulator's file system, temporary folder, registry and session slot so each test
 * starts from the same machine.
 */
#include "SimulatedMachine.h"

#include "SessionContext.h"
#include "Simulator.h"

#include <gtest/gtest.h>

void StartSimulatedMachine(const std::string& tempFolder) {
  sim::ResetFileSystem();
  sim::SetTempFolder(tempFolder);
  sim::LoadError error;
  if (!sim::LoadRegistryFile("", error)) ADD_FAILURE() << "the registry cannot be emptied: " << error.Describe();
  CurrentSession = SessionSlot{};
}
