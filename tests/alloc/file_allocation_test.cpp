// Files written one after another cost the same each time: the list of temporary files that a
// signal handler removes reuses its slots, so a long run of saves does not grow it.
#include "counting_allocator.h"

#include "gas-solver/files.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

TEST(FileAllocation, EachOfManySavesAllocatesAsMuchAsTheFirst) {
    char folder[] = "/tmp/gas-alloc.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/density.npy";
    gas::Session session(16, 1);
    gas::export_field(session, "density", path.c_str()); // whatever a first save sets up
    arm_heap_counter();
    gas::export_field(session, "density", path.c_str());
    const HeapCallCounts first = disarm_heap_counter();
    // Several times the slots any one block of the list holds.
    for (int save = 0; save < 100; ++save) {
        SCOPED_TRACE(save);
        arm_heap_counter();
        gas::export_field(session, "density", path.c_str());
        const HeapCallCounts counts = disarm_heap_counter();
        ASSERT_EQ(counts.allocations, first.allocations);
    }
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
