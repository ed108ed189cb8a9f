// Runs the real walk-through scene in a window and prints what a user feels:
// the time from start to the first drawn frame, and frame times while standing
// at the start position. Run it from anywhere under a display (Xvfb here):
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-perf [seconds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Application.h"

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	const size_t i = std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5));
	return values[i];
}

} // namespace

int main(int argc, char** argv)
{
	const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-perf: media folder");
		return 1;
	}

	const Clock::time_point start = Clock::now();
	Application app;
	StartOptions options;
	options.music = false;
	if (!startUp(app, options))
	{
		std::fprintf(stderr, "lunadel-perf: no OpenGL window (run it under a display)\n");
		return 1;
	}
	const double sceneBuiltMs = msSince(start);
	app.device->run();
	drawFrame(app);
	const double firstFrameMs = msSince(start);

	std::vector<double> frameMs;
	const Clock::time_point loopStart = Clock::now();
	while (app.device->run() && msSince(loopStart) < seconds * 1000.0)
	{
		const Clock::time_point frameStart = Clock::now();
		drawFrame(app);
		frameMs.push_back(msSince(frameStart));
	}
	shutDown(app);

	std::printf("start-up to scene built     %8.1f ms\n", sceneBuiltMs);
	std::printf("start-up to first frame     %8.1f ms\n", firstFrameMs);
	std::printf("frames over %.0f s            %8zu\n", seconds, frameMs.size());
	std::printf("median frame time           %8.2f ms\n", percentile(frameMs, 0.5));
	std::printf("95th percentile frame time  %8.2f ms\n", percentile(frameMs, 0.95));
	return 0;
}
