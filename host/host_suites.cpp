#include "host/host_suites.h"

const DescriptorSuite* gDescriptorSuite = nullptr;
const ListSuite* gListSuite = nullptr;
const ReferenceSuite* gReferenceSuite = nullptr;
const ControlSuite* gControlSuite = nullptr;
const void* gHandleSuiteV1 = nullptr;
const void* gHandleSuiteV2 = nullptr;
