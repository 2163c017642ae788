#pragma once

// Tests that run once for every kernel this processor has, so that a fault in
// a wide one cannot hide behind another. Each test file instantiates it:
//
//     INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(quenlow::detail::availableKernels()),
//                              kernelName);

#include "simd/ScanKernel.h"

#include <gtest/gtest.h>

#include <string>

class EachKernel : public testing::TestWithParam<quenlow::detail::Kernel> {
protected:
    void SetUp() override { ASSERT_TRUE(quenlow::detail::useKernel(GetParam())); }
    void TearDown() override { quenlow::detail::useKernel(chosen_); }

private:
    quenlow::detail::Kernel chosen_ = quenlow::detail::activeKernel();
};

inline std::string kernelName(const testing::TestParamInfo<quenlow::detail::Kernel>& info)
{
    return std::string(quenlow::detail::kernelName(info.param));
}
