// ReadDetectedQuads on whatever list a host might hand back: any length, any
// doubles (NaN, infinities and denormals come from raw bytes), a result without
// "Vl  ", and a failure injected into any one of its host calls or into its
// allocation. Each outcome is checked against what the input alone implies:
// the result code, the count, the array, every value read bit for bit, and a
// host that holds no handle afterwards.
//
// The input, byte by byte:
//   0     what fails, the low three bits modulo 6: nothing, getList, size, the
//         getDouble of one item, the list's free, the allocation; 0x08 injects
//         it from then on rather than once; 0x10 rounds the length down to
//         whole records; 0x20 leaves "Vl  " out of the result
//         0x40 allows the long lists, up to kMaxItems items, rather than
//         kShortItems
//   1-2   the list's length, little-endian, modulo one more than that bound
//   3-4   which item's read fails, modulo the length
//   5-6   the injected code, a signed 16-bit value; 0 stands for -1
//   7-    the items, eight bytes each as the bits of a double; items past the
//         end of the input are k + 0.5
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulator/emulated_host.h"
#include "extract/extraction.h"
#include "extract/working_memory.h"
#include "host/host_suites.h"
#include "shell/plugin_globals.h"
#include "tests/support/failing_memory.h"

namespace {

using emulator::EmulatedHost;
using emulator::FaultMode;
using emulator::Op;

constexpr uint32_t kMaxItems = 4096;
// Most inputs ask for short lists, so that the fuzzer runs many of them.
constexpr uint32_t kShortItems = 64;
constexpr HostError kFbar = 0x66626172;
constexpr HostError kOutOfMemory = -148;

enum class Failing { kNothing, kGetList, kSize, kGetDouble, kListFree, kAllocation };

struct Input {
  Failing failing = Failing::kNothing;
  FaultMode mode = FaultMode::kOnce;
  bool withList = true;
  uint32_t failingItem = 0;
  HostError code = -1;
  std::vector<double> items;
};

uint16_t Read16(const uint8_t* data, size_t size, size_t at) {
  const uint16_t low = at < size ? data[at] : 0;
  const uint16_t high = at + 1 < size ? data[at + 1] : 0;
  return uint16_t(low | high << 8);
}

Input Decode(const uint8_t* data, size_t size) {
  Input in;
  const uint8_t flags = size > 0 ? data[0] : 0;
  in.failing = Failing((flags & 0x07) % 6);
  in.mode = (flags & 0x08) != 0 ? FaultMode::kFromThenOn : FaultMode::kOnce;
  in.withList = (flags & 0x20) == 0;
  const uint32_t bound = (flags & 0x40) != 0 ? kMaxItems : kShortItems;
  uint32_t length = Read16(data, size, 1) % (bound + 1);
  if ((flags & 0x10) != 0) length -= length % 8;
  const uint16_t failingItem = Read16(data, size, 3);
  in.failingItem = length > 0 ? failingItem % length : 0;
  const int16_t code = int16_t(Read16(data, size, 5));
  in.code = code != 0 ? code : -1;
  for (uint32_t k = 0; k < length; ++k) {
    const size_t at = 7 + size_t(k) * 8;
    double value = double(k) + 0.5;
    if (at + 8 <= size) std::memcpy(&value, data + at, 8);
    in.items.push_back(value);
  }
  return in;
}

struct Expected {
  HostError result;
  int32_t count;
  bool array;
  uint32_t stored;  // items that must stand in the records, bit for bit
  uint32_t reads;   // getDouble calls
  int allocations;
};

// What the input implies, taken in the order of the reader's steps: the first
// step that fails decides the outcome.
Expected ExpectedFor(const Input& in) {
  const uint32_t n = uint32_t(in.items.size());
  if (in.failing == Failing::kGetList) return {in.code, 0, false, 0, 0, 0};
  // The host's own answer for a key the descriptor does not hold.
  if (!in.withList) return {emulator::kErrNoSuchObject, 0, false, 0, 0, 0};
  if (in.failing == Failing::kSize) return {in.code, 0, false, 0, 0, 0};
  if (n % 8 != 0) return {kFbar, 0, false, 0, 0, 0};
  const int32_t count = int32_t(n / 8);
  if (count == 0) return {kNoError, 0, false, 0, 0, 0};
  if (in.failing == Failing::kAllocation) return {kOutOfMemory, count, false, 0, 0, 1};
  if (in.failing == Failing::kGetDouble) return {in.code, count, true, in.failingItem, in.failingItem + 1, 1};
  // A failing free of the list is not looked at.
  return {kNoError, count, true, n, n, 1};
}

[[noreturn]] void Fail(const char* what, const EmulatedHost& host) {
  std::fprintf(stderr, "detection reader: %s\n", what);
  for (const std::string& problem : host.Problems()) std::fprintf(stderr, "  problem: %s\n", problem.c_str());
  for (const std::string& live : host.LiveHandles()) std::fprintf(stderr, "  live: %s\n", live.c_str());
  std::abort();
}

#define CHECK(condition)                              \
  do {                                                \
    if (!(condition)) Fail("failed: " #condition, host); \
  } while (false)

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double Field(const PhotoQuad& q, uint32_t index) {
  const double fields[8] = {q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3};
  return fields[index];
}

void Exercise(const Input& in) {
  EmulatedHost host;
  host.OpenDocument("sheet");
  const emulator::DetectionAnswer answer{kNoError, in.items, in.withList};
  host.SetDetector([&answer](const emulator::Document&, bool) { return answer; });
  CHECK(AcquireHostSuites(host.BasicSuiteTable()) == kNoError);

  DescriptorHandle detection = nullptr;
  CHECK(PlayDetectionEvent(&detection) == kNoError);
  CHECK(detection != nullptr);

  switch (in.failing) {
    case Failing::kNothing: break;
    case Failing::kGetList: host.FailNth(Op::kGetList, 1, in.code, in.mode); break;
    case Failing::kSize: host.FailNth(Op::kListSize, 1, in.code, in.mode); break;
    case Failing::kGetDouble: host.FailNth(Op::kGetDouble, int(in.failingItem) + 1, in.code, in.mode); break;
    case Failing::kListFree: host.FailNth(Op::kListFree, 1, in.code, in.mode); break;
    case Failing::kAllocation: break;
  }
  testing_support::FailWorkingAllocation(in.failing == Failing::kAllocation ? 1 : 0);

  PhotoQuad* const stale = reinterpret_cast<PhotoQuad*>(uintptr_t(0xBAD8));
  PhotoQuad* quads = stale;
  int32_t count = -7;
  const HostError result = ReadDetectedQuads(detection, &quads, &count);

  const Expected want = ExpectedFor(in);
  CHECK(result == want.result);
  CHECK(count == want.count);
  CHECK(quads != stale);
  CHECK((quads != nullptr) == want.array);
  CHECK(testing_support::WorkingAllocations() == want.allocations);
  CHECK(uint32_t(host.Log().Count(Op::kGetDouble)) == want.reads);
  uint32_t expectedIndex = 0;
  for (const emulator::Call& call : host.Log().Calls()) {
    if (call.op != Op::kGetDouble) continue;
    char wantText[64];
    std::snprintf(wantText, sizeof wantText, ", %u)", expectedIndex++);
    CHECK(call.text.find(wantText) != std::string::npos);
  }
  for (uint32_t k = 0; k < want.stored; ++k) CHECK(Bits(Field(quads[k / 8], k % 8)) == Bits(in.items[k]));

  FreeWorkingMemory(quads);
  gDescriptorSuite->free(detection);
  ReleaseHostSuites(host.BasicSuiteTable());
  CHECK(host.Problems().empty());
  CHECK(host.LiveHandles().empty());
  CHECK(host.HeldSuites() == 0);
  CHECK(testing_support::LiveWorkingBlocks() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(Decode(data, size));
  return 0;
}
