// The valley against the walk-through, in one run and in real windows: the
// start-up time of each (device, scene, forest and grass), its first frame
// and the median of the frames after it, seen from the start (wall clock,
// the frame finished on the graphics side). Run under a display:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-valley-perf [ROUNDS]

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Application.h"
#include "Valley.h"

using namespace irr;

namespace
{

using Clock = std::chrono::steady_clock;
const int FRAMES = 30;

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures
{
	double startUpMs = 0, firstMs = 0, medianMs = 0;
};

template<class Draw>
void timeFrames(Figures& f, IrrlichtDevice* device, Draw draw)
{
	device->getTimer()->stop();
	std::vector<double> frames;
	for (int i = 0; i <= FRAMES; ++i)
	{
		device->getTimer()->setTime(1000 + 16 * i);
		device->run();
		const Clock::time_point start = Clock::now();
		draw();
		glFinish();
		frames.push_back(msSince(start));
	}
	f.firstMs = frames[0];
	std::sort(frames.begin() + 1, frames.end());
	f.medianMs = frames[1 + FRAMES / 2];
}

bool walkThrough(Figures& f)
{
	StartOptions options;
	options.music = false;
	Application app;
	const Clock::time_point start = Clock::now();
	if (!startUp(app, options))
		return false;
	f.startUpMs = msSince(start);
	timeFrames(f, app.device, [&app]() { drawFrame(app); });
	shutDown(app);
	return true;
}

bool valley(Figures& f)
{
	StartOptions options;
	options.music = false;
	Valley v;
	const Clock::time_point start = Clock::now();
	if (!startValley(v, options))
		return false;
	f.startUpMs = msSince(start);
	timeFrames(f, v.device, [&v]() { drawValleyFrame(v); });
	shutDownValley(v);
	return true;
}

} // namespace

int main(int argc, char** argv)
{
	int rounds = 1;
	if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
	{
		std::printf("usage: lunadel-valley-perf [ROUNDS]\n"
			    "  Starts the walk-through and the valley in turn ROUNDS times (default 1,\n"
			    "  1 to 20) in OpenGL windows and prints start-up and frame times.\n");
		return 0;
	}
	if (argc > 2 || (argc == 2 && ((rounds = std::atoi(argv[1])) < 1 || rounds > 20)))
	{
		std::fprintf(stderr, "usage: lunadel-valley-perf [ROUNDS]\n");
		return 2;
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-valley-perf: media folder");
		return 1;
	}
	// Held open for the whole run: a display server that loses its last
	// client resets, and the next window would find no display.
	Display* keepDisplay = XOpenDisplay(nullptr);
	std::printf("%-14s %5s %12s %14s %15s\n", "", "round", "start-up ms", "first frame ms", "median frame ms");
	for (int r = 1; r <= rounds; ++r)
	{
		Figures w, v;
		if (!walkThrough(w) || !valley(v))
		{
			std::fprintf(stderr, "lunadel-valley-perf: no OpenGL window (run under a display)\n");
			return 1;
		}
		std::printf("%-14s %5d %12.1f %14.2f %15.2f\n", "walk-through", r, w.startUpMs, w.firstMs, w.medianMs);
		std::printf("%-14s %5d %12.1f %14.2f %15.2f\n", "valley", r, v.startUpMs, v.firstMs, v.medianMs);
		std::printf("%-14s %5d %12.2f %14.2f %15.2f\n", "valley / walk", r, v.startUpMs / w.startUpMs,
			v.firstMs / w.medianMs, v.medianMs / w.medianMs);
	}
	if (keepDisplay)
		XCloseDisplay(keepDisplay);
	std::printf("(the ratio of the first frame is the valley's first frame to the walk-through's median frame)\n");
	return 0;
}
