// The seven document commands against the emulated host: the calls each makes,
// in order and with every code and value the host reads; what each returns when
// any one of its calls fails; and that none leaves a handle behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "host/document_commands.h"
#include "shell/plugin_globals.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenarios.h"

namespace {

using emulator::Call;
using emulator::EmulatedHost;
using emulator::FaultMode;
using emulator::Op;
using testing_support::Diagnose;
using testing_support::LeftClean;
using testing_support::SuitesHeld;


// Two open documents, "first" and "second"; "second", opened last, is the target.
struct TwoDocuments {
  std::unique_ptr<EmulatedHost> host = std::make_unique<EmulatedHost>();
  DocumentID first = host->OpenDocument("first");
  DocumentID second = host->OpenDocument("second");
};

int SuiteCallsSoFar(const EmulatedHost& host) {
  int last = 0;
  for (const Call& call : host.Log().Calls()) last = std::max(last, call.number);
  return last;
}

bool IsFree(Op op) { return op == Op::kDescriptorFree || op == Op::kReferenceFree || op == Op::kListFree; }

// Handle names as a fresh host gives them: the first handle a command meets is
// 1, the next 2, whatever the host handed out before the command ran.
std::string Renumbered(const std::string& text, std::map<std::string, int>& seen) {
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool handle = (c == 'D' || c == 'R' || c == 'L') && (i == 0 || (!alnum(text[i - 1]) && text[i - 1] != '\'')) &&
                        i + 1 < text.size() && digit(text[i + 1]);
    size_t end = i + 1;
    while (handle && end < text.size() && digit(text[end])) ++end;
    if (!handle || (end < text.size() && alnum(text[end]))) {
      out += c;
      ++i;
      continue;
    }
    const auto [it, fresh] = seen.emplace(text.substr(i, end - i), int(seen.size()) + 1);
    out += c + std::to_string(it->second);
    i = end;
  }
  return out;
}

// A call without what the host answered: " -> D1", " -> result D3", " -> 1002".
std::string Stripped(const std::string& text) { return text.substr(0, text.find(" -> ")); }

// What one command did, read from the log from `first` on.
struct CommandCalls {
  std::vector<std::string> steps;  // every call but the frees, in order
  std::vector<Op> stepOps;
  std::vector<std::string> frees;  // sorted: the frees may come in any order
  bool freesLast = true;           // no step after the first free
  // The first injected failure that the command does not ignore: its index in
  // steps and its code; -1 when every injected failure was one it ignores.
  int decisiveStep = -1;
  HostError decisiveCode = kNoError;
};

CommandCalls CallsSince(const EmulatedHost& host, size_t first) {
  CommandCalls calls;
  std::map<std::string, int> seen;
  const std::vector<Call>& log = host.Log().Calls();
  for (size_t i = first; i < log.size(); ++i) {
    const Call& call = log[i];
    if (call.op == Op::kAcquireSuite || call.op == Op::kReleaseSuite) continue;
    const std::string text = Renumbered(call.text, seen);
    if (call.injected && calls.decisiveStep < 0 && scenarios::IgnoredResultOf(call) == nullptr) {
      calls.decisiveStep = int(calls.steps.size());
      calls.decisiveCode = call.result;
    }
    if (IsFree(call.op)) {
      calls.frees.push_back(text);
    } else {
      if (!calls.frees.empty()) calls.freesLast = false;
      calls.steps.push_back(text);
      calls.stepOps.push_back(call.op);
    }
  }
  std::sort(calls.frees.begin(), calls.frees.end());
  return calls;
}

constexpr double kCropTop = 12.5, kCropLeft = -3.25, kCropBottom = 400, kCropRight = 600.75, kCropAngle = 7.5;

struct Command {
  const char* name;
  HostError (*run)(const TwoDocuments& docs);
  // Runs first, with the suites held; its calls are not the command's.
  void (*prepare)();
  bool reportsResult;
  std::vector<std::string> steps;  // on success, in this order
  std::vector<std::string> frees;  // on success, in any order
};

