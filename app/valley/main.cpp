// lunadel-valley: a walk through a valley sixteen times the walk-through's
// ground, with a forest of a hundred thousand trees and streamed grass.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MediaFolder.h"
#include "Valley.h"

using namespace irr;

namespace
{

// Turns the command line into either an interactive walk or a measured one on the null driver.
// Both build the same valley, and only the loop that drives the frames differs: the window's loop
// follows the user and keeps the walker on the terrain, while the scripted one places the camera
// and sets the clock itself, then prints timings. The arguments are checked completely before the
// media folder is entered and the device opened.
enum EExit
{
	EXIT_OK = 0,
	EXIT_FAILED = 1,
	EXIT_USAGE = 2
};

// The message for a bad --frames value spells this number out, so the two change together.
const u32 MAX_FRAMES = 1000000;
const u32 FRAME_MS = 16;     // of the scripted walk
const f32 WALK_SPEED = 0.3f; // units per millisecond, the walker's

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-valley [--media DIR] [--null --frames N]\n"
		"  Walks through a valley of a hundred thousand trees in a 640x480 OpenGL\n"
		"  window: the mouse looks around, the arrow keys or W, A, S, D walk; Esc or\n"
		"  closing the window quits.\n"
		"  --media DIR  reads the scene's data files from DIR (default: the working\n"
		"               directory when it holds them, else %s)\n"
		"  --null       builds the valley without a window and walks a set path\n"
		"               (30 frames unless --frames says otherwise)\n"
		"  --frames N   with --null: draws N frames (1 to %u), then prints the\n"
		"               start-up time and the processor time of the frames\n"
		"  --help       shows this text\n",
		defaultMediaFolder().c_str(), MAX_FRAMES);
}

