#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <iostream>

namespace
{
// Where JUCE logs its assertions (the sanitizer build), each one fails the test that made it.
struct AssertionsFailTests : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }
};
} // namespace

// JUCE's message manager and timers exist for the whole run, as in a host.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);
    testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
