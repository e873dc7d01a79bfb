// Loads the built GathrixAuto.8LI as the host does, from its own folder with the
// stand-in "PLUGIN.dll" beside it, resolves ENTRYPOINT and ENTRYPOINT3 by name
// and runs them with real PluginMessages inside the emulated host. The alerts
// come back through the stand-in's observer, so what is checked here is the
// module as the host would meet it: its exports, its layouts, its imports, its
// floating point and its catch-all across the module boundary.
//
// gathrix_windows_harness MODULE [SCENARIO...]: runs every scenario, or only the
// ones named; prints each failure, one line a scenario and "N passed, N failed";
// exits 1 when any scenario failed and 2 when the module cannot be loaded.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "shell/error_alerts.h"
#include "tests/support/scenarios.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using emulator::EmulatedHost;
using emulator::EntryCall;
using emulator::EntryRoutine;
using emulator::Op;

// "fbar" as the generic alert shows it: the low 16 bits of 0x66626172.
constexpr int32_t kAlertCodeFbar = 24946;
constexpr int32_t kUntouchedMark = EmulatedHost::kUntouchedMark;

// ---------------------------------------------------------------------------
// The module as the host holds it.

struct LoadedModule {
  EntryRoutine extract = nullptr;       // ENTRYPOINT
  EntryRoutine saveAndClose = nullptr;  // ENTRYPOINT3
  // The observer hook of the very "PLUGIN.dll" instance the module imports.
  // The Alt key hook stays none: the module asks the real keyboard.
  emulator::PlatformHooks platform;
};
LoadedModule gModule;

// An exported routine by name, typed as the caller declares it; none if absent.
template <typename Function>
Function Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? std::string(path, slash) : std::string();
}

