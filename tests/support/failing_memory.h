// The plug-in's working memory, as the tests link it: the ordinary allocator
// until a test asks for the n-th allocation from now on to fail once.
#pragma once

namespace testing_support {

void FailWorkingAllocation(int nth);  // 1 is the next allocation; 0 fails none
int WorkingAllocations();             // made since the last FailWorkingAllocation
int LiveWorkingBlocks();              // allocated and not yet freed

}  // namespace testing_support