std::vector<Command> Commands(const TwoDocuments& docs) {
  const std::string first = std::to_string(docs.first);
  const std::string target = std::to_string(docs.second);
  return {
      {"GetTargetDocumentID",
       [](const TwoDocuments&) {
         DocumentID id = 0;
         return GetTargetDocumentID(&id);
       },
       nullptr, true,
       {"reference.make() -> R1", "reference.appendProperty(R1, 'Prpr', 'DocI')",
        "reference.appendByEnum(R1, 'Dcmn', 'Ordn', 'Trgt')", "control.get(R1) -> result D2",
        "descriptor.getInt32(D2, 'DocI') -> " + target},
       {"descriptor.free(D2)", "reference.free(R1)"}},
      {"SelectDocumentByID", [](const TwoDocuments& d) { return SelectDocumentByID(d.first); }, nullptr, true,
       {"descriptor.make() -> D1", "reference.make() -> R2", "reference.appendByID(R2, 'Dcmn', " + first + ")",
        "descriptor.setReference(D1, 'null', R2)", "control.play('slct', D1, 2) -> result D3"},
       {"descriptor.free(D1)", "descriptor.free(D3)", "reference.free(R2)"}},
      {"DuplicateTargetDocument", [](const TwoDocuments&) { return DuplicateTargetDocument(); }, nullptr, true,
       {"descriptor.make() -> D1", "reference.make() -> R2", "reference.appendByEnum(R2, 'Dcmn', 'Ordn', 'Trgt')",
        "descriptor.setReference(D1, 'null', R2)", "control.play('Dplc', D1, 0) -> result D3"},
       {"descriptor.free(D1)", "descriptor.free(D3)", "reference.free(R2)"}},
      {"CropTargetDocument",
       [](const TwoDocuments&) { return CropTargetDocument(kCropTop, kCropLeft, kCropBottom, kCropRight, kCropAngle); },
       nullptr, true,
       {"descriptor.make() -> D1", "descriptor.make() -> D2", "descriptor.setUnitDouble(D2, 'Top ', '#Pxl', 12.5)",
        "descriptor.setUnitDouble(D2, 'Left', '#Pxl', -3.25)", "descriptor.setUnitDouble(D2, 'Btom', '#Pxl', 400)",
        "descriptor.setUnitDouble(D2, 'Rght', '#Pxl', 600.75)", "descriptor.setObject(D1, 'T   ', 'Rctn', D2)",
        "descriptor.setUnitDouble(D1, 'Angl', '#Ang', 7.5)", "control.play('Crop', D1, 2) -> result D3"},
       {"descriptor.free(D1)", "descriptor.free(D2)", "descriptor.free(D3)"}},
      // Nothing is set between make and play: the descriptor goes out empty.
      {"SaveTargetDocument", [](const TwoDocuments&) { return SaveTargetDocument(); }, nullptr, true,
       {"descriptor.make() -> D1", "control.play('save', D1, 2) -> result D2"},
       {"descriptor.free(D1)", "descriptor.free(D2)"}},
      {"CloseTargetDocument", [](const TwoDocuments&) { return CloseTargetDocument(); }, nullptr, true,
       {"descriptor.make() -> D1", "reference.make() -> R2", "reference.appendByEnum(R2, 'Dcmn', 'Ordn', 'Trgt')",
        "descriptor.setEnum(D1, 'Svng', 'YsN ', 'N   ')", "descriptor.setReference(D1, 'null', R2)",
        "control.play('Cls ', D1, 0) -> result D3"},
       {"descriptor.free(D1)", "descriptor.free(D3)", "reference.free(R2)"}},
      // No descriptor at all: the play's second argument is none, not an empty one.
      {"PlayUndo",
       [](const TwoDocuments&) {
         PlayUndo();
         return kNoError;
       },
       // A step for the undo to take back, so that the host answers it.
       [] { CropTargetDocument(0, 0, 10, 10, 0); }, false,
       {"control.play('undo', none, 2) -> result D1"},
       {"descriptor.free(D1)"}},
  };
}

