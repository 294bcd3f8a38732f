// Asks a program to close as Windows' taskkill (without /f) and a log-off do: WM_CLOSE posted
// to each of its visible top-level windows. Wine 8's own taskkill can leave a JUCE app stuck in
// Wine's mouse-tracking timer, so the tests post the messages themselves.
// Usage: post_close TITLE   (the title of one of the program's windows). Exit status: 0 posted,
// 1 no such window.
#include <windows.h>

#include <cstdio>

namespace
{
DWORD target = 0;
int posted = 0;

BOOL CALLBACK postTo (HWND window, LPARAM)
{
    DWORD process = 0;
    ::GetWindowThreadProcessId (window, &process);

    if (process == target && ::IsWindowVisible (window) && ::PostMessageW (window, WM_CLOSE, 0, 0))
        ++posted;

    return TRUE;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: post_close TITLE\n");
        return 2;
    }

    const auto window = ::FindWindowA (nullptr, argv[1]);

    if (window == nullptr)
    {
        std::fprintf (stderr, "post_close: no window \"%s\"\n", argv[1]);
        return 1;
    }

    ::GetWindowThreadProcessId (window, &target);
    ::EnumWindows (postTo, 0);
    std::printf ("WM_CLOSE posted to %d windows of process %lu\n", posted, (unsigned long) target);
    return 0;
}
