/*
 * Sets up emulated hosts for the tests and judges what a run leaves in them. The makers open one
 * document, then script its detection; after the run LeftClean checks problems, live handles and
 * held suites, and puts Diagnose's text into its failure message. SuitesHeld pairs acquiring with
 * releasing through the one basic suite pointer it keeps.
 */
#include "tests/support/plugin_host.h"

#include <cstdio>
#include <cstdlib>

#include "shell/plugin_globals.h"

namespace testing_support {

SuitesHeld::SuitesHeld(const EmulatedHost& host) : basic_(host.BasicSuiteTable()) {
  // A constructor has no result to return, so a refusal ends the whole test program.
  if (AcquireHostSuites(basic_) != kNoError) {
    std::fprintf(stderr, "the emulated host refused its suites\n");
    std::abort();
  }
}

SuitesHeld::~SuitesHeld() { ReleaseHostSuites(basic_); }

std::unique_ptr<EmulatedHost> HostWithDetection(std::vector<double> values) {
  auto host = std::make_unique<EmulatedHost>();
  host->OpenDocument("sheet");
  host->SetDetector(emulator::ScriptedDetection(std::move(values)));
  return host;
}

std::unique_ptr<EmulatedHost> HostWithSheet(int photos) { return HostWithDetection(SheetQuads(photos)); }

std::string Diagnose(const EmulatedHost& host) {
  std::string text;
  for (const std::string& problem : host.Problems()) text += "  problem: " + problem + "\n";
  for (const std::string& live : host.LiveHandles()) text += "  live: " + live + "\n";
  text += "calls:\n" + host.Log().Trace();
  return text;
}

::testing::AssertionResult LeftClean(const EmulatedHost& host) {
  if (host.Problems().empty() && host.LiveHandles().empty() && host.HeldSuites() == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the host was not left clean:\n" << Diagnose(host);
}

DocumentID CopyNumber(const EmulatedHost& host, DocumentID source, int n) {
  const std::vector<DocumentID> copies = host.DuplicatesOf(source);
  // Copies are numbered from 1: with two copies, 2 gives copies[1], while 0 and 3 give 0.
  return n >= 1 && n <= int(copies.size()) ? copies[n - 1] : 0;
}

}  // namespace testing_support
