/*
 * Runs a program on a private X server and acts on it as a user would. VirtualDisplay owns the
 * Xvfb process and the connection that the free functions take, while ChildProcess owns the
 * program under test; each forks its child and reaps it. A test finds the program's window, sends
 * it focus, keys or mouse movement, and reads it back as an Image to measure or compare. Functions
 * that change the display end with XSync, so the server has handled their requests before they
 * return. Deadlines are all counted on nowMs().
 */
#include "VirtualDisplay.h"

#include <algorithm>

#include <sstream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testsupport
{

// The steady clock keeps deadlines right when the system time is changed during a wait.
long long nowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace
{
const int XVFB_ANSWER_MS = 20000;
const int XVFB_ATTEMPTS = 3;
//! A server asked to end is asked again after this long, so many times.
const int XVFB_STOP_ANSWER_MS = 500;
// Together with the 500 ms above, a server gets about 10 seconds to end before it is killed.
const int XVFB_STOP_ATTEMPTS = 20;
}

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The condition is asked before the clock, so it is tried at least once even with a timeout of 0,
// and once more after the last sleep.
bool waitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
	const long long end = nowMs() + timeoutMs;
	while (!done())
	{
		if (nowMs() >= end)
			return false;
		sleepMs(pollMs);
	}
	return true;
}

VirtualDisplay::~VirtualDisplay()
{
	stop();
}

bool VirtualDisplay::start(int width, int height)
{
	for (int attempt = 0; attempt < XVFB_ATTEMPTS; ++attempt)
		if (startOnce(width, height))
			return true;
	return false;
}

bool VirtualDisplay::startOnce(int width, int height)
{
	int fds[2];
	if (pipe(fds) != 0)
		return false;

	const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
	// The write end stays open across exec, so Xvfb can be told its number as text.
	const std::string fdText = std::to_string(fds[1]);
	ServerPid = fork();
	if (ServerPid == 0)
	{
		close(fds[0]);
		int devnull = open("/dev/null", O_WRONLY);
		dup2(devnull, 1);
		dup2(devnull, 2);
		// Xvfb picks a free display number and writes it to the pipe.
		execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
			"-nolisten", "tcp", "-noreset", (char*)nullptr);
		// _exit skips the exit handlers and the buffered output that the child copied from the
		// test process.
		_exit(127);
	}
	// With the parent's copy closed, a server that dies early gives end of file at once instead of
	// using up the whole timeout.
	close(fds[1]);
	if (ServerPid < 0)
	{
		close(fds[0]);
		return false;
	}

	// Xvfb may hang while it looks for a free display among many starting
	// at once; a server that has not answered in time is ended, and the
	// caller fails instead of waiting for ever.
	std::string number;
	char c;
	// The time limit applies to each byte, not to the whole answer. An answer of "99" and a
	// newline leaves number "99", and so the display name ":99".
	for (;;)
	{
		pollfd ready = {fds[0], POLLIN, 0};
		if (poll(&ready, 1, XVFB_ANSWER_MS) != 1 || read(fds[0], &c, 1) != 1 || c == '\n')
			break;
		number += c;
	}
	close(fds[0]);
	if (number.empty())
	{
		kill(ServerPid, SIGKILL);
		waitpid(ServerPid, nullptr, 0);
		// After the reaping the pid may be given to another process, so stop() must not find it
		// here.
		ServerPid = -1;
		return false;
	}

	Name = ":" + number;
	Connection = XOpenDisplay(Name.c_str());
	return Connection != nullptr;
}

void VirtualDisplay::stop()
{
	// The connection goes first: Xlib by default ends the whole process when it finds its server
	// gone.
	if (Connection)
		XCloseDisplay(Connection);
	Connection = nullptr;
	if (ServerPid > 0)
	{
		// A SIGTERM that reaches Xvfb just before it goes to sleep waiting
		// for clients is only seen when it wakes, up to ten minutes later
		// (more likely on a busy machine): it is said again until the
		// server has gone, and then the server is killed.
		bool ended = false;
		for (int i = 0; i < XVFB_STOP_ATTEMPTS && !ended; ++i)
		{
			::kill(ServerPid, SIGTERM);
			ended = waitUntil(
				[&]() {
					const pid_t reaped = waitpid(ServerPid, nullptr, WNOHANG);
					// A result of 0 means the server still runs; an error means there is no child
					// left to wait for, which also counts as ended.
					return reaped == ServerPid || reaped < 0;
				},
				XVFB_STOP_ANSWER_MS, 10);
		}
		if (!ended)
		{
			::kill(ServerPid, SIGKILL);
			waitpid(ServerPid, nullptr, 0);
		}
	}
	ServerPid = -1;
}

