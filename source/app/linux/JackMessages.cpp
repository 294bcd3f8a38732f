/*
 * Catches libjack's messages in a fixed array instead of letting them print, then returns them as
 * a list. holdBack clears the array and installs keepLine as libjack's error and info function;
 * release takes it out again where it is still installed and collects the lines. The callback may
 * run on libjack's threads while the array is read, so slots are handed out and published through
 * atomics.
 */
#include "JackMessages.h"

#include <array>
#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace tarnwick
{
namespace
{

using MessageFunction = void (*) (const char*);
using SetMessageFunction = void (*) (MessageFunction);

// Entry points of libjack, looked up once on first use. Each stays null if the library or the
// symbol is missing, so test before calling.
struct Libjack
{
    SetMessageFunction setErrorFunction = nullptr;
    SetMessageFunction setInfoFunction = nullptr;
    // The address of libjack's own variable, so reading through it shows which function is
    // installed now.
    MessageFunction* errorFunction = nullptr;   // libjack's jack_error_callback
    MessageFunction* infoFunction = nullptr;

    static const Libjack& get()
    {
        static const Libjack jack;
        return jack;
    }

private:
    Libjack()
    {
        // As JUCE's JACK device type opens it; never closed, as JUCE never closes it.
        auto* handle = dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;

        setErrorFunction = (SetMessageFunction) dlsym (handle, "jack_set_error_function");
        setInfoFunction  = (SetMessageFunction) dlsym (handle, "jack_set_info_function");
        errorFunction    = (MessageFunction*) dlsym (handle, "jack_error_callback");
        infoFunction     = (MessageFunction*) dlsym (handle, "jack_info_callback");
    }
};

constexpr size_t maxLines = 16;
constexpr size_t maxLineBytes = 256;

// The text may be read only once written is true.
struct KeptLine
{
    std::atomic<bool> written { false };
    char text[maxLineBytes] {};
};

std::array<KeptLine, maxLines> keptLines;
std::atomic<size_t> linesOffered { 0 };

void keepLine (const char* message)
{
    // Each call gets its own slot, so threads never share one. The count runs on past maxLines:
    // the first 16 calls are kept and later ones dropped.
    const auto index = linesOffered.fetch_add (1);
    if (message == nullptr || index >= maxLines)
        return;

    auto& line = keptLines[index];
    // Copies at most 255 bytes; the last byte is never written and stays the terminating zero.
    std::strncpy (line.text, message, maxLineBytes - 1);
    line.written.store (true, std::memory_order_release);
}

void restoreDefault (MessageFunction* current, SetMessageFunction set)
{
    // Only where libjack still calls us: JUCE sets a function of its own once its
    // device is open, and that one stays.
    if (set != nullptr && (current == nullptr || *current == keepLine))
        set (nullptr);
}

} // namespace

void JackMessages::holdBack()
{
    const auto& jack = Libjack::get();

    // Cleared before keepLine is installed, so that no line of the new round is wiped.
    for (auto& line : keptLines)
        line.written.store (false);
    linesOffered.store (0);

    if (jack.setErrorFunction != nullptr) jack.setErrorFunction (keepLine);
    if (jack.setInfoFunction != nullptr)  jack.setInfoFunction (keepLine);
}

juce::StringArray JackMessages::release()
{
    const auto& jack = Libjack::get();
    restoreDefault (jack.errorFunction, jack.setErrorFunction);
    restoreDefault (jack.infoFunction, jack.setInfoFunction);

    juce::StringArray lines;
    const auto count = std::min (linesOffered.load(), maxLines);

    // A slot can be taken but not yet filled, or belong to a null message; both are skipped.
    // Repeated lines are listed once.
    for (size_t i = 0; i < count; ++i)
        if (keptLines[i].written.load (std::memory_order_acquire))
            lines.addIfNotAlreadyThere (juce::String::fromUTF8 (keptLines[i].text).trimEnd());

    return lines;
}

} // namespace tarnwick
