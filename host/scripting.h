// The Tamblor host's scripting interface as the plug-in uses it: the records an
// entry routine receives and the suites of C functions the host lends for one
// entry call. Every layout here is the host's 64-bit one; the compiler checks it.
//
// Suites are tables of function pointers in slot order, slot 0 first. A slot the
// plug-in never calls keeps its place as an opaque pointer, so that the slots it
// does call sit where the host put them.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 is success. Suite operations answer with signed 16-bit codes, widened by
// sign; the plug-in's own codes (-1, -30900, -148, "fbar") need all 32 bits.
using HostError = int32_t;
constexpr HostError kNoError = 0;

// The number the host gives an open document, read back as its "DocI" property.
using DocumentID = int32_t;

// Keys, classes, types, units, enumerations and events: four ASCII characters,
// the first in the most significant byte.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}
static_assert(FourCC("Dcmn") == 0x44636D6Eu, "first letter in the top byte");
static_assert(FourCC("T   ") == 0x54202020u, "the blanks belong to the code");
static_assert(FourCC("Cls ") == 0x436C7320u, "the blank belongs to the code");

// Widens a suite's 16-bit answer to a HostError, keeping its sign.
constexpr HostError Widen(int16_t code) { return HostError(code); }

// Opaque host handles. The plug-in never looks inside them; it only hands them
// back to the suite that made them.
struct HostDescriptorTag;
struct HostListTag;
struct HostReferenceTag;
using DescriptorHandle = HostDescriptorTag*;
using ListHandle = HostListTag*;
using ReferenceHandle = HostReferenceTag*;

extern "C" {

// A slot the plug-in does not call: present only to keep the later slots in place.
using UnusedSlot = const void*;

struct BasicSuite {
  // Writes the suite's table into *suite and answers 0, or answers a non-zero code.
  int32_t (*acquireSuite)(const char* name, int32_t version, const void** suite);  // 0
  int32_t (*releaseSuite)(const char* name, int32_t version);                      // 1
};

struct DescriptorSuite {
  int16_t (*make)(DescriptorHandle* descriptor);  // 0
  int16_t (*free)(DescriptorHandle descriptor);   // 1
  UnusedSlot unused2to10[9];
  int16_t (*setUnitDouble)(DescriptorHandle descriptor, uint32_t key, uint32_t unit,
                           double value);  // 11
  UnusedSlot unused12;
  int16_t (*setBool)(DescriptorHandle descriptor, uint32_t key, uint8_t value);  // 13
  UnusedSlot unused14;
  // The object descriptor stays the caller's; the host keeps a copy.
  int16_t (*setObject)(DescriptorHandle descriptor, uint32_t key, uint32_t objectClass,
                       DescriptorHandle object);  // 15
  UnusedSlot unused16;
  int16_t (*setEnum)(DescriptorHandle descriptor, uint32_t key, uint32_t enumType,
                     uint32_t value);  // 17
  // The reference stays the caller's; the host keeps a copy.
  int16_t (*setReference)(DescriptorHandle descriptor, uint32_t key,
                          ReferenceHandle reference);  // 18
  UnusedSlot unused19to21[3];
  int16_t (*getInt32)(DescriptorHandle descriptor, uint32_t key, int32_t* value);  // 22
  UnusedSlot unused23to27[5];
  // A list handed out here is the caller's, freed with the list suite.
  int16_t (*getList)(DescriptorHandle descriptor, uint32_t key, ListHandle* list);  // 28
};

struct ListSuite {
  UnusedSlot unused0;
  int16_t (*free)(ListHandle list);  // 1
  UnusedSlot unused2;
  int16_t (*size)(ListHandle list, uint32_t* count);  // 3
  UnusedSlot unused4to17[14];
  int16_t (*getDouble)(ListHandle list, uint32_t index, double* value);  // 18
};

struct ReferenceSuite {
  int16_t (*make)(ReferenceHandle* reference);  // 0
  int16_t (*free)(ReferenceHandle reference);   // 1
  UnusedSlot unused2to5[4];
  int16_t (*appendByID)(ReferenceHandle reference, uint32_t referenceClass,
                        uint32_t identifier);  // 6
  UnusedSlot unused7;
  int16_t (*appendByEnum)(ReferenceHandle reference, uint32_t referenceClass,
                          uint32_t enumType, uint32_t value);  // 8
  int16_t (*appendProperty)(ReferenceHandle reference, uint32_t referenceClass,
                            uint32_t key);  // 9
};

struct ControlSuite {
  // Carries out the event. A result descriptor handed back, also with a
  // failure, is the caller's. The descriptor may be none.
  int16_t (*play)(DescriptorHandle* result, uint32_t event, DescriptorHandle descriptor,
                  int32_t dialogOption);  // 0
  // A descriptor holding the referenced property under its own key; the caller's.
  int16_t (*get)(DescriptorHandle* result, ReferenceHandle reference);  // 1
  int16_t (*typeIDForString)(const char* name, uint32_t* typeID);       // 2
};

// The host's record behind bytes 4 to 7 of which ENTRYPOINT leaves its mark.
struct ActionParameters {
  uint32_t hostOwned;  // never touched
  int32_t entryMark;   // ENTRYPOINT writes 2
};

// What the host hands an entry routine, as far as the plug-in reads it.
struct PluginMessage {
  uint8_t hostOwned[24];
  const BasicSuite* basicSuite;
  ActionParameters* actionParameters;
};

}  // extern "C"

