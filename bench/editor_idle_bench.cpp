// The idle editor's cost: the share of one core that its thread spends while nothing changes and
// the face is still refreshed 20 times a second.
//
// In process (always): the editor's own timer runs, and 20 times a second the window's content
// (the editor inside) is painted the way a window paints it, within the areas asked for since the
// last refresh. Alternated with the same when the whole editor is asked for at every refresh, and
// with painting every pixel of the editor afresh (its paintEntireComponent, which keeps nothing).
// The thread's CPU time over wall time, min and median over the rounds.
//
// With --app APP: the real standalone app on an Xvfb display of its own, no audio device, and
// its message thread's CPU time (utime + stime from /proc) over wall time.
//
//   editor_idle_bench [SECONDS_PER_ROUND [ROUNDS]] [--app APP]

#include "PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// JUCE's own dispatch step: the message loop one message at a time, waiting when there is none.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double minimum (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }

// The areas that the window's content asks to have drawn again, collected as a window does.
struct RepaintRequests final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}    // the content is painted by the refresh, not through this
    bool invalidateAll() override { areas.add (everything); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return false; }
    void releaseResources() override {}

    juce::Rectangle<int> everything;
    juce::RectangleList<int> areas;
};

// The window's content: the editor inside, at the offset JUCE's own window frame gives it.
struct WindowContent : juce::Component
{
    explicit WindowContent (juce::Component& editor)
    {
        addAndMakeVisible (editor);
        editor.setTopLeftPosition (1, 27);
        setSize (editor.getWidth() + 2, editor.getHeight() + 28);
        requests->everything = getLocalBounds();
        setCachedComponentImage (requests);
        setVisible (true);   // a window shows its content; hidden components ask for no repaints
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff323e44)); }

    RepaintRequests* const requests = new RepaintRequests();   // owned by the component
};

// Runs the message loop for a while with a 20 Hz refresh, and gives the thread's CPU share.
class Round : private juce::Timer
{
public:
    Round (std::function<void()> refreshToUse, double secondsToRun)
        : refresh (std::move (refreshToUse)), seconds (secondsToRun) {}

    double run()
    {
        const auto cpu0 = threadCpuSeconds();
        const auto wall0 = wallSeconds();
        end = wall0 + seconds;
        startTimerHz (20);
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);
        return (threadCpuSeconds() - cpu0) / (wallSeconds() - wall0);
    }

private:
    void timerCallback() override
    {
        refresh();
        if (wallSeconds() >= end)
        {
            stopTimer();
            done = true;
        }
    }

    std::function<void()> refresh;
    double seconds, end = 0.0;
    bool done = false;
};

void inProcess (double seconds, int rounds)
{
    ClassicProcessor processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    WindowContent content (*editor);

    juce::Image window (juce::Image::RGB, content.getWidth(), content.getHeight(), true);
    juce::Image alone (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    // What a window does at each refresh: paint its content within the areas asked for since the last.
    long windowPaints = 0;
    const auto asAWindowPaints = [&]
    {
        auto& areas = content.requests->areas;
        if (areas.isEmpty())
            return;
        juce::Graphics g (window);
        g.reduceClipRegion (areas);
        content.paintEntireComponent (g, true);
        areas.clear();
        ++windowPaints;
    };
    // As if the whole face had changed at every refresh.
    const auto wholeEditorAsked = [&]
    {
        content.requests->areas.add (editor->getBounds());
        asAWindowPaints();
    };
    // Every pixel afresh, nothing kept between paints.
    const auto everyPixel = [&]
    {
        juce::Graphics g (alone);
        editor->paintEntireComponent (g, false);
    };

    // The first paint fills whatever is kept; it is not part of the idle cost.
    content.requests->areas.add (content.getLocalBounds());
    asAWindowPaints();
    everyPixel();

    std::vector<double> window20, whole20, alone20;
    long idlePaints = 0;
    for (int r = 0; r < rounds; ++r)
    {
        const auto before = windowPaints;
        window20.push_back (Round (asAWindowPaints, seconds).run());
        idlePaints += windowPaints - before;
        whole20.push_back (Round (wholeEditorAsked, seconds).run());
        alone20.push_back (Round (everyPixel, seconds).run());
    }

    std::printf ("in process, %d rounds of %.1f s, 20 refreshes a second (CPU time / wall time of the thread)\n",
                 rounds, seconds);
    std::printf ("  %-44s min %6.2f%%  median %6.2f%%\n", "painted as a window paints it:",
                 100.0 * minimum (window20), 100.0 * median (window20));
    std::printf ("  %-44s min %6.2f%%  median %6.2f%%\n", "the whole editor asked for at every refresh:",
                 100.0 * minimum (whole20), 100.0 * median (whole20));
    std::printf ("  %-44s min %6.2f%%  median %6.2f%%\n", "every pixel painted afresh (no cache):",
                 100.0 * minimum (alone20), 100.0 * median (alone20));
    std::printf ("  ratios to afresh (median): idle %.3f, whole editor %.3f; the idle window painted %ld times in %.1f s\n",
                 median (window20) / median (alone20), median (whole20) / median (alone20), idlePaints, rounds * seconds);
}

//==============================================================================
// The real app under Xvfb.
double ticksOf (pid_t pid, pid_t tid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/task/" + std::to_string (tid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields (text.substr (close + 2));
    std::string field;
    double utime = 0.0, stime = 0.0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14) utime = std::atof (field.c_str());
        if (i == 15) stime = std::atof (field.c_str());
    }
    return utime + stime;
}