TEST(DocumentCommands, MakeExactlyTheDescribedCallsAndFreeEveryHandle) {
  const TwoDocuments fresh;  // every host below numbers its documents as this one does
  for (const Command& c : Commands(fresh)) {
    SCOPED_TRACE(c.name);
    TwoDocuments docs;
    HostError result = 0;
    CommandCalls calls;
    {
      SuitesHeld suites(*docs.host);
      if (c.prepare != nullptr) c.prepare();
      const size_t first = docs.host->Log().Calls().size();
      result = c.run(docs);
      calls = CallsSince(*docs.host, first);
    }
    if (c.reportsResult) {
      EXPECT_EQ(result, kNoError);
    }
    EXPECT_EQ(calls.steps, c.steps) << Diagnose(*docs.host);
    std::vector<std::string> frees = c.frees;
    std::sort(frees.begin(), frees.end());
    EXPECT_EQ(calls.frees, frees);
    EXPECT_TRUE(calls.freesLast);
    EXPECT_TRUE(LeftClean(*docs.host));
  }
}

// Whether the host hands back a result descriptor from play.
enum class PlayResults { kOnSuccess, kAlsoOnFailure, kNever };
const char* PlayResultsName(PlayResults r) {
  return r == PlayResults::kOnSuccess ? "results on success" : r == PlayResults::kAlsoOnFailure ? "results also on failure" : "no results";
}

struct Expected {
  HostError result;
  size_t steps;  // how many of the success steps are made
};

// The first failure that the command does not ignore ends it with its code; the
// frees' codes and, in the crop, the set operations' are ignored, as every
// sweep ignores them.
Expected ExpectedAfter(const Command& c, const CommandCalls& calls) {
  if (calls.decisiveStep < 0) return {kNoError, c.steps.size()};
  return {calls.decisiveCode, size_t(calls.decisiveStep) + 1};
}

// Negative and positive, and the two ends of the suites' 16-bit range.
const HostError kInjectedCodes[] = {-25920, 4660, -32768, 32767};

TEST(DocumentCommands, EveryCallCanFailOnceOrForGood) {
  const TwoDocuments fresh;  // every host below numbers its documents as this one does
  for (const Command& c : Commands(fresh))
    for (PlayResults results : {PlayResults::kOnSuccess, PlayResults::kAlsoOnFailure, PlayResults::kNever})
      for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn})
        for (HostError code : kInjectedCodes) {
          int n = 1;
          for (;; ++n) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << PlayResultsName(results) << ", "
                                            << (mode == FaultMode::kOnce ? "once" : "from then on") << ", code "
                                            << code << ", call " << n);
            TwoDocuments docs;
            docs.host->FailedPlaysHandBackResult(results == PlayResults::kAlsoOnFailure);
            docs.host->PlaysHandBackNoResult(results == PlayResults::kNever);
            HostError result = 0;
            bool reached = false;
            CommandCalls calls;
            {
              SuitesHeld suites(*docs.host);
              if (c.prepare != nullptr) c.prepare();
              const size_t first = docs.host->Log().Calls().size();
              docs.host->FailCall(SuiteCallsSoFar(*docs.host) + n, code, mode);
              result = c.run(docs);
              reached = docs.host->FaultWasReached();
              calls = CallsSince(*docs.host, first);
            }
            if (!reached) break;
            const Expected want = ExpectedAfter(c, calls);
            if (c.reportsResult) {
              EXPECT_EQ(result, want.result);
            }
            // The calls before the failure as on success; none of those after it.
            ASSERT_EQ(calls.steps.size(), want.steps) << Diagnose(*docs.host);
            for (size_t i = 0; i < want.steps; ++i) EXPECT_EQ(Stripped(calls.steps[i]), Stripped(c.steps[i]));
            EXPECT_TRUE(calls.freesLast);
            EXPECT_TRUE(LeftClean(*docs.host));
          }
          EXPECT_GT(n, int(c.steps.size())) << c.name << ": the sweep ended before every step had failed";
        }
}

