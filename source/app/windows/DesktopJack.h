#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace tarnwick
{

/** No JACK on Windows: the app's device types are Windows' own (WASAPI, DirectSound), and
    no device is ever one of these (see source/app/linux/DesktopJack.h for what they are on
    Linux). AppShell.cpp adds no JACK type on Windows.
*/
class DesktopJackDevice : public juce::AudioIODevice
{
public:
    using juce::AudioIODevice::AudioIODevice;

    juce::String inputNotice() const   { return {}; }
};

} // namespace tarnwick
