// The suite variables: filled by the entry routine's acquisition at the start of
// an entry call and released at its end. Between the two, every host call of the
// plug-in goes through them; outside an entry call they must not be used.
#pragma once

#include "host/scripting.h"

// One suite variable. The host's acquireSuite writes every suite as an untyped
// pointer, so that is what the variable holds, and what the host suite table
// reaches; the callers read it back as the suite that was asked for, which is the
// very pointer the host converted.
template <typename Suite>
struct SuiteVariable {
  const void* suite = nullptr;

  const Suite* operator->() const { return static_cast<const Suite*>(suite); }
};

extern constinit SuiteVariable<DescriptorSuite> gDescriptorSuite;
extern constinit SuiteVariable<ListSuite> gListSuite;
extern constinit SuiteVariable<ReferenceSuite> gReferenceSuite;
extern constinit SuiteVariable<ControlSuite> gControlSuite;
// Acquired and released with the others, never called.
extern constinit const void* gHandleSuiteV1;
extern constinit const void* gHandleSuiteV2;