// The host names a plug-in by its full path and has Windows look for the
// plug-in's imports in the plug-in's folder first.
bool LoadModule(const char* path) {
  char fullPath[MAX_PATH];
  const DWORD length = GetFullPathNameA(path, MAX_PATH, fullPath, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    std::printf("FAIL: %s is not a usable path\n", path);
    return false;
  }
  HMODULE module = LoadLibraryExA(fullPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    std::printf("FAIL: cannot load %s: error %lu\n", fullPath, GetLastError());
    return false;
  }
  gModule.extract = Resolve<EntryRoutine>(module, "ENTRYPOINT");
  gModule.saveAndClose = Resolve<EntryRoutine>(module, "ENTRYPOINT3");
  if (gModule.extract == nullptr || gModule.saveAndClose == nullptr) {
    std::printf("FAIL: %s does not export both ENTRYPOINT and ENTRYPOINT3\n", fullPath);
    return false;
  }

  HMODULE support = GetModuleHandleA("PLUGIN.dll");
  if (support == nullptr) {
    std::printf("FAIL: loading %s did not load PLUGIN.dll\n", fullPath);
    return false;
  }
  char supportPath[MAX_PATH];
  const DWORD supportLength = GetModuleFileNameA(support, supportPath, MAX_PATH);
  if (supportLength == 0 || supportLength >= MAX_PATH ||
      lstrcmpiA(FolderOf(supportPath).c_str(), FolderOf(fullPath).c_str()) != 0) {
    std::printf("FAIL: the module's PLUGIN.dll came from %s, not from beside the module\n", supportPath);
    return false;
  }
  gModule.platform.observeSupportLibrary =
      Resolve<void (*)(const SupportLibraryObserver*)>(support, "StandInObserveSupportLibrary");
  if (gModule.platform.observeSupportLibrary == nullptr) {
    std::printf("FAIL: %s is not the stand-in: it has no StandInObserveSupportLibrary\n", supportPath);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Checks. A failure prints the scenario, the table row if any, and what differs.

const char* gScenario = "";
std::string gRow;
// The row begun last, kept after its scope ends: an exception that escapes a
// scenario has already left the row it came from.
std::string gLastRow;
int gScenarioFailures = 0;

void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
  std::printf("  FAIL %s%s%s: ", gScenario, gRow.empty() ? "" : " / ", gRow.c_str());
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
  ++gScenarioFailures;
}

// Names the table row that the checks inside its scope belong to.
class Row {
 public:
  explicit Row(std::string name) {
    gRow = std::move(name);
    gLastRow = gRow;
  }
  ~Row() { gRow.clear(); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
};

void ExpectTrue(bool ok, const char* what) {
  if (!ok) Fail("expected %s", what);
}

void ExpectEqual(long long actual, long long expected, const char* what) {
  if (actual != expected) Fail("%s is %lld, expected %lld", what, actual, expected);
}

void ExpectEqual(const std::string& actual, const std::string& expected, const char* what) {
  if (actual != expected) Fail("%s is \"%s\", expected \"%s\"", what, actual.c_str(), expected.c_str());
}

void ExpectNear(double actual, double expected, double tolerance, const char* what) {
  if (!(std::fabs(actual - expected) <= tolerance))
    Fail("%s is %.9f, expected %.9f within %g", what, actual, expected, tolerance);
}

void PrintTrace(const EmulatedHost& host) {
  for (const std::string& problem : host.Problems()) std::printf("    problem: %s\n", problem.c_str());
  for (const std::string& live : host.LiveHandles()) std::printf("    live: %s\n", live.c_str());
  std::printf("    calls:\n");
  for (const std::string& line : host.Log().Lines()) std::printf("    %s\n", line.c_str());
}

// The host saw no misuse, and the module left no handle, suite or dialog behind.
void ExpectLeftClean(const EmulatedHost& host) {
  if (host.Problems().empty() && host.LiveHandles().empty() && host.HeldSuites() == 0) return;
  Fail("the host was not left clean");
  PrintTrace(host);
}

// At most one alert, and if one, this one.
void ExpectAlert(const EmulatedHost& host, const char* message, int32_t code) {
  if (host.Alerts().size() != 1) {
    Fail("%d alerts, expected one: \"%s\" with %d", int(host.Alerts().size()), message, int(code));
    return;
  }
  const emulator::Alert& alert = host.Alerts()[0];
  ExpectEqual(alert.message, message, "the alert's message");
  ExpectEqual(alert.code, code, "the alert's code");
  ExpectTrue(alert.dialogsUp, "the alert to come while the support library's dialogs are set up");
}

// Exactly these alerts, each while the dialogs are set up.
void ExpectAlerts(const EmulatedHost& host, const std::vector<scenarios::Shown>& want) {
  const std::vector<scenarios::Shown> shown = scenarios::AlertsOf(host);
  if (shown != want) {
    Fail("%d alerts, expected %d", int(shown.size()), int(want.size()));
    for (const scenarios::Shown& alert : shown) std::printf("    shown: \"%s\" with %d\n", alert.message.c_str(), int(alert.code));
    for (const scenarios::Shown& alert : want) std::printf("    expected: \"%s\" with %d\n", alert.message.c_str(), int(alert.code));
  }
  for (const emulator::Alert& alert : host.Alerts())
    ExpectTrue(alert.dialogsUp, "the alert to come while the support library's dialogs are set up");
}

void ExpectNoAlert(const EmulatedHost& host) {
  for (const emulator::Alert& alert : host.Alerts())
    Fail("unexpected alert \"%s\" with %d", alert.message.c_str(), int(alert.code));
}

// ---------------------------------------------------------------------------
// Hosts. Each is the emulated host with the module's own "PLUGIN.dll" watched,
// and one open document, "sheet", the target.

std::vector<double> SheetQuads(int photos) { return emulator::LevelPhotographQuads(photos); }

std::unique_ptr<EmulatedHost> HostWithDetection(std::vector<double> values) {
  auto host = std::make_unique<EmulatedHost>(gModule.platform);
  host->OpenDocument("sheet");
  host->SetDetector(emulator::ScriptedDetection(std::move(values)));
  return host;
}

std::unique_ptr<EmulatedHost> HostWithSheet(int photos) { return HostWithDetection(SheetQuads(photos)); }

DocumentID Sheet(const EmulatedHost& host) { return host.OpenDocuments().empty() ? 0 : host.OpenDocuments()[0]; }

// ---------------------------------------------------------------------------
// Scenarios.

// The native entry tests' rows.
void EntryRoutinesAnswerTheHost() {
  for (const scenarios::EntryCase& c : scenarios::EntryCases()) {
    Row row(c.name);
    auto host = HostWithSheet(1);
    if (c.refusedRow != 0) host->RefuseSuiteRow(c.refusedRow, -7);
    const EntryRoutine entry = c.entry == scenarios::Entry::kExtract ? gModule.extract : gModule.saveAndClose;
    ExpectEqual(host->CallEntry(entry, c.call), c.result, "the entry result");
    ExpectEqual(host->Log().Count(Op::kAcquireSuite), c.acquisitions, "the suites asked for");
    ExpectEqual(host->Log().Count(Op::kReleaseSuite), c.releases, "the suites released");
    ExpectEqual(host->Log().ContainsEvent(emulator::kDetectionEventID), c.driverRuns, "whether the driver ran");
    ExpectEqual(host->LastActionParameters().entryMark, c.mark, "the second field of ActionParameters");
    ExpectEqual(host->DialogSetUps(), 1, "the dialog set-ups");
    ExpectEqual(host->DialogTearDowns(), 1, "the dialog tear-downs");
    ExpectNoAlert(*host);
    ExpectLeftClean(*host);
  }
}

// The same outlines, values and tolerances as the native crop tests.
void CropsEveryOutlineAsTheNativeTestsDo() {
  for (const scenarios::CropCase& c : scenarios::CropCases()) {
    Row row(c.name);
    auto host = HostWithDetection(c.corners);
    const DocumentID sheet = Sheet(*host);
    ExpectEqual(host->RunEntry(gModule.extract), 0, "the entry result");
    const std::vector<DocumentID> copies = host->DuplicatesOf(sheet);
    if (copies.size() != 1 || host->FindDocument(copies[0])->crops.size() != 1) {
      Fail("expected one copy cropped once, found %d copies", int(copies.size()));
      PrintTrace(*host);
      continue;
    }
    for (const std::string& miss : scenarios::CropMisses(host->FindDocument(copies[0])->crops[0], c))
      Fail("%s", miss.c_str());
    ExpectNoAlert(*host);
    ExpectLeftClean(*host);
  }
}

// The same runs with one failure or two as the native driver tests, and what
// each leaves behind.
void AFailureEndsTheRunWithOneAlertAndLeavesWhatWasDone() {
  for (const scenarios::FailureCase& c : scenarios::FailureCases()) {
    Row row(c.name);
    auto host = HostWithSheet(3);
    const DocumentID sheet = Sheet(*host);
    for (const scenarios::Failure& failure : c.failures) scenarios::Inject(*host, failure);
    if (c.detectionThrows) host->MakeDetectionThrow();
    ExpectEqual(host->RunEntry(gModule.saveAndClose), 0, "the entry result");
    ExpectAlerts(*host, c.alerts);
    const std::vector<DocumentID> copies = host->DuplicatesOf(sheet);
    ExpectEqual(static_cast<long long>(copies.size()), c.copies, "the copies made");
    for (size_t i = 0; i < copies.size(); ++i) {
      const int n = int(i) + 1;
      const bool open = std::find(c.openCopies.begin(), c.openCopies.end(), n) != c.openCopies.end();
      const bool saved = std::find(c.savedCopies.begin(), c.savedCopies.end(), n) != c.savedCopies.end();
      const emulator::Document& copy = *host->FindDocument(copies[i]);
      ExpectEqual(copy.open, open, ("whether copy " + std::to_string(n) + " is open").c_str());
      ExpectEqual(copy.saves, saved ? 1 : 0, ("the saves of copy " + std::to_string(n)).c_str());
    }
    ExpectEqual(host->IsOpen(sheet), c.sourceOpen, "whether the sheet is open");
    ExpectEqual(host->FindDocument(sheet)->saves, 0, "the saves of the sheet");
    ExpectLeftClean(*host);
  }
}

void SaysWhenNoPhotosAreFound() {
  for (EntryRoutine entry : {gModule.extract, gModule.saveAndClose}) {
    Row row(entry == gModule.extract ? "ENTRYPOINT" : "ENTRYPOINT3");
    auto host = HostWithSheet(0);
    const DocumentID sheet = Sheet(*host);
    ExpectEqual(host->RunEntry(entry), 0, "the entry result");
    ExpectAlert(*host, kMessageNoPhotosFound, 0);
    ExpectTrue(host->DuplicatesOf(sheet).empty(), "no copy of the sheet");
    ExpectTrue(host->IsOpen(sheet), "the sheet to stay open");
    ExpectLeftClean(*host);
  }
}

void ExtractModeLeavesThreeDocumentsOpen() {
  auto host = HostWithSheet(3);
  const DocumentID sheet = Sheet(*host);
  ExpectEqual(host->RunEntry(gModule.extract), 0, "the entry result");
  const std::vector<DocumentID> copies = host->DuplicatesOf(sheet);
  ExpectEqual(static_cast<long long>(copies.size()), 3, "the copies made");
  ExpectEqual(static_cast<long long>(host->OpenDocuments().size()), 4, "the open documents, the sheet included");
  if (!copies.empty()) ExpectEqual(host->Target(), copies[0], "the target (the first photograph's document)");
  for (size_t i = 0; i < copies.size(); ++i) {
    Row row("copy " + std::to_string(i + 1));
    const emulator::Document& copy = *host->FindDocument(copies[i]);
    ExpectTrue(copy.open, "the copy to stay open");
    if (copy.crops.size() != 1) {
      Fail("%d crops, expected one", int(copy.crops.size()));
      continue;
    }
    // Copies come in photograph order: this one is cropped to photograph i, a
    // level one, whose values come out exact, as the native tests hold them.
    ExpectNear(copy.crops[0].left, 100 + 500 * double(i), 0, "\"Left\"");
    ExpectNear(copy.crops[0].right, 501 + 500 * double(i), 0, "\"Rght\"");
  }
  ExpectEqual(host->Log().CountEvent(emulator::kEventSave), 0, "the saves");
  ExpectEqual(host->LastActionParameters().entryMark, 2, "the second field of ActionParameters");
  // Nobody holds Alt while the harness runs; the module asks the real keyboard.
  ExpectTrue(!host->LastDetectionLargestOnly(), "\"One \" false with Alt not held");
  ExpectNoAlert(*host);
  ExpectLeftClean(*host);
}

void SaveAndCloseModeSavesAndClosesEverything() {
  auto host = HostWithSheet(3);
  const DocumentID sheet = Sheet(*host);
  ExpectEqual(host->RunEntry(gModule.saveAndClose), 0, "the entry result");
  const std::vector<DocumentID> copies = host->DuplicatesOf(sheet);
  ExpectEqual(static_cast<long long>(copies.size()), 3, "the copies made");
  ExpectEqual(host->Log().CountEvent(emulator::kEventSave), 3, "the saves");
  for (DocumentID copy : copies) {
    ExpectEqual(host->FindDocument(copy)->saves, 1, "the saves of a copy");
    ExpectTrue(host->FindDocument(copy)->savedWhenClosed, "every copy closed right after its save");
  }
  ExpectEqual(host->FindDocument(sheet)->saves, 0, "the saves of the sheet");
  ExpectTrue(host->OpenDocuments().empty(), "every document closed, the sheet included");
  ExpectEqual(host->LastActionParameters().entryMark, kUntouchedMark, "the second field of ActionParameters");
  ExpectNoAlert(*host);
  ExpectLeftClean(*host);
}

// The platform compiler's runtime throws by raising 0xE06D7363 with its throw
// record: version, object, throw information and the image base its offsets
// count from. The information starts with the object's destructor.
struct ForeignThrowInfo {
  uint32_t attributes;
  int32_t destructorOffset;
  int32_t forwardCompatOffset;
  int32_t catchableTypesOffset;
};
constexpr DWORD kForeignThrowCode = 0xE06D7363;
constexpr ULONG_PTR kForeignThrowVersion = 0x19930520;

// The object such a host throws, and what became of it and of the frame that threw.
struct ThrownByTheHost {
  int destroyed = 0;
};
int gHostFramesUnwound = 0;

void DestroyThrownByTheHost(void* object) { ++static_cast<ThrownByTheHost*>(object)->destroyed; }

int32_t ImageOffset(const void* address) {
  return int32_t(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(&__ImageBase));
}

// A frame of the host's with something to undo on the way out. The platform
// compiler's frames undo theirs when their handler is called to unwind; this
// one's handler counts that call. (A frame of this program's own compiler would
// not tell: its runtime runs no clean-up for an exception it did not raise.)
extern "C" void CallInHostFrame(void (*call)(void* context), void* context);
extern "C" EXCEPTION_DISPOSITION HarnessHostFrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (IS_UNWINDING(record->ExceptionFlags)) ++gHostFramesUnwound;
  return ExceptionContinueSearch;
}
// The nop keeps the return address out of the epilogue, where the unwinder
// would take the frame for one already leaving and skip its handler.
asm(R"(
    .text
    .p2align 4
    .globl CallInHostFrame
    .def CallInHostFrame; .scl 2; .type 32; .endef
    .seh_proc CallInHostFrame
CallInHostFrame:
    .seh_handler HarnessHostFrameHandler, @except, @unwind
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    call *%rax
    nop
    addq $40, %rsp
    ret
    .seh_endproc
)");

void RaiseForeignThrow(void* object) {
  static const ForeignThrowInfo info{0, ImageOffset(reinterpret_cast<const void*>(&DestroyThrownByTheHost)), 0, 0};
  const ULONG_PTR record[4] = {kForeignThrowVersion, reinterpret_cast<ULONG_PTR>(object),
                               reinterpret_cast<ULONG_PTR>(&info), reinterpret_cast<ULONG_PTR>(&__ImageBase)};
  RaiseException(kForeignThrowCode, EXCEPTION_NONCONTINUABLE, 4, record);
}

[[noreturn]] void ThrowAsThePlatformCompilerDoes(ThrownByTheHost* object) {
  CallInHostFrame(RaiseForeignThrow, object);
  std::abort();
}

// The host's exception leaves its own play and unwinds into the module, which
// must end it there: the generic alert with "fbar", and nothing coming back
// across the boundary, whichever runtime threw it.
void ReportsAnExceptionFromTheDetectionAsFbar() {
  enum class Thrown { kStandard, kInt, kPlatformCompiler };
  const struct {
    const char* name;
    EntryRoutine entry;
    Thrown thrown;
  } kCases[] = {
      {"ENTRYPOINT, std::runtime_error", gModule.extract, Thrown::kStandard},
      {"ENTRYPOINT3, std::runtime_error", gModule.saveAndClose, Thrown::kStandard},
      {"ENTRYPOINT, an int", gModule.extract, Thrown::kInt},
      {"ENTRYPOINT, the platform compiler's throw", gModule.extract, Thrown::kPlatformCompiler},
      {"ENTRYPOINT3, the platform compiler's throw", gModule.saveAndClose, Thrown::kPlatformCompiler},
  };
  for (const auto& c : kCases) {
    Row row(c.name);
    auto host = HostWithSheet(3);
    const DocumentID sheet = Sheet(*host);
    ThrownByTheHost thrown;
    gHostFramesUnwound = 0;
    if (c.thrown == Thrown::kInt) host->MakeDetectionThrowNonStandard();
    if (c.thrown == Thrown::kStandard) host->MakeDetectionThrow();
    if (c.thrown == Thrown::kPlatformCompiler) host->MakeDetectionRaise([&thrown] { ThrowAsThePlatformCompilerDoes(&thrown); });
    ExpectEqual(host->RunEntry(c.entry), 0, "the entry result");
    ExpectEqual(host->Log().CountEvent(emulator::kDetectionEventID), 1, "the detection's plays");
    ExpectAlert(*host, kMessageAnError, kAlertCodeFbar);
    ExpectTrue(host->DuplicatesOf(sheet).empty(), "no copy of the sheet");
    ExpectTrue(host->IsOpen(sheet), "the sheet to stay open");
    if (c.thrown == Thrown::kPlatformCompiler) {
      ExpectEqual(thrown.destroyed, 1, "the destructions of the thrown object");
      ExpectEqual(gHostFramesUnwound, 1, "the host's frames unwound");
    }
    ExpectLeftClean(*host);

    // The module keeps nothing from the unwound call: the same host runs it again.
    host->MakeDetectionThrow(false);
    host->MakeDetectionThrowNonStandard(false);
    host->MakeDetectionRaise(nullptr);
    ExpectEqual(host->RunEntry(c.entry), 0, "the entry result of the next call");
    ExpectEqual(static_cast<long long>(host->DuplicatesOf(sheet).size()), 3, "the copies made by the next call");
    ExpectEqual(static_cast<long long>(host->Alerts().size()), 1, "the alerts, the first call's alone");
    ExpectLeftClean(*host);
  }
  // Each module carries its own copy of the C++ runtime: the module's catch ends
  // the exception in its copy, and this program's copy still counts it as
  // thrown and not yet caught. Nothing here depends on that count.
  std::printf("  note: after the module's catches this program's runtime counts %d uncaught exceptions\n",
              std::uncaught_exceptions());
}

// A fault is no exception of the host's to stop: an access violation inside the
// detection's play goes on past the module to the process's own handler. It
// ends the process, so it runs in a child, this program again with
// kFaultChildArgument, whose end is the fault's code.
constexpr const char kFaultChildArgument[] = "--fault-in-the-detection";
const char* gModulePath = "";

LONG WINAPI ExitWithTheFaultsCode(EXCEPTION_POINTERS* exception) {
  ExitProcess(static_cast<UINT>(exception->ExceptionRecord->ExceptionCode));
}

int RunTheFaultingDetection() {
  SetUnhandledExceptionFilter(ExitWithTheFaultsCode);
  auto host = HostWithSheet(3);
  host->MakeDetectionRaise([] { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); });
  host->RunEntry(gModule.extract);
  // Here only when the module stopped the fault.
  return 0;
}

