// Hosts for the tests: the emulated host with the plug-in linked in, loaded with
// what a case needs. Each helper's name says what is special about its host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "shell/entry.h"

namespace testing_support {

using emulator::EmulatedHost;

// The corners of `photos` level, well separated photographs, eight doubles each,
// listed clockwise on screen from the top-left.
inline std::vector<double> SheetQuads(int photos) { return emulator::LevelPhotographQuads(photos); }

// The suites held as an entry call holds them, so that a test can call a layer
// of the plug-in directly; released when the test's scope ends.
class SuitesHeld {
 public:
  explicit SuitesHeld(const EmulatedHost& host);
  ~SuitesHeld();
  SuitesHeld(const SuitesHeld&) = delete;
  SuitesHeld& operator=(const SuitesHeld&) = delete;

 private:
  const BasicSuite* basic_;
};

// A host with one open document, "sheet", whose detection finds `photos`
// photographs (none for 0).
std::unique_ptr<EmulatedHost> HostWithSheet(int photos);

// A host with one open document whose detection answers with these values.
std::unique_ptr<EmulatedHost> HostWithDetection(std::vector<double> values);

// The two entry routines as the host calls them: "TB Tamblor", "Do It".
inline HostError RunExtract(EmulatedHost& host) { return host.RunEntry(ENTRYPOINT); }
inline HostError RunSaveAndClose(EmulatedHost& host) { return host.RunEntry(ENTRYPOINT3); }

// The ledger's findings and the call trace, for a failure message.
std::string Diagnose(const EmulatedHost& host);

// Passes when the host saw no misuse and holds no handle or suite.
::testing::AssertionResult LeftClean(const EmulatedHost& host);

// The document the source was first duplicated into, second, ...: 0 if none.
DocumentID CopyNumber(const EmulatedHost& host, DocumentID source, int n);

}  // namespace testing_support
