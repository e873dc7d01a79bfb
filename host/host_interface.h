// The Tamblor host's interface, as far as the plug-in meets it: the records an
// entry routine receives and the suites of C functions the host lends for one
// entry call. Declarations only, in the host's 64-bit layout, which the compiler
// checks below; what the plug-in makes of them lives in host/scripting.h.
//
// Suites are tables of function pointers in slot order, slot 0 first. A slot the
// plug-in never calls keeps its place as an opaque pointer, so that the slots it
// does call sit where the host put them. Suite operations answer with signed
// 16-bit codes, 0 for success; acquireSuite with a 32-bit one.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Sizes, offsets and slots as the host lays them out.
#define GATHRIX_SLOT(suite, field) (offsetof(suite, field) / sizeof(void*))
static_assert(sizeof(void*) == 8, "the host loads 64-bit modules only");
static_assert(offsetof(PluginMessage, basicSuite) == 24, "the host's 64-bit layout");
static_assert(offsetof(PluginMessage, actionParameters) == 32, "the host's 64-bit layout");
static_assert(sizeof(PluginMessage) == 40, "the fields the plug-in reads end the record as it knows it");
static_assert(offsetof(ActionParameters, entryMark) == 4, "the second 32-bit field");
static_assert(sizeof(ActionParameters) == 8, "two 32-bit fields");
static_assert(GATHRIX_SLOT(BasicSuite, acquireSuite) == 0);
static_assert(GATHRIX_SLOT(BasicSuite, releaseSuite) == 1);
static_assert(sizeof(BasicSuite) == 2 * sizeof(void*));
static_assert(GATHRIX_SLOT(DescriptorSuite, make) == 0);
static_assert(GATHRIX_SLOT(DescriptorSuite, free) == 1);
static_assert(GATHRIX_SLOT(DescriptorSuite, setUnitDouble) == 11);
static_assert(GATHRIX_SLOT(DescriptorSuite, setBool) == 13);
static_assert(GATHRIX_SLOT(DescriptorSuite, setObject) == 15);
static_assert(GATHRIX_SLOT(DescriptorSuite, setEnum) == 17);
static_assert(GATHRIX_SLOT(DescriptorSuite, setReference) == 18);
static_assert(GATHRIX_SLOT(DescriptorSuite, getInt32) == 22);
static_assert(GATHRIX_SLOT(DescriptorSuite, getList) == 28);
static_assert(sizeof(DescriptorSuite) == 29 * sizeof(void*), "getList is the last slot the plug-in reaches");
static_assert(GATHRIX_SLOT(ListSuite, free) == 1);
static_assert(GATHRIX_SLOT(ListSuite, size) == 3);
static_assert(GATHRIX_SLOT(ListSuite, getDouble) == 18);
static_assert(sizeof(ListSuite) == 19 * sizeof(void*), "getDouble is the last slot the plug-in reaches");
static_assert(GATHRIX_SLOT(ReferenceSuite, make) == 0);
static_assert(GATHRIX_SLOT(ReferenceSuite, free) == 1);
static_assert(GATHRIX_SLOT(ReferenceSuite, appendByID) == 6);
static_assert(GATHRIX_SLOT(ReferenceSuite, appendByEnum) == 8);
static_assert(GATHRIX_SLOT(ReferenceSuite, appendProperty) == 9);
static_assert(sizeof(ReferenceSuite) == 10 * sizeof(void*), "appendProperty is the last slot the plug-in reaches");
static_assert(GATHRIX_SLOT(ControlSuite, play) == 0);
static_assert(GATHRIX_SLOT(ControlSuite, get) == 1);
static_assert(GATHRIX_SLOT(ControlSuite, typeIDForString) == 2);
static_assert(sizeof(ControlSuite) == 3 * sizeof(void*), "typeIDForString is the last slot the plug-in reaches");
#undef GATHRIX_SLOT

// The suites' names and versions, as the host knows them.
inline constexpr const char* kDescriptorSuiteName = "df135115-c769-11d0-8079-00c04fd7ec47";
inline constexpr const char* kListSuiteName = "df135116-c769-11d0-8079-00c04fd7ec47";
inline constexpr const char* kReferenceSuiteName = "df135117-c769-11d0-8079-00c04fd7ec47";
inline constexpr const char* kControlSuiteName = "bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee";
inline constexpr const char* kHandleSuiteName = "Tamblor Handle Suite for Plug-ins";