void LetsAFaultInTheDetectionPass() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    Fail("this program's own path is not to be had");
    return;
  }
  std::string command = std::string("\"") + self + "\" \"" + gModulePath + "\" " + kFaultChildArgument;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    Fail("the child cannot be started: error %lu", GetLastError());
    return;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ExpectEqual(static_cast<long long>(status), static_cast<long long>(EXCEPTION_ACCESS_VIOLATION),
              "the child's end, the fault's code");
}

// The native sweep's loop and expectations: every call fails in turn, once and
// from then on, with every injected code, in both run modes.
void EveryHostCallCanFail() {
  int reached = 0;
  for (EntryRoutine entry : {gModule.extract, gModule.saveAndClose}) {
    const char* entryName = entry == gModule.extract ? "ENTRYPOINT" : "ENTRYPOINT3";
    auto reference = HostWithSheet(3);
    if (reference->RunEntry(entry) != 0 || !reference->Alerts().empty()) {
      Fail("the unfaulted run of %s did not succeed", entryName);
      PrintTrace(*reference);
      return;
    }
    const scenarios::CallRange detection = scenarios::DetectionRequestCalls(reference->Log());
    reference.reset();
    ExpectTrue(detection.first > 0 && detection.last > detection.first, "the detection request in the unfaulted run");

    for (emulator::FaultMode mode : scenarios::kFaultModes)
      for (HostError code : scenarios::kInjectedCodes)
        for (int n = 1;; ++n) {
          Row row(std::string(entryName) + ", " + scenarios::ModeName(mode) + ", code " + std::to_string(code) +
                  ", call " + std::to_string(n));
          auto host = HostWithSheet(3);
          host->FailCall(n, code, mode);
          const HostError result = host->RunEntry(entry);
          if (!host->FaultWasReached()) break;
          ++reached;
          gRow += std::string(" (") + host->FailedCall()->text + ")";
          const scenarios::Expected want = scenarios::ExpectedAfterFaults(host->Log(), detection);
          ExpectEqual(result, want.result, "the entry result");
          ExpectAlerts(*host, want.alerts);
          ExpectLeftClean(*host);
        }
  }
  std::printf("  note: %d faulted runs\n", reached);
}