// x1 and y1 are exclusive: (0, 0, 2, 1) averages two pixels. The rectangle must lie inside the
// image; an empty one gives 0 in each channel.
void Image::mean(int x0, int y0, int x1, int y1, double out[3]) const
{
	double sum[3] = {0, 0, 0};
	long count = 0;
	for (int y = y0; y < y1; ++y)
		for (int x = x0; x < x1; ++x)
		{
			const unsigned char* p = pixel(x, y);
			for (int c = 0; c < 3; ++c)
				sum[c] += p[c];
			++count;
		}
	for (int c = 0; c < 3; ++c)
		out[c] = count ? sum[c] / count : 0;
}

bool Image::writePPM(const std::string& path) const
{
	FILE* f = std::fopen(path.c_str(), "wb");
	if (!f)
		return false;
	std::fprintf(f, "P6\n%d %d\n255\n", width, height);
	std::fwrite(rgb.data(), 1, rgb.size(), f);
	std::fclose(f);
	return true;
}

// Images of different sizes, or without pixels, count as wholly different. A pixel counts once
// however many channels differ: with tolerance 8 a difference of 8 passes and 9 counts, and one
// such pixel in a 2x2 image gives 0.25.
double differingFraction(const Image& a, const Image& b, int tolerance)
{
	if (a.width != b.width || a.height != b.height || a.rgb.empty())
		return 1.0;
	long differing = 0;
	for (size_t i = 0; i < a.rgb.size(); i += 3)
		for (int c = 0; c < 3; ++c)
			if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > tolerance)
			{
				++differing;
				break;
			}
	return double(differing) / double(a.width * a.height);
}

ChildProcess::~ChildProcess()
{
	kill();
}

// True only means that the fork succeeded. A bad working directory shows up later as exit code 126
// from wait(), and a program that cannot be run as 127.
bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& workDir,
	const std::vector<std::string>& env, const std::string& logPath)
{
	Pid = fork();
	if (Pid == 0)
	{
		// This comes first, so a relative log path or program path is taken from workDir.
		if (chdir(workDir.c_str()) != 0)
			_exit(126);
		int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int err = open((logPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (out >= 0)
			dup2(out, 1);
		if (err >= 0)
			dup2(err, 2);
		for (const std::string& var : env)
		{
			if (var.find('=') == std::string::npos)
				unsetenv(var.c_str());
			else
				putenv(strdup(var.c_str()));
		}
		std::vector<char*> args;
		for (const std::string& a : argv)
			args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);
		execvp(args[0], args.data());
		_exit(127);
	}
	Reaped = false;
	return Pid > 0;
}

bool ChildProcess::wait(int timeoutMs, int& exitCode)
{
	const long long end = nowMs() + timeoutMs;
	while (true)
	{
		int status = 0;
		pid_t r = waitpid(Pid, &status, WNOHANG);
		if (r == Pid)
		{
			Reaped = true;
			// A death by signal is reported as a shell does: SIGKILL, signal 9, gives 137.
			exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			return true;
		}
		if (nowMs() >= end)
			return false;
		sleepMs(20);
	}
}

// Polls once through wait(0), which also reaps a process that has just ended. Reaped is checked
// first because a child can be waited for only once.
bool ChildProcess::running()
{
	if (Pid <= 0 || Reaped)
		return false;
	int code;
	return !wait(0, code);
}

void ChildProcess::kill()
{
	if (Pid > 0 && !Reaped)
	{
		::kill(Pid, SIGKILL);
		waitpid(Pid, nullptr, 0);
		Reaped = true;
	}
}

// Looks only at direct children of the root window, and only accepts one that is viewable and has
// exactly this size.
Window findWindow(Display* dpy, int width, int height, int timeoutMs)
{
	const long long end = nowMs() + timeoutMs;
	while (nowMs() < end)
	{
		Window root, parent, *children = nullptr;
		unsigned int count = 0;
		if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
		{
			for (unsigned int i = 0; i < count; ++i)
			{
				XWindowAttributes attr;
				if (XGetWindowAttributes(dpy, children[i], &attr) && attr.map_state == IsViewable
					&& attr.width == width && attr.height == height)
				{
					Window found = children[i];
					XFree(children);
					return found;
				}
			}
			if (children)
				XFree(children);
		}
		sleepMs(50);
	}
	return 0;
}

std::string windowTitle(Display* dpy, Window w)
{
	XTextProperty prop;
	std::string title;
	if (XGetWMName(dpy, w, &prop) && prop.value)
	{
		title.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
		XFree(prop.value);
	}
	return title;
}

Display* connectDisplay(const char* name)
{
	return XOpenDisplay(name);
}

void disconnectDisplay(Display* dpy)
{
	if (dpy)
		XCloseDisplay(dpy);
}

void unfocusAll(Display* dpy)
{
	XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
	XSync(dpy, False);
}

void focusWindow(Display* dpy, Window w)
{
	XRaiseWindow(dpy, w);
	XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
	XSync(dpy, False);
}

Window createFocusThief(Display* dpy)
{
	Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 700, 500, 50, 50, 0, 0, 0);
	XMapWindow(dpy, w);
	XSync(dpy, False);
	// Focusing a window that is not yet viewable is an X error, so the mapping gets a moment to
	// take effect.
	sleepMs(100);
	XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
	XSync(dpy, False);
	return w;
}

