#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace tarnwick
{

/** The app's settings file (~/.config/<app name>.settings), in the XML of JUCE's
    PropertiesFile, kept so that nothing in it is lost, nothing at its path can stop the
    app, and no failure goes unsaid.

    - A file that cannot be read as settings is moved aside ("<name>.unreadable-<time>")
      before a new one is written; a saved state ("filterState") that does not decode is
      dropped. Each is said once on stderr.
    - Anything at the path but a regular file (or a link to one) is refused, and never
      opened blocking: the app starts with defaults and saves nothing.
    - A save writes the whole file beside the old one and renames it into place (see
      FileIo): on a full or read-only disk the old file stays as it was. A link is written
      through to its target. Leftovers of saves that were killed are removed at start.
    - Changes are written a few seconds after they are made, and at quit.
*/
class AppSettings final : public juce::PropertySet,
                          private juce::Timer
{
public:
    explicit AppSettings (const juce::String& applicationName);
    ~AppSettings() override;

    const juce::File& getFile() const noexcept   { return file; }

    /** Writes the file if anything changed since it was last written. False when that
        failed, or when the path was refused; said on stderr each time and to onProblem. */
    bool saveIfNeeded();

    /** Why the settings are not being saved (empty once a save succeeds again). */
    const juce::String& getProblem() const noexcept   { return problem; }
    std::function<void (const juce::String&)> onProblemChanged;

    static constexpr int saveDelayMs = 3000;

    /** Where the settings of the app of this name live on this system. */
    static juce::File fileFor (const juce::String& applicationName);

private:
    void load();
    void propertyChanged() override;
    void timerCallback() override;
    void setProblem (const juce::String&);

    const juce::String applicationName;
    const juce::File file;
    juce::String refusal;     // why the path is never written
    juce::String problem;
    bool changed = false;

    JUCE_DECLARE_NON_COPYABLE (AppSettings)
};

} // namespace tarnwick