// Only differences between two readings of the same clock mean anything: 2 s and 500,000,000 ns
// give 2500 ms.
double nowMs(clockid_t clock)
{
	timespec t;
	clock_gettime(clock, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Leaves `frames` untouched on failure. strtoul reports overflow only through errno, hence the
// reset before it, and it accepts a minus sign, hence the test for one. "30x" is refused because
// parsing stops at the x.
bool parseFrames(const char* text, u32& frames)
{
	if (!text || !*text)
		return false;
	errno = 0;
	char* end = nullptr;
	const unsigned long value = std::strtoul(text, &end, 10);
	if (errno || *end || text[0] == '-' || value < 1 || value > MAX_FRAMES)
		return false;
	frames = static_cast<u32>(value);
	return true;
}

int usageError(const char* what, const char* arg)
{
	std::fprintf(stderr, "lunadel-valley: %s%s\n", what, arg ? arg : "");
	printUsage(stderr);
	return EXIT_USAGE;
}

//! The scripted walk: from the start along the view, a frame every FRAME_MS of
//! the device's (stopped) clock; prints the figures.
void walkWithoutWindow(Valley& valley, u32 frames, double startUpMs)
{
	ITimer* timer = valley.device->getTimer();
	timer->stop();
	const core::vector3df start = valleyStart(valley);
	core::vector3df heading = valleyStartTarget(valley) - start;
	// Flattened before it is normalized, so that the distance walked is measured along the ground
	// and not along the slightly downward view.
	heading.Y = 0;
	heading.normalize();
	std::vector<double> times;
	times.reserve(frames);
	for (u32 f = 0; f < frames && valley.device->run(); ++f)
	{
		// Worked out from the frame number, so no rounding error adds up: frame 10 stands 10 * 16
		// * 0.3 = 48 units from the start.
		const f32 walked = f * FRAME_MS * WALK_SPEED;
		core::vector3df at = start + heading * walked;
		at.Y = valley.terrain ? valley.terrain->getHeight(at.X, at.Z) + 45.f : at.Y;
		valley.camera->setPosition(at);
		valley.camera->setTarget(at + heading * 1000.f);
		// The stopped clock moves only here, so each run sees the same times whatever the
		// machine's speed: frame 3 is drawn at 1048 ms.
		timer->setTime(1000 + f * FRAME_MS);
		const double before = nowMs(CLOCK_PROCESS_CPUTIME_ID);
		drawValleyFrame(valley);
		times.push_back(nowMs(CLOCK_PROCESS_CPUTIME_ID) - before);
	}
	std::vector<double> sorted(times);
	std::sort(sorted.begin(), sorted.end());
	// With an even count this is the upper of the two middle values: of 30 frames, the 16th
	// smallest.
	const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
	const double most = sorted.empty() ? 0 : sorted.back();
	std::printf("trees: %u in %u variants\n", valley.treeCount, valley.variantCount);
	std::printf("start-up: %.1f ms\n", startUpMs);
	// Needs the times in drawing order, which is why a copy was sorted.
	std::printf("first frame: %.3f ms\n", times.empty() ? 0.0 : times[0]);
	std::printf("frames: %u, median %.3f ms, most %.3f ms (processor time)\n",
		static_cast<u32>(times.size()), median, most);
	// After the first, which loads the textures: frames over twice the
	// median are the hitches a walker would feel.
	std::vector<double> later(times.begin() + std::min<size_t>(1, times.size()), times.end());
	std::sort(later.begin(), later.end());
	const double laterMedian = later.empty() ? 0 : later[later.size() / 2];
	// Counts on the sorted order. Exactly twice the median does not count: with a median of 4 ms,
	// 8 ms is left out and 8.1 ms is in.
	const size_t over = later.end() - std::upper_bound(later.begin(), later.end(), 2 * laterMedian);
	std::printf("after the first: median %.3f ms, most %.3f ms, %u over twice the median\n", laterMedian,
		later.empty() ? 0.0 : later.back(), static_cast<u32>(over));
}

} // namespace

int main(int argc, char** argv)
{
	bool null = false, haveMedia = false, haveFrames = false;
	u32 frames = 0;
	std::string mediaOption;
	// Help wins wherever it stands, even in the place of another option's value.
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"))
		{
			printUsage(stdout);
			return EXIT_OK;
		}
	}
	// Unknown options first, so that a mistyped one is named even when
	// another mistake comes before it.
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--media") || !std::strcmp(arg, "--frames"))
			++i; // its value may start with '-'
		else if (arg[0] == '-' && std::strcmp(arg, "--null"))
			return usageError("unknown option ", arg);
	}
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--null"))
			null = true;
		else if (!std::strcmp(arg, "--media"))
		{
			if (haveMedia)
				return usageError("--media given more than once", nullptr);
			if (i + 1 >= argc)
				return usageError("--media needs one folder", nullptr);
			mediaOption = argv[++i];
			haveMedia = true;
		}
		else if (!std::strcmp(arg, "--frames"))
		{
			if (haveFrames)
				return usageError("--frames given more than once", nullptr);
			if (i + 1 >= argc || !parseFrames(argv[i + 1], frames))
				return usageError("--frames needs a whole number of frames from 1 to 1000000", nullptr);
			++i;
			haveFrames = true;
		}
		else if (arg[0] == '-')
			return usageError("unknown option ", arg);
		else
			return usageError("unexpected argument ", arg);
	}
	// Tested after the loop, so that --null may come before or after --frames.
	if (haveFrames && !null)
		return usageError("--frames goes with --null", nullptr);
	if (null && !haveFrames)
		frames = 30;

	// Has to come before startValley, which loads its textures by paths relative to the working
	// directory.
	if (!enterMediaFolder("lunadel-valley", haveMedia, mediaOption))
		return EXIT_FAILED;

	StartOptions options;
	options.music = false;
	if (null)
		options.driverType = video::EDT_NULL;
	// Start-up is timed by elapsed time, so waiting for files counts too, unlike in the frames'
	// processor time.
	const double started = nowMs(CLOCK_MONOTONIC);
	Valley valley;
	if (!startValley(valley, options))
	{
		std::fprintf(stderr, "lunadel-valley: cannot open a 640x480 OpenGL window "
				     "(is a display with OpenGL available?)\n");
		return EXIT_FAILED;
	}
	const double startUpMs = nowMs(CLOCK_MONOTONIC) - started;

	if (null)
		walkWithoutWindow(valley, frames, startUpMs);
	else
		while (valley.device->run())
		{
			// An inactive window draws nothing and yields the processor, but run() is still called
			// about every 10 ms, so closing it is noticed.
			if (!valley.device->isWindowActive())
			{
				valley.device->sleep(10);
				continue;
			}
			drawValleyFrame(valley);
			// Drawing runs the camera's animators, so the position is checked after the walker has
			// moved; a reset shows in the next frame.
			confineValleyWalker(valley);
		}
	std::fflush(stdout);
	shutDownValley(valley);
	return EXIT_OK;
}
