#include "AppSettings.h"

#include "FileIo.h"
#include "SavedStateText.h"

#include <iostream>

namespace tarnwick
{
namespace
{

constexpr const char* savedStateKey = "filterState";   // the key JUCE's plug-in holder uses
constexpr const char* fileTag = "PROPERTIES";            // JUCE's PropertiesFile format
constexpr const char* valueTag = "VALUE";

void say (const juce::String& line)
{
    std::cerr << line << std::endl;
}

juce::File settingsFileOf (const juce::String& applicationName)
{
   #if JUCE_WINDOWS   // where JUCE keeps a Windows program's settings: %APPDATA%\<name>\<name>.settings
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile (applicationName).getChildFile (applicationName + ".settings");
   #else
    return juce::File ("~/.config").getChildFile (applicationName + ".settings");
   #endif
}

juce::File placeAside (const juce::File& file)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto aside = file.getSiblingFile (file.getFileName() + ".unreadable-" + stamp);

    for (int n = 2; aside.exists(); ++n)
        aside = file.getSiblingFile (file.getFileName() + ".unreadable-" + stamp + "-" + juce::String (n));

    return aside;
}

} // namespace

juce::File AppSettings::fileFor (const juce::String& applicationName)
{
    return settingsFileOf (applicationName);
}

AppSettings::AppSettings (const juce::String& name)
    : applicationName (name), file (settingsFileOf (name))
{
    load();
}

AppSettings::~AppSettings()
{
    stopTimer();
}

void AppSettings::load()
{
    const auto target = FileIo::writeTarget (file);
    FileIo::removeLeftovers (file);

    if (const auto kind = FileIo::whatIsNotRegular (target); kind.isNotEmpty())
    {
        refusal = "the settings path " + file.getFullPathName()
                + (target != file ? " (a link to " + target.getFullPathName() + ")" : juce::String())
                + " is " + kind + ", not a file";
        say (applicationName + ": " + refusal + "; starting with the default settings, and saving none");
        setProblem ("Settings are not saved: " + target.getFullPathName() + " is " + kind);
        return;
    }

    auto read = FileIo::readRegular (target, std::numeric_limits<int>::max());
    if (read.missing)
        return;

    if (read.error.isNotEmpty() && ! read.tooLarge)
    {
        refusal = "could not read the settings file " + target.getFullPathName() + ": " + read.error;
        say (applicationName + ": " + refusal + "; starting with the default settings, and saving none");
        setProblem ("Settings are not saved: " + read.error);
        return;
    }

    // An empty file holds nothing to keep.
    if (read.bytes.isEmpty())
        return;

    std::unique_ptr<juce::XmlElement> doc;
    if (! read.tooLarge)
        doc = juce::parseXMLIfTagMatches (read.bytes.toString(), fileTag);

    if (doc == nullptr)
    {
        const auto aside = placeAside (target);

        if (target.moveFileTo (aside))
            say (applicationName + ": could not read the settings file " + file.getFullPathName()
                 + "; moved it to " + aside.getFullPathName() + " and starting with the default settings");
        else
            say (applicationName + ": could not read the settings file " + file.getFullPathName()
                 + ", nor move it aside; it will be replaced by the default settings");
        return;
    }

    for (auto* e : doc->getChildWithTagNameIterator (valueTag))
    {
        const auto key = e->getStringAttribute ("name");
        if (key.isNotEmpty())
            getAllProperties().set (key, e->getFirstChildElement() != nullptr
                                             ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                             : e->getStringAttribute ("val"));
    }

    if (containsKey (savedStateKey) && ! SavedStateText::decode (getValue (savedStateKey)))
    {
        say (applicationName + ": the saved state (\"" + savedStateKey + "\") in " + file.getFullPathName()
             + " cannot be decoded; starting with the default state");
        getAllProperties().remove (savedStateKey);
        changed = true;
    }
}

void AppSettings::propertyChanged()
{
    changed = true;
    startTimer (saveDelayMs);
}

void AppSettings::timerCallback()
{
    stopTimer();
    saveIfNeeded();
}

void AppSettings::setProblem (const juce::String& newProblem)
{
    if (newProblem == problem)
        return;

    problem = newProblem;
    if (onProblemChanged != nullptr)
        onProblemChanged (problem);
}

bool AppSettings::saveIfNeeded()
{
    stopTimer();

    if (refusal.isNotEmpty())
    {
        if (changed)
            say (applicationName + ": the settings were not saved: " + refusal);
        changed = false;
        return false;
    }

    if (! changed)
        return problem.isEmpty();

    // As JUCE's PropertiesFile writes it: values that are XML as elements.
    juce::XmlElement doc (fileTag);
    const auto& values = getAllProperties();

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute ("name", values.getAllKeys()[i]);

        if (auto child = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", values.getAllValues()[i]);
    }

    const auto text = doc.toString();
    FileIo::writeTarget (file).getParentDirectory().createDirectory();
    const auto error = FileIo::writeWhole (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
    changed = false;

    if (error.isNotEmpty())
    {
        const auto kept = FileIo::writeTarget (file).existsAsFile() ? "it keeps what it held before" : "there is none";
        say (applicationName + ": could not save the settings to " + file.getFullPathName() + ": " + error + "; " + kept);
        setProblem ("Settings not saved: " + error);
        changed = true;   // tried again with the next change, and at quit
        return false;
    }

    setProblem ({});
    return true;
}

} // namespace tarnwick