// On failure the image stays empty, which differingFraction() counts as wholly different.
Image grabWindow(Display* dpy, Window w)
{
	Image image;
	XWindowAttributes attr;
	if (!XGetWindowAttributes(dpy, w, &attr))
		return image;
	XImage* x = XGetImage(dpy, w, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
	if (!x)
		return image;
	image.width = attr.width;
	image.height = attr.height;
	image.rgb.resize(3 * image.width * image.height);
	for (int y = 0; y < image.height; ++y)
		for (int xx = 0; xx < image.width; ++xx)
		{
			// The pixel is read as 0xRRGGBB: 0x336699 gives 0x33, 0x66, 0x99.
			unsigned long p = XGetPixel(x, xx, y);
			unsigned char* out = &image.rgb[3 * (y * image.width + xx)];
			out[0] = (p >> 16) & 0xff;
			out[1] = (p >> 8) & 0xff;
			out[2] = p & 0xff;
		}
	XDestroyImage(x);
	return image;
}

void sendKey(Display* dpy, const char* keysymName, bool press)
{
	KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysymName));
	XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime);
	XSync(dpy, False);
}

void moveMouseBy(Display* dpy, int dx, int dy)
{
	XTestFakeRelativeMotionEvent(dpy, dx, dy, CurrentTime);
	XSync(dpy, False);
}

bool isFrameRateTitle(const std::string& title)
{
	const std::string head = "Lunadel [";
	const std::string mid = "] FPS:";
	if (title.compare(0, head.size(), head) != 0)
		return false;
	// An empty driver name is refused, since the closing part would then start right at
	// head.size().
	const size_t close = title.find(mid, head.size());
	if (close == std::string::npos || close == head.size())
		return false;
	const std::string digits = title.substr(close + mid.size());
	return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

void requestClose(Display* dpy, Window w)
{
	XEvent ev;
	std::memset(&ev, 0, sizeof(ev));
	ev.xclient.type = ClientMessage;
	ev.xclient.window = w;
	ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
	ev.xclient.format = 32;
	ev.xclient.data.l[0] = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
	ev.xclient.data.l[1] = CurrentTime;
	// With no event mask the message goes to the client that created the window, which decides
	// itself whether to close.
	XSendEvent(dpy, w, False, NoEventMask, &ev);
	XSync(dpy, False);
}

std::vector<std::string> wrappedCommand(const std::string& binary)
{
	std::vector<std::string> argv;
	if (const char* wrapper = std::getenv("LUNADEL_E2E_WRAPPER"))
	{
		// Words are split at white space and quotes mean nothing: "valgrind -q" gives two
		// arguments before the binary.
		std::istringstream words(wrapper);
		std::string word;
		while (words >> word)
			argv.push_back(word);
	}
	argv.push_back(binary);
	return argv;
}

int slowdown()
{
	const char* factor = std::getenv("LUNADEL_E2E_SLOWDOWN");
	// Text that is not a number reads as 0 and, like a negative factor, is raised to 1, so waits
	// are never shortened.
	return factor ? std::max(1, std::atoi(factor)) : 1;
}

} // namespace testsupport
