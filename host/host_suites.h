// The suite variables: filled by the entry routine's acquisition at the start of
// an entry call and released at its end. Between the two, every host call of the
// plug-in goes through them; outside an entry call they must not be used.
#pragma once

#include "host/scripting.h"

extern const DescriptorSuite* gDescriptorSuite;
extern const ListSuite* gListSuite;
extern const ReferenceSuite* gReferenceSuite;
extern const ControlSuite* gControlSuite;
// Acquired and released with the others, never called.
extern const void* gHandleSuiteV1;
extern const void* gHandleSuiteV2;
