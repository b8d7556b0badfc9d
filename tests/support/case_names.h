// Names of parameterised cases: a case's `label` with every character that a
// test name cannot hold turned into "_".
#pragma once
#include <ctype.h>

#include <string>

#include <gtest/gtest.h>

struct LabelAsTestName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name;
        for (const char* p = info.param.label; *p; p++)
            name += isalnum((unsigned char)*p) ? *p : '_';
        return name;
    }
};