struct Scenario {
  const char* name;
  void (*run)();
};
const Scenario kScenarios[] = {
    {"EntryRoutinesAnswerTheHost", EntryRoutinesAnswerTheHost},
    {"CropsEveryOutlineAsTheNativeTestsDo", CropsEveryOutlineAsTheNativeTestsDo},
    {"AFailureEndsTheRunWithOneAlertAndLeavesWhatWasDone", AFailureEndsTheRunWithOneAlertAndLeavesWhatWasDone},
    {"SaysWhenNoPhotosAreFound", SaysWhenNoPhotosAreFound},
    {"ExtractModeLeavesThreeDocumentsOpen", ExtractModeLeavesThreeDocumentsOpen},
    {"SaveAndCloseModeSavesAndClosesEverything", SaveAndCloseModeSavesAndClosesEverything},
    {"ReportsAnExceptionFromTheDetectionAsFbar", ReportsAnExceptionFromTheDetectionAsFbar},
    {"LetsAFaultInTheDetectionPass", LetsAFaultInTheDetectionPass},
    {"EveryHostCallCanFail", EveryHostCallCanFail},
};

// A crash ends the process; the scenario that caused it is named before it does.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  std::printf("  FAIL %s%s%s: the process crashed with exception 0x%08lX\n", gScenario, gRow.empty() ? "" : " / ",
              gRow.c_str(), static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  std::fflush(stdout);
  return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void ReportTermination() {
  std::printf("  FAIL %s%s%s: the C++ runtime terminated the process\n", gScenario, gRow.empty() ? "" : " / ",
              gRow.c_str());
  std::fflush(stdout);
  ExitProcess(3);
}

