#include "tests/support/plugin_host.h"

namespace testing_support {

std::vector<double> SheetQuads(int photos) {
  std::vector<double> values;
  for (int i = 0; i < photos; ++i) {
    const double left = 100 + 500 * i, top = 200, right = left + 400, bottom = top + 300;
    const double corners[8] = {left, top, right, top, right, bottom, left, bottom};
    values.insert(values.end(), corners, corners + 8);
  }
  return values;
}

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
  return n >= 1 && n <= int(copies.size()) ? copies[n - 1] : 0;
}

}  // namespace testing_support
