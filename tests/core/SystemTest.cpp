#include "quenlow/System.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <sched.h>

// The converter lays its threads out by this count: a process held to one
// processor (taskset, a container's cpuset) must not count the machine's.
TEST(Processors, CountOnlyThoseThisProcessMayRunOn)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_GE(quenlow::sys::processorsToUse(), 1u);
    EXPECT_LE(quenlow::sys::processorsToUse(), static_cast<unsigned>(CPU_COUNT(&all)));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = quenlow::sys::processorsToUse();
    ::sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(counted, 1u);
}