bool IsSelected(const char* name, int argc, char** argv) {
  if (argc <= 2) return true;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so that a crash loses nothing already printed; no error boxes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
  std::set_terminate(ReportTermination);

  if (argc < 2) {
    std::printf("usage: gathrix_windows_harness MODULE [SCENARIO...]\n");
    return 2;
  }
  gModulePath = argv[1];
  if (argc == 3 && std::strcmp(argv[2], kFaultChildArgument) == 0) {
    if (!LoadModule(argv[1])) return 2;
    return RunTheFaultingDetection();
  }
  for (int i = 2; i < argc; ++i) {
    bool known = false;
    for (const Scenario& scenario : kScenarios) known = known || std::strcmp(argv[i], scenario.name) == 0;
    if (!known) {
      std::printf("unknown scenario %s\n", argv[i]);
      return 2;
    }
  }
  if (!LoadModule(argv[1])) return 2;

  int passed = 0, failed = 0;
  for (const Scenario& scenario : kScenarios) {
    if (!IsSelected(scenario.name, argc, argv)) continue;
    gScenario = scenario.name;
    gScenarioFailures = 0;
    gLastRow.clear();
    try {
      scenario.run();
    } catch (const std::exception& e) {
      gRow = gLastRow;
      Fail("an exception came back out of the module: %s", e.what());
    } catch (...) {
      gRow = gLastRow;
      Fail("an exception came back out of the module");
    }
    gRow.clear();
    std::printf("%s %s\n", gScenarioFailures == 0 ? "PASS" : "FAIL", scenario.name);
    ++(gScenarioFailures == 0 ? passed : failed);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
