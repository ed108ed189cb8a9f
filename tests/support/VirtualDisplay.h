#pragma once

// Helpers for black-box tests of the real program: a private Xvfb display,
// a child process, and the X11 calls a user (or a window manager) would make.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long Window;

namespace testsupport
{

//! An Xvfb server of our own, so that focus and screenshots are not shared
//! with other tests.
class VirtualDisplay
{
public:
	VirtualDisplay() = default;
	~VirtualDisplay();
	VirtualDisplay(const VirtualDisplay&) = delete;
	VirtualDisplay& operator=(const VirtualDisplay&) = delete;

	//! Starts Xvfb and connects to it. False when it could not start, in a
	//! few tries of bounded time.
	bool start(int width = 1024, int height = 768);
	void stop();

	const std::string& name() const { return Name; }
	Display* display() const { return Connection; }

private:
	bool startOnce(int width, int height);

	pid_t ServerPid = -1;
	std::string Name;
	Display* Connection = nullptr;
};

//! An RGB screenshot, row by row from the top.
struct Image
{
	int width = 0;
	int height = 0;
	std::vector<unsigned char> rgb;

	const unsigned char* pixel(int x, int y) const { return &rgb[3 * (y * width + x)]; }
	//! Mean colour of a rectangle.
	void mean(int x0, int y0, int x1, int y1, double out[3]) const;
	//! Writes a binary PPM, for looking at a failure.
	bool writePPM(const std::string& path) const;
};

//! Fraction of pixels whose channels differ by more than `tolerance`.
double differingFraction(const Image& a, const Image& b, int tolerance = 8);

//! A program started with its own environment and working directory.
class ChildProcess
{
public:
	~ChildProcess();

	//! Starts `argv[0]` with the variables in `env` added (NAME=value, or
	//! NAME alone to remove it), stdout written to `logPath` and stderr to
	//! `logPath`.err.
	bool start(const std::vector<std::string>& argv, const std::string& workDir,
		const std::vector<std::string>& env, const std::string& logPath);

	//! Waits up to `timeoutMs`; true with the exit code once the process ended.
	bool wait(int timeoutMs, int& exitCode);
	bool running();
	void kill();
	pid_t pid() const { return Pid; }

private:
	pid_t Pid = -1;
	bool Reaped = false;
};

//! A top-level window of the given size, or 0 after `timeoutMs`.
Window findWindow(Display* dpy, int width, int height, int timeoutMs);
std::string windowTitle(Display* dpy, Window w);
//! A connection to the display named by DISPLAY (or `name`); null without one.
Display* connectDisplay(const char* name = nullptr);
void disconnectDisplay(Display* dpy);
//! Gives the window the input focus, as a window manager does on a click.
void focusWindow(Display* dpy, Window w);
//! Leaves no window with the focus.
void unfocusAll(Display* dpy);
//! A small window of our own that takes the focus away from the program.
Window createFocusThief(Display* dpy);
Image grabWindow(Display* dpy, Window w);
//! Presses or releases a key given by its X keysym name ("w", "Up").
void sendKey(Display* dpy, const char* keysymName, bool press);
void moveMouseBy(Display* dpy, int dx, int dy);
//! Asks the window to close, the message a window manager sends.
void requestClose(Display* dpy, Window w);

//! True for "Lunadel [" + driver name + "] FPS:" + decimal digits.
bool isFrameRateTitle(const std::string& title);

//! Milliseconds on a monotonic clock.
long long nowMs();
void sleepMs(int ms);

//! How long a test waits for something that must happen before it calls it
//! a hang: long enough for a machine busy with other work, since tests wait
//! on what they see, not on time.
const int EVENT_TIMEOUT_MS = 90000;

//! Asks `done` every `pollMs` until it is true (true) or `timeoutMs` have
//! passed (false).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = EVENT_TIMEOUT_MS, int pollMs = 20);

//! The command line that starts `binary`: behind the words of
//! LUNADEL_E2E_WRAPPER when it is set (valgrind, say).
std::vector<std::string> wrappedCommand(const std::string& binary);

//! How many times longer than usual every wait may take under that
//! wrapper: LUNADEL_E2E_SLOWDOWN, 1 when unset.
int slowdown();

} // namespace testsupport