TEST(DocumentCommands, GetTargetDocumentIDReadsTheTargetThroughGetAlone) {
  EmulatedHost host;
  host.OpenDocument("first");
  const DocumentID second = host.OpenDocument("second");
  {
    SuitesHeld suites(host);
    DocumentID id = 0;
    EXPECT_EQ(GetTargetDocumentID(&id), kNoError);
    EXPECT_EQ(id, second);
    const DocumentID third = host.OpenDocument("third");
    EXPECT_EQ(GetTargetDocumentID(&id), kNoError);
    EXPECT_EQ(id, third);
  }
  EXPECT_EQ(host.Log().Count(Op::kGet), 2);
  EXPECT_FALSE(host.Log().Contains(Op::kPlay));
  EXPECT_TRUE(LeftClean(host));
}

TEST(DocumentCommands, SelectingAClosedDocumentReturnsTheHostsCodeUnchanged) {
  TwoDocuments docs;
  {
    SuitesHeld suites(*docs.host);
    ASSERT_EQ(SelectDocumentByID(docs.first), kNoError);
    ASSERT_EQ(docs.host->Target(), docs.first);
    ASSERT_EQ(CloseTargetDocument(), kNoError);
    ASSERT_FALSE(docs.host->IsOpen(docs.first));

    EXPECT_EQ(SelectDocumentByID(docs.first), emulator::kErrNoSuchObject);
    EXPECT_EQ(docs.host->Target(), docs.second);
    EXPECT_EQ(SelectDocumentByID(docs.second), kNoError);
  }
  EXPECT_TRUE(LeftClean(*docs.host));
}

uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

TEST(DocumentCommands, CropPassesItsValuesOnUnchanged) {
  const double kAbove45 = std::nextafter(45.0, 90.0);
  const double kBelowMinus45 = std::nextafter(-45.0, -90.0);
  const struct {
    const char* name;
    double top, left, bottom, right, angle;
  } kCases[] = {
      {"top below bottom", 700, 20, 100, 640, 2.5},
      {"left right of right", 10, 900, 300, 100, -2.5},
      {"below zero, and a negative zero", -150.25, -0.0, -1e6, -3, -44},
      {"fractional", 0.1, 1.0 / 3, 2.675, 1e-310, 0.000001},
      {"just above 45 degrees", 5, 5, 50, 50, kAbove45},
      {"just below -45 degrees", 5, 5, 50, 50, kBelowMinus45},
      {"a right angle", 5, 5, 50, 50, 90},
      {"minus a half turn", 5, 5, 50, 50, -180},
      {"more than a full turn", 5, 5, 50, 50, 725.5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EmulatedHost host;
    const DocumentID target = host.OpenDocument("sheet");
    {
      SuitesHeld suites(host);
      EXPECT_EQ(CropTargetDocument(c.top, c.left, c.bottom, c.right, c.angle), kNoError);
    }
    const std::vector<emulator::CropValues>& crops = host.FindDocument(target)->crops;
    ASSERT_EQ(crops.size(), 1u) << Diagnose(host);
    EXPECT_EQ(Bits(crops[0].top), Bits(c.top));
    EXPECT_EQ(Bits(crops[0].left), Bits(c.left));
    EXPECT_EQ(Bits(crops[0].bottom), Bits(c.bottom));
    EXPECT_EQ(Bits(crops[0].right), Bits(c.right));
    EXPECT_EQ(Bits(crops[0].angleDegrees), Bits(c.angle));
    EXPECT_TRUE(LeftClean(host));
  }
}

}  // namespace