#define GATHRIX_SLOT(suite, field) (offsetof(suite, field) / sizeof(void*))
static_assert(sizeof(void*) == 8, "the host loads 64-bit modules only");
static_assert(offsetof(PluginMessage, basicSuite) == 24, "the host's 64-bit layout");
static_assert(offsetof(PluginMessage, actionParameters) == 32, "the host's 64-bit layout");
static_assert(offsetof(ActionParameters, entryMark) == 4, "the second 32-bit field");
static_assert(GATHRIX_SLOT(BasicSuite, releaseSuite) == 1);
static_assert(GATHRIX_SLOT(DescriptorSuite, setUnitDouble) == 11);
static_assert(GATHRIX_SLOT(DescriptorSuite, setBool) == 13);
static_assert(GATHRIX_SLOT(DescriptorSuite, setObject) == 15);
static_assert(GATHRIX_SLOT(DescriptorSuite, setEnum) == 17);
static_assert(GATHRIX_SLOT(DescriptorSuite, setReference) == 18);
static_assert(GATHRIX_SLOT(DescriptorSuite, getInt32) == 22);
static_assert(GATHRIX_SLOT(DescriptorSuite, getList) == 28);
static_assert(GATHRIX_SLOT(ListSuite, free) == 1);
static_assert(GATHRIX_SLOT(ListSuite, size) == 3);
static_assert(GATHRIX_SLOT(ListSuite, getDouble) == 18);
static_assert(GATHRIX_SLOT(ReferenceSuite, appendByID) == 6);
static_assert(GATHRIX_SLOT(ReferenceSuite, appendByEnum) == 8);
static_assert(GATHRIX_SLOT(ReferenceSuite, appendProperty) == 9);
static_assert(GATHRIX_SLOT(ControlSuite, typeIDForString) == 2);
#undef GATHRIX_SLOT

// The suites' names and versions, as the host knows them.
inline constexpr const char* kDescriptorSuiteName = "df135115-c769-11d0-8079-00c04fd7ec47";
inline constexpr const char* kListSuiteName = "df135116-c769-11d0-8079-00c04fd7ec47";
inline constexpr const char* kReferenceSuiteName = "df135117-c769-11d0-8079-00c04fd7ec47";
inline constexpr const char* kControlSuiteName = "bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee";
inline constexpr const char* kHandleSuiteName = "Tamblor Handle Suite for Plug-ins";
