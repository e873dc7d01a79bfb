#include <windows.h>

#include <cstdint>

#include "platform/foreign_exception.h"

// The frame is written by hand: the compiler gives a C++ function no handler of
// our choosing. The function reserves its shadow space, calls call(context) and
// answers 1; its unwind information names GathrixForeignThrowHandler, and the
// handler's data is the address, relative to the image, of the landing that
// answers 0 once the frames above have been unwound.
asm(R"(
    .text
    .p2align 4
    .globl CallCatchingForeignThrow
    .def CallCatchingForeignThrow; .scl 2; .type 32; .endef
    .seh_proc CallCatchingForeignThrow
CallCatchingForeignThrow:
    .seh_handler GathrixForeignThrowHandler, @except, @unwind
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    call *%rax
    movl $1, %eax
.Lgathrix_foreign_return:
    addq $40, %rsp
    ret
.Lgathrix_foreign_caught:
    xorl %eax, %eax
    jmp .Lgathrix_foreign_return
    .seh_handlerdata
    .rva .Lgathrix_foreign_caught
    .text
    .seh_endproc
)");

namespace {

// "msc" under the 0xE0 of a user exception: the platform compiler's C++ throw.
constexpr DWORD kForeignThrowCode = 0xE06D7363;
// The runtime's versions of its throw record; each carries four parameters on
// 64-bit Windows: the version, the object, its throw information, the image base
// that the information's offsets count from.
constexpr ULONG_PTR kThrowVersions[] = {0x19930520, 0x19930521, 0x19930522};
constexpr DWORD kThrowParameters = 4;

// The start of the runtime's throw information; offsets are from that image base.
struct ForeignThrowInfo {
  uint32_t attributes;
  int32_t destructorOffset;  // 0 when the object needs no destruction
  int32_t forwardCompatOffset;
  int32_t catchableTypesOffset;
};

bool IsForeignThrowRecord(const EXCEPTION_RECORD& record) {
  if (record.NumberParameters != kThrowParameters) return false;
  for (ULONG_PTR version : kThrowVersions)
    if (record.ExceptionInformation[0] == version) return true;
  return false;
}

// No catch of the host's will end this exception, and the runtime destroys the
// thrown object only at the end of one of its own catches; the frames that hold
// the object are still in place here, before the unwinding.
void DestroyThrownObject(const EXCEPTION_RECORD& record) {
  if (!IsForeignThrowRecord(record)) return;
  void* object = reinterpret_cast<void*>(record.ExceptionInformation[1]);
  const auto* info = reinterpret_cast<const ForeignThrowInfo*>(record.ExceptionInformation[2]);
  const ULONG_PTR imageBase = record.ExceptionInformation[3];
  if (object == nullptr || info == nullptr || imageBase == 0 || info->destructorOffset == 0) return;
  // A member function of the host's: on 64-bit Windows it takes the object
  // as its first argument, like any other call.
  const auto destroy = reinterpret_cast<void (*)(void*)>(imageBase + ULONG_PTR(uint32_t(info->destructorOffset)));
  destroy(object);
}

}  // namespace

extern "C" EXCEPTION_DISPOSITION GathrixForeignThrowHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                                            CONTEXT* /*context*/, DISPATCHER_CONTEXT* dispatcher) {
  // Unwinding, for this exception or any other, leaves nothing to undo here.
  if (IS_UNWINDING(record->ExceptionFlags)) return ExceptionContinueSearch;
  if (record->ExceptionCode != kForeignThrowCode) return ExceptionContinueSearch;

  DestroyThrownObject(*record);
  const ULONG_PTR landing = dispatcher->ImageBase + *static_cast<const uint32_t*>(dispatcher->HandlerData);
  // Runs the unwind handlers of every frame between the throw and this one (the
  // host's destructors), then resumes this frame at the landing. Never returns.
  RtlUnwindEx(establisherFrame, reinterpret_cast<void*>(landing), record, nullptr, dispatcher->ContextRecord,
              dispatcher->HistoryTable);
  return ExceptionContinueSearch;
}
