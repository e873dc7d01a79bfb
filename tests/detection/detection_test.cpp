// The detection exchange against the emulated host: the request as the host
// receives it, what PlayDetectionEvent hands back on every outcome of the play,
// and how ReadDetectedQuads turns the list "Vl  " into records, or fails to.
// The tests free what the two functions hand back, as the driver does.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_host.h"
#include "extract/extraction.h"
#include "extract/working_memory.h"
#include "host/host_suites.h"
#include "shell/plugin_globals.h"
#include "tests/support/failing_memory.h"
#include "tests/support/plugin_host.h"

namespace {

using emulator::Call;
using emulator::DetectionAnswer;
using emulator::EmulatedHost;
using emulator::FaultMode;
using emulator::Op;
using testing_support::Diagnose;
using testing_support::LeftClean;
using testing_support::SuitesHeld;

// The refusal code for a list that is not whole records, and for a play that throws. Its low 16
// bits, 0x6172, are 24946 in decimal.
constexpr HostError kFbar = 0x66626172;  // "fbar", written out rather than taken from the plug-in


// A slot's content before the call, which the call must overwrite first.
const DescriptorHandle kStaleDescriptor = reinterpret_cast<DescriptorHandle>(uintptr_t(0xBAD0));
// Only compared, never followed: PlayAndRead neither copies from this address nor frees it, and a
// slot still holding it shows up as an array where none is wanted.
PhotoQuad* const kStaleQuads = reinterpret_cast<PhotoQuad*>(uintptr_t(0xBAD8));

// n distinct items, negative, fractional and whole among them.
std::vector<double> Items(size_t n) {
  // The step is a multiple of 1/8, so each value is exact in a double and can be compared bit for
  // bit. Item 0 is -250, item 7 is 9.875 and item 8 is 47.
  std::vector<double> items;
  for (size_t k = 0; k < n; ++k) items.push_back(-250.0 + 37.125 * double(k));
  return items;
}

// A record's fields in list order, named one by one.
std::vector<double> Fields(const PhotoQuad& q) { return {q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3}; }

// Comparing bit patterns tells -0 from 0, which == does not.
uint64_t Bits(double value) { return std::bit_cast<uint64_t>(value); }

// The detector keeps its own copy of the answer and ignores the document and the flag, so every
// play on this host gives the same result.
std::unique_ptr<EmulatedHost> HostAnswering(DetectionAnswer answer) {
  auto host = std::make_unique<EmulatedHost>();
  host->OpenDocument("sheet");
  host->SetDetector([answer](const emulator::Document&, bool) { return answer; });
  return host;
}

// The calls from `first` on, frees included, as the host logged them.
std::vector<std::string> CallsSince(const EmulatedHost& host, size_t first) {
  // `first` is the log's length noted before the call under test, so what earlier steps logged
  // stays out of the comparison.
  std::vector<std::string> texts;
  const std::vector<Call>& log = host.Log().Calls();
  for (size_t i = first; i < log.size(); ++i) texts.push_back(log[i].text);
  return texts;
}

// The indices of the list's items in the order they were read.
std::vector<uint32_t> IndicesRead(const EmulatedHost& host) {
  std::vector<uint32_t> indices;
  for (const Call& call : host.Log().Calls()) {
    if (call.op != Op::kGetDouble) continue;
    const size_t comma = call.text.find(", ");
    // stoul stops at the first character that is no digit, so whatever the text has after the
    // index does no harm.
    indices.push_back(uint32_t(std::stoul(call.text.substr(comma + 2))));
  }
  return indices;
}

// What ReadDetectedQuads handed back, copied out before it is freed.
struct Reading {
  HostError result = 0;
  // No expected count is -1, so a count that was never written fails the comparison.
  int32_t count = -1;
  // True for any slot that is not null, the stale pointer included, so a call that leaves the slot
  // alone cannot pass as having handed back no array.
  bool array = false;
  std::vector<PhotoQuad> records;  // count records when there is an array
  int allocations = 0;
};

// Plays the detection on a host that answers it, reads the result's list with
// `inject` in force, and frees the detection result and the array.
Reading PlayAndRead(EmulatedHost& host, void (*inject)(EmulatedHost&) = nullptr) {
  Reading reading;
  // Held until the function returns, because both the read and the frees below go through the
  // suites. Callers can therefore check LeftClean on the returned host.
  SuitesHeld suites(host);
  DescriptorHandle detection = nullptr;
  if (PlayDetectionEvent(&detection) != kNoError || detection == nullptr) {
    ADD_FAILURE() << "the detection was not played:\n" << Diagnose(host);
    if (detection != nullptr) gDescriptorSuite->free(detection);
    return reading;
  }
  // Must come before `inject`, which may itself arm an allocation failure; the other way round
  // this line would disarm it. Both stand after the play, so an injected fault meets only the
  // calls of ReadDetectedQuads.
  testing_support::FailWorkingAllocation(0);
  if (inject != nullptr) inject(host);
  PhotoQuad* quads = kStaleQuads;
  int32_t count = -1;
  reading.result = ReadDetectedQuads(detection, &quads, &count);
  // Taken straight after the call, before anything else here could touch working memory.
  reading.allocations = testing_support::WorkingAllocations();
  reading.count = count;
  reading.array = quads != nullptr;
  // After a failed getDouble the count still covers the whole array, so records can include items
  // that were never stored. ExpectItemsStored looks only at the first `stored` of them.
  if (quads != nullptr && quads != kStaleQuads && count > 0) reading.records.assign(quads, quads + count);
  if (quads != kStaleQuads) FreeWorkingMemory(quads);
  gDescriptorSuite->free(detection);
  return reading;
}

// The first `stored` items of `items` stand in the records, field by field.
void ExpectItemsStored(const Reading& reading, const std::vector<double>& items, size_t stored) {
  // Item k belongs to record k / 8, field k % 8: item 13 is field 5 of the second record, its y2.
  // The ASSERT ends only this helper, not the test that called it.
  for (size_t k = 0; k < stored; ++k) {
    SCOPED_TRACE(testing::Message() << "item " << k);
    ASSERT_LT(k / 8, reading.records.size());
    EXPECT_EQ(Bits(Fields(reading.records[k / 8])[k % 8]), Bits(items[k]));
  }
}

TEST(DetectionResult, ReadsListsOfWholeRecordsAndRefusesTheRest) {
  // The sizes lie on and next to multiples of eight. Fifteen items hold one whole record and seven
  // left over, and the whole list is refused rather than cut to one record. An empty list is a
  // success without an array.
  const struct {
    const char* name;
    size_t items;
    HostError result;
    int32_t count;
    bool array;
  } kCases[] = {
      {"no items", 0, 0, 0, false},
      {"seven items", 7, kFbar, 0, false},
      {"eight items", 8, 0, 1, true},
      {"nine items", 9, kFbar, 0, false},
      {"fifteen items", 15, kFbar, 0, false},
      {"sixteen items", 16, 0, 2, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> items = Items(c.items);
    auto host = testing_support::HostWithDetection(items);
    const Reading reading = PlayAndRead(*host);
    EXPECT_EQ(reading.result, c.result);
    EXPECT_EQ(reading.count, c.count);
    EXPECT_EQ(reading.array, c.array);
    // A refused or empty list must not ask for memory at all; a good one takes a single block for
    // all its records.
    EXPECT_EQ(reading.allocations, c.array ? 1 : 0);
    if (c.array) ExpectItemsStored(reading, items, c.items);
    // Every item once, in increasing order, and only when the list is whole records.
    std::vector<uint32_t> wantIndices;
    for (uint32_t k = 0; c.array && k < c.items; ++k) wantIndices.push_back(k);
    EXPECT_EQ(IndicesRead(*host), wantIndices);
    // PlayAndRead has freed the array by now, so a block still live here is one the caller was
    // never given.
    EXPECT_EQ(testing_support::LiveWorkingBlocks(), 0);
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(DetectionResult, RecordsTakeTheItemsInFieldOrder) {
  // Eight items whose values name their field: x0 = 10, y0 = 11, x1 = 20, ...
  const std::vector<double> items = {10, 11, 20, 21, 30, 31, 40, 41, -10.5, -11.5, -20.5, -21.5, -30.5, -31.5, -40.5, -41.5};
  auto host = testing_support::HostWithDetection(items);
  const Reading reading = PlayAndRead(*host);
  ASSERT_EQ(reading.result, kNoError);
  // Has to stop the test, since both records are indexed below.
  ASSERT_EQ(reading.records.size(), 2u);
  const PhotoQuad& a = reading.records[0];
  const PhotoQuad& b = reading.records[1];
  // The members are named directly instead of through Fields, so this test also stands behind the
  // field order ExpectItemsStored relies on.
  EXPECT_EQ(a.x0, 10);
  EXPECT_EQ(a.y0, 11);
  EXPECT_EQ(a.x1, 20);
  EXPECT_EQ(a.y1, 21);
  EXPECT_EQ(a.x2, 30);
  EXPECT_EQ(a.y2, 31);
  EXPECT_EQ(a.x3, 40);
  EXPECT_EQ(a.y3, 41);
  // Items 8 and 15, the first and last of the second record: a wrong stride between records would
  // miss one of them.
  EXPECT_EQ(b.x0, -10.5);
  EXPECT_EQ(b.y3, -41.5);
  EXPECT_TRUE(LeftClean(*host));
}

TEST(DetectionResult, FailuresLeaveTheSlotsAsDescribed) {
  // What is left depends on how far the read got. Before the size is known the count is 0; a
  // failed allocation leaves the count, 2 for 16 items, without an array; a failed item leaves
  // both count and array. Host codes come back unchanged, whatever their sign.
  const struct {
    const char* name;
    size_t items;
    void (*inject)(EmulatedHost&);
    HostError result;
    int32_t count;
    bool array;
    // FailNth counts from 1, so failing the 14th getDouble fails item 13, and items 0 to 12,
    // thirteen of them, are stored.
    size_t stored;  // items that must stand in the records
    // Includes the failing call: 14 when item 13 fails. More would mean that reading went on after
    // the failure.
    int reads;      // getDouble calls made
  } kCases[] = {
      {"getList fails", 16, [](EmulatedHost& h) { h.FailNth(Op::kGetList, 1, -25920); }, -25920, 0, false, 0, 0},
      {"size fails", 16, [](EmulatedHost& h) { h.FailNth(Op::kListSize, 1, 4660); }, 4660, 0, false, 0, 0},
      {"allocation fails", 16, [](EmulatedHost&) { testing_support::FailWorkingAllocation(1); }, -148, 2, false, 0, 0},
      // Items 8 to 12 are the second record's x0, y0, x1, y1 and x2.
      {"item 13 of 16 fails", 16, [](EmulatedHost& h) { h.FailNth(Op::kGetDouble, 14, -25920); }, -25920, 2, true, 13,
       14},
      {"the first item fails", 8, [](EmulatedHost& h) { h.FailNth(Op::kGetDouble, 1, 32767); }, 32767, 1, true, 0, 1},
      {"the last item fails", 16, [](EmulatedHost& h) { h.FailNth(Op::kGetDouble, 16, -32768); }, -32768, 2, true, 15,
       16},
      {"the list's free fails", 16, [](EmulatedHost& h) { h.FailNth(Op::kListFree, 1, -25920); }, 0, 2, true, 16, 16},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> items = Items(c.items);
    auto host = testing_support::HostWithDetection(items);
    const Reading reading = PlayAndRead(*host, c.inject);
    EXPECT_EQ(reading.result, c.result);
    EXPECT_EQ(reading.count, c.count);
    EXPECT_EQ(reading.array, c.array);
    ExpectItemsStored(reading, items, c.stored);
    EXPECT_EQ(host->Log().Count(Op::kGetDouble), c.reads);
    EXPECT_EQ(testing_support::LiveWorkingBlocks(), 0);
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(DetectionResult, WithoutTheListGivesGetListsCodeAndNoCount) {
  // The success code with `false` gives a play that succeeds but whose result lacks the list, so
  // the failure first shows in getList.
  auto host = HostAnswering(DetectionAnswer{kNoError, Items(16), false});
  const Reading reading = PlayAndRead(*host);
  ASSERT_EQ(host->Log().Count(Op::kGetList), 1);
  // Taken from the log rather than written out, so the test holds whatever code the host gives for
  // a missing key.
  HostError getListCode = 0;
  for (const Call& call : host->Log().Calls())
    if (call.op == Op::kGetList) getListCode = call.result;
  // Without this, a getList that succeeded would leave 0 on both sides of the next comparison and
  // let it pass.
  EXPECT_NE(getListCode, kNoError);
  EXPECT_EQ(reading.result, getListCode);
  EXPECT_EQ(reading.count, 0);
  EXPECT_FALSE(reading.array);
  EXPECT_FALSE(host->Log().Contains(Op::kListSize));
  // No list was handed over, so there is none to free.
  EXPECT_FALSE(host->Log().Contains(Op::kListFree));
  EXPECT_TRUE(LeftClean(*host));
}

TEST(DetectionRequest, CarriesOnlyTheAltKeyAsItStandsWhenBuilt) {
  // One host, four requests: the key is sampled for each, never remembered.
  auto host = testing_support::HostWithSheet(1);
  SuitesHeld suites(*host);
  // The order covers a key that changes both ways and one that stays as it was, so a value kept
  // from the previous request would show.
  for (bool alt : {false, true, true, false}) {
    SCOPED_TRACE(alt ? "Alt held" : "Alt not held");
    host->SetAltKeyDown(alt);
    const size_t first = host->Log().Calls().size();
    DescriptorHandle detection = kStaleDescriptor;
    ASSERT_EQ(PlayDetectionEvent(&detection), kNoError);
    ASSERT_NE(detection, nullptr);
    const std::vector<std::string> calls = CallsSince(*host, first);
    // Make, setBool, the event's lookup, play and the request's free. It has to stop the test
    // because the first two are indexed below.
    ASSERT_EQ(calls.size(), 5u) << Diagnose(*host);
    // Handle numbers grow from one request to the next, so the name is cut from make's own text:
    // "descriptor.make() -> D1" gives "D1".
    const std::string request = calls[0].substr(calls[0].find("-> ") + 3);
    EXPECT_EQ(calls[1], "descriptor.setBool(" + request + ", 'One ', " + (alt ? "true" : "false") + ")");
    // The flag as it reached the host's detection, not merely as it was put into the descriptor.
    EXPECT_EQ(host->LastDetectionLargestOnly(), alt);
    gDescriptorSuite->free(detection);
  }
  // The suites are still held here, so problems and handles are checked directly instead of
  // through LeftClean, which the other tests call after the release.
  EXPECT_TRUE(host->Problems().empty()) << Diagnose(*host);
  EXPECT_TRUE(host->LiveHandles().empty()) << Diagnose(*host);
}

TEST(DetectionRequest, IsBuiltPlayedAndFreedAsDescribed) {
  auto host = testing_support::HostWithSheet(1);
  {
    SuitesHeld suites(*host);
    const size_t first = host->Log().Calls().size();
    DescriptorHandle detection = kStaleDescriptor;
    ASSERT_EQ(PlayDetectionEvent(&detection), kNoError);
    // On a new host the request is D1 and the result D2. The texts are compared as a whole list,
    // so an extra, missing or reordered call fails. The request is freed only after the play has
    // used it.
    const std::vector<std::string> want = {
        "descriptor.make() -> D1",
        "descriptor.setBool(D1, 'One ', false)",
        "control.typeIDForString(\"Gathrix0001\") -> 0x00DE7EC1",
        "control.play('Gathrix0001', D1, 2) -> result D2",
        "descriptor.free(D1)",
    };
    EXPECT_EQ(CallsSince(*host, first), want);
    // The result is the caller's, still live.
    ASSERT_EQ(host->LiveHandles().size(), 1u);
    // The trailing space keeps a name such as D20 from matching.
    EXPECT_EQ(host->LiveHandles()[0].substr(0, 3), "D2 ");
    gDescriptorSuite->free(detection);
  }
  EXPECT_TRUE(LeftClean(*host));
}

TEST(DetectionRequest, LooksTheEventUpAnewForEveryRequest) {
  auto host = testing_support::HostWithSheet(1);
  {
    SuitesHeld suites(*host);
    for (int request = 0; request < 2; ++request) {
      DescriptorHandle detection = nullptr;
      ASSERT_EQ(PlayDetectionEvent(&detection), kNoError);
      gDescriptorSuite->free(detection);
    }
  }
  std::vector<Op> ops;
  for (Op op : host->Log().Ops())
    if (op != Op::kAcquireSuite && op != Op::kReleaseSuite) ops.push_back(op);
  // The first free is the request's, made inside PlayDetectionEvent; the second is the result's,
  // made by the loop above. An event identifier kept between requests would drop the second
  // kTypeIDForString.
  const std::vector<Op> once = {Op::kDescriptorMake, Op::kSetBool, Op::kTypeIDForString, Op::kPlay,
                                Op::kDescriptorFree, Op::kDescriptorFree};
  std::vector<Op> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(ops, twice);
  EXPECT_TRUE(LeftClean(*host));
}

TEST(DetectionRequest, ThePlaysOutcomeAndWhatItHandsBack) {
  const struct {
    const char* name;
    void (*set)(EmulatedHost&);
    HostError result;
    // Whether the slot holds a descriptor is independent of the error code: a failed play may
    // still hand one back, and the caller must then free it.
    bool slotHolds;
  } kCases[] = {
      {"play succeeds", [](EmulatedHost&) {}, 0, true},
      {"play fails", [](EmulatedHost& h) { h.FailNthEvent(emulator::kDetectionEventID, 1, -25920); }, -25920, false},
      {"play fails with a positive code",
       [](EmulatedHost& h) { h.FailNthEvent(emulator::kDetectionEventID, 1, 4660); }, 4660, false},
      {"play fails and hands back a result",
       [](EmulatedHost& h) {
         h.FailNthEvent(emulator::kDetectionEventID, 1, -25920);
         h.FailedPlaysHandBackResult(true);
       },
       -25920, true},
      {"the host's detection fails and hands back a result",
       [](EmulatedHost& h) {
         // Here the error comes from the detection itself rather than from a fault injected into
         // the play; the code and the result must come through in the same way.
         h.SetDetector([](const emulator::Document&, bool) { return DetectionAnswer{-1715, {}, false}; });
         h.FailedPlaysHandBackResult(true);
       },
       -1715, true},
      {"play throws", [](EmulatedHost& h) { h.MakeDetectionThrow(); }, kFbar, false},
      {"play throws what is no std::exception", [](EmulatedHost& h) { h.MakeDetectionThrowNonStandard(); }, kFbar,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto host = testing_support::HostWithSheet(2);
    c.set(*host);
    {
      SuitesHeld suites(*host);
      DescriptorHandle detection = kStaleDescriptor;
      EXPECT_EQ(PlayDetectionEvent(&detection), c.result);
      // A failed play is not tried again.
      EXPECT_EQ(host->Log().Count(Op::kPlay), 1);
      // The request is freed on every path; what is left is the play's result, the caller's.
      EXPECT_EQ(detection != nullptr, c.slotHolds);
      // One live handle at most, the caller's. A request left behind when the play throws would
      // make it one too many.
      EXPECT_EQ(host->LiveHandles().size(), c.slotHolds ? 1u : 0u) << Diagnose(*host);
      if (detection != nullptr && detection != kStaleDescriptor) gDescriptorSuite->free(detection);
    }
    EXPECT_TRUE(LeftClean(*host));
  }
}

TEST(DetectionRequest, EveryCallCanFail) {
  const HostError kCodes[] = {-25920, 4660};
  for (bool handBack : {false, true})
    for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn})
      for (HostError code : kCodes) {
        // Each round fails one call later than the last: n = 1 is descriptor.make, 4 the play and
        // 5 the request's free. At n = 6 PlayDetectionEvent ends before the fault, which ends the
        // sweep.
        int n = 1;
        for (;; ++n) {
          SCOPED_TRACE(testing::Message() << (handBack ? "failed plays hand back a result" : "failed plays hand back none")
                                          << ", " << (mode == FaultMode::kOnce ? "once" : "from then on") << ", code "
                                          << code << ", call " << n);
          auto host = testing_support::HostWithSheet(1);
          host->FailedPlaysHandBackResult(handBack);
          HostError result = 0;
          DescriptorHandle detection = kStaleDescriptor;
          bool reached = false;
          Op failed = Op::kUnexpectedSlot;
          {
            SuitesHeld suites(*host);
            // Calls are counted from the host's first, so n = 1 arms call 7, the first one after
            // the suites were acquired.
            host->FailCall(6 + n, code, mode);  // after the six acquisitions
            result = PlayDetectionEvent(&detection);
            // Must be read before the result is freed below: that free is a host call too, and at
            // n = 6 it would be the one to meet the fault, so the sweep would not end there.
            reached = host->FaultWasReached();
            // Only a fault that was reached has a call to look at; otherwise `failed` keeps its
            // placeholder and the loop breaks before using it.
            if (reached) failed = host->FailedCall()->op;
            if (reached) {
              // Only the caller's result may be left live.
              EXPECT_EQ(host->LiveHandles().size(), detection != nullptr ? 1u : 0u) << Diagnose(*host);
            }
            if (detection != nullptr && detection != kStaleDescriptor) gDescriptorSuite->free(detection);
          }
          if (!reached) break;
          // The play is logged even when it fails, and the request's free comes after it. A
          // failure in any earlier call must keep the event from being played.
          const bool played = failed == Op::kPlay || failed == Op::kDescriptorFree;
          // The request's free is not looked at.
          EXPECT_EQ(result, failed == Op::kDescriptorFree ? kNoError : code);
          EXPECT_EQ(host->Log().ContainsEvent(emulator::kDetectionEventID), played);
          // If only the request's free failed, the play had succeeded and its result stays with
          // the caller.
          const bool holds = failed == Op::kDescriptorFree || (failed == Op::kPlay && handBack);
          EXPECT_EQ(detection != nullptr, holds);
          EXPECT_NE(detection, kStaleDescriptor);
          EXPECT_TRUE(LeftClean(*host));
        }
        // n is now the first round whose fault was not reached, so above 5 means that five calls
        // or more have each failed in turn.
        EXPECT_GT(n, 5) << "the sweep ended before every call had failed";
      }
}

}  // namespace
