#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// What both editions share is tested once for each: a suite derives from EditionTest, its tests
// are TEST_P, and TARNWICK_FOR_EACH_EDITION (Suite) runs them for Tarnwick and Tarnwick Live.
namespace editions
{
inline std::vector<const tarnwick::Edition*> all()
{
    return { &tarnwick::classicEdition(), &tarnwick::liveEdition() };
}

// "Tarnwick", "TarnwickLive": the edition's name without its spaces.
inline std::string testName (const ::testing::TestParamInfo<const tarnwick::Edition*>& info)
{
    std::string name;
    for (const char* c = info.param->name; *c != '\0'; ++c)
        if (*c != ' ')
            name += *c;
    return name;
}
} // namespace editions

class EditionTest : public ::testing::TestWithParam<const tarnwick::Edition*>
{
protected:
    const tarnwick::Edition& edition() const { return *GetParam(); }
    std::unique_ptr<ClassicProcessor> makeProcessor() const { return std::make_unique<ClassicProcessor> (edition()); }
    bool isLive() const { return &edition() == &tarnwick::liveEdition(); }
};

#define TARNWICK_FOR_EACH_EDITION(Suite) \
    INSTANTIATE_TEST_SUITE_P (Editions, Suite, ::testing::ValuesIn (editions::all()), editions::testName)
