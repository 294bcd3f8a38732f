#include "AppSettings.h"

#include "SavedStateText.h"

#include <iostream>

namespace tarnwick
{
namespace
{

constexpr const char* savedStateKey = "filterState";   // the key JUCE's plug-in holder uses

void say (const juce::String& line)
{
    std::cerr << line << std::endl;
}

juce::File placeAside (const juce::File& file)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto aside = file.getSiblingFile (file.getFileName() + ".unreadable-" + stamp);

    for (int n = 2; aside.exists(); ++n)
        aside = file.getSiblingFile (file.getFileName() + ".unreadable-" + stamp + "-" + juce::String (n));

    return aside;
}

void keepUnreadableFile (const juce::PropertiesFile& settings, const juce::String& applicationName)
{
    const auto file = settings.getFile();

    // An empty file holds nothing to keep.
    if (settings.isValidFile() || ! file.existsAsFile() || file.getSize() == 0)
        return;

    const auto aside = placeAside (file);

    if (file.moveFileTo (aside))
        say (applicationName + ": could not read the settings file " + file.getFullPathName()
             + "; moved it to " + aside.getFullPathName() + " and starting with the default settings");
    else
        say (applicationName + ": could not read the settings file " + file.getFullPathName()
             + ", nor move it aside; it will be replaced by the default settings");
}

void dropUndecodableState (juce::PropertiesFile& settings, const juce::String& applicationName)
{
    if (! settings.containsKey (savedStateKey) || SavedStateText::decode (settings.getValue (savedStateKey)))
        return;

    say (applicationName + ": the saved state (\"" + savedStateKey + "\") in " + settings.getFile().getFullPathName()
         + " cannot be decoded; starting with the default state");
    settings.removeValue (savedStateKey);
}

} // namespace

std::unique_ptr<juce::PropertiesFile> AppSettings::open (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;

    options.applicationName     = applicationName;
    options.filenameSuffix      = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName          = "~/.config";
   #else
    options.folderName          = "";
   #endif

    auto settings = std::make_unique<juce::PropertiesFile> (options);
    keepUnreadableFile (*settings, applicationName);
    dropUndecodableState (*settings, applicationName);
    return settings;
}

} // namespace tarnwick