pid_t spawn (const std::vector<std::string>& args, const std::vector<std::string>& env, int keepFd = -1)
{
    const auto pid = fork();
    if (pid != 0)
        return pid;

    for (const auto& e : env)
        putenv (const_cast<char*> (strdup (e.c_str())));
    const int devnull = open ("/dev/null", O_RDWR);
    dup2 (devnull, 1);
    dup2 (devnull, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            close (fd);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    execvp (argv[0], argv.data());
    _exit (127);
}

void stop (pid_t pid)
{
    kill (pid, SIGTERM);
    for (int i = 0; i < 50; ++i)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}

int realApp (const std::string& app, double seconds, int rounds)
{
    int fds[2];
    if (pipe (fds) != 0)
        return 1;
    const auto xvfb = spawn ({ "Xvfb", "-displayfd", std::to_string (fds[1]), "-nolisten", "tcp",
                               "-screen", "0", "1280x1024x24" }, {}, fds[1]);
    close (fds[1]);
    char number[32] = {};
    const auto got = read (fds[0], number, sizeof (number) - 1);
    close (fds[0]);
    if (got <= 0)
    {
        std::printf ("the real app: Xvfb did not start\n");
        stop (xvfb);
        return 1;
    }
    const std::string display = ":" + std::string (number, std::strcspn (number, "\n"));

    char home[] = "/tmp/tarnwick-idle-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    const std::string homeDir (home);
    std::system (("mkdir -p '" + homeDir + "/.config'").c_str());

    // No audio: a device type that is not there, so the app opens no device.
    std::ofstream (homeDir + "/.config/Tarnwick.settings")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP deviceType=&quot;none&quot;/&gt;\"/>\n"
           "</PROPERTIES>\n";

    const auto pid = spawn ({ app }, { "DISPLAY=" + display, "HOME=" + homeDir, "XDG_CONFIG_HOME=" + homeDir + "/.config",
                                       "JACK_NO_START_SERVER=1" });

    // Start-up (decoding the logo, opening the window) is not part of the idle cost.
    std::this_thread::sleep_for (std::chrono::seconds (4));

    const auto hz = (double) sysconf (_SC_CLK_TCK);
    std::vector<double> shares;
    for (int r = 0; r < rounds && waitpid (pid, nullptr, WNOHANG) == 0; ++r)
    {
        const auto t0 = ticksOf (pid, pid);
        const auto w0 = wallSeconds();
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        const auto t1 = ticksOf (pid, pid);
        const auto w1 = wallSeconds();
        if (t0 >= 0.0 && t1 >= 0.0)
            shares.push_back ((t1 - t0) / hz / (w1 - w0));
    }

    const bool ran = waitpid (pid, nullptr, WNOHANG) == 0;
    stop (pid);
    stop (xvfb);
    std::system (("rm -rf '" + homeDir + "'").c_str());

    if (! ran || shares.empty())
    {
        std::printf ("the real app: %s ended early\n", app.c_str());
        return 1;
    }

    std::printf ("the real app under Xvfb, no audio, %d rounds of %.1f s (message thread, utime + stime / wall time)\n",
                 (int) shares.size(), seconds);
    std::printf ("  %-44s min %6.2f%%  median %6.2f%%\n", "message thread:",
                 100.0 * minimum (shares), 100.0 * median (shares));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 3.0;
    int rounds = 5;
    std::string app;
    std::vector<std::string> numbers;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--app") == 0 && i + 1 < argc)
            app = argv[++i];
        else
            numbers.emplace_back (argv[i]);
    }
    if (numbers.size() > 0)
        seconds = std::max (0.1, std::atof (numbers[0].c_str()));
    if (numbers.size() > 1)
        rounds = std::max (1, std::atoi (numbers[1].c_str()));

    {
        // The part in process needs no display, and one that went away would end the run. With no
        // DISPLAY JUCE tries ":0.0", so it is given a display number that no server has.
        for (int number = 900; number < 1000; ++number)
        {
            const auto n = std::to_string (number);
            if (access (("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0 && access (("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0)
            {
                setenv ("DISPLAY", (":" + n).c_str(), 1);
                break;
            }
        }
        juce::ScopedJuceInitialiser_GUI juce;
        inProcess (seconds, rounds);
    }

    return app.empty() ? 0 : realApp (app, seconds, rounds);
}
