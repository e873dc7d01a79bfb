/*
 * Holds the one shared copy of each suite pointer, null from load.
 */
#include "host/host_suites.h"

// With constinit, an initializer that needed run-time code would not compile.
constinit SuiteVariable<DescriptorSuite> gDescriptorSuite;
constinit SuiteVariable<ListSuite> gListSuite;
constinit SuiteVariable<ReferenceSuite> gReferenceSuite;
constinit SuiteVariable<ControlSuite> gControlSuite;
constinit const void* gHandleSuiteV1 = nullptr;
constinit const void* gHandleSuiteV2 = nullptr;
