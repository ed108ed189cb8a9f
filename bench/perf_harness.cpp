// The walk-through's performance report, in one run:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-perf [seconds]
// - start-up time to the first drawn frame;
// - frame times (median, 95th percentile) standing at the start position in
//   the 640 x 480 OpenGL window, for the full scene, the scene without grass
//   and trees, and each of the two alone;
// - the CPU time per frame of our own nodes, with the null driver and a scene
//   clock at 60 frames per second: the time of drawing the scene with grass
//   and trees minus the same scene without them;
// - the peak resident memory of each run.
// Every run is a child process of its own, so that one start-up's globals and
// memory never reach the next.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Application.h"
#include "Controls.h"

namespace
{

using Clock = std::chrono::steady_clock;

const int WARM_UP_FRAMES = 20;
// With the null driver a frame takes microseconds; its scene clock is driven
// at a steady 60 frames per second instead, so that the grass refreshes as
// often per frame as it does in a real session.
const irr::u32 NULL_DRIVER_FRAME_MS = 16;

struct SRun
{
	const char* name;
	bool grass;
	bool trees;
	irr::video::E_DRIVER_TYPE driver;
	bool treesInWind = false;
	bool grassGivesWay = false;
};

struct SResult
{
	double firstFrameMs = 0;
	double medianMs = 0;
	double p95Ms = 0;
	double fps = 0;
	long frames = 0;
	long peakRssKb = 0;
};

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double>& sorted, double p)
{
	if (sorted.empty())
		return 0;
	return sorted[std::min(sorted.size() - 1, size_t(p * (sorted.size() - 1) + 0.5))];
}

//! In the child: start up, draw the first frame, warm up, then time frames.
bool measure(const SRun& run, double seconds, SResult& result)
{
	const Clock::time_point start = Clock::now();
	addGrass = run.grass;
	addTrees = run.trees;
	Application app;
	StartOptions options;
	options.driverType = run.driver;
	options.music = false;
	if (!startUp(app, options))
		return false;
	app.controls->setTreesInWind(run.treesInWind);
	app.controls->setGrassGivesWay(run.grassGivesWay);
	app.device->run();
	drawFrame(app);
	result.firstFrameMs = msSince(start);

	irr::ITimer* timer = app.device->getTimer();
	const bool steadyClock = run.driver == irr::video::EDT_NULL;
	irr::u32 sceneMs = timer->getTime();
	if (steadyClock)
		timer->stop();
	auto frame = [&]() {
		if (steadyClock)
			timer->setTime(sceneMs += NULL_DRIVER_FRAME_MS);
		drawFrame(app);
	};

	for (int i = 0; i < WARM_UP_FRAMES && app.device->run(); ++i)
		frame();

	std::vector<double> frameMs;
	const long steadyFrames = long(seconds * 1000.0 / NULL_DRIVER_FRAME_MS);
	const Clock::time_point loopStart = Clock::now();
	while (app.device->run()
		&& (steadyClock ? long(frameMs.size()) < steadyFrames : msSince(loopStart) < seconds * 1000.0))
	{
		const Clock::time_point frameStart = Clock::now();
		frame();
		frameMs.push_back(msSince(frameStart));
	}
	const double elapsed = msSince(loopStart);
	shutDown(app);

	std::sort(frameMs.begin(), frameMs.end());
	result.frames = long(frameMs.size());
	result.fps = elapsed > 0 ? 1000.0 * frameMs.size() / elapsed : 0;
	result.medianMs = percentile(frameMs, 0.5);
	result.p95Ms = percentile(frameMs, 0.95);
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	result.peakRssKb = usage.ru_maxrss;
	return true;
}

bool runInChild(const SRun& run, double seconds, SResult& result)
{
	int fds[2];
	if (pipe(fds) != 0)
		return false;
	const pid_t pid = fork();
	if (pid == 0)
	{
		close(fds[0]);
		SResult r;
		const bool ok = measure(run, seconds, r);
		if (ok && write(fds[1], &r, sizeof(r)) != ssize_t(sizeof(r)))
			_exit(2);
		_exit(ok ? 0 : 1);
	}
	close(fds[1]);
	const bool got = pid > 0 && read(fds[0], &result, sizeof(result)) == ssize_t(sizeof(result));
	close(fds[0]);
	if (pid > 0)
		waitpid(pid, 0, 0);
	return got;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-perf [SECONDS]\n"
		"  Prints the performance report of the whole scene: each run (full scene,\n"
		"  without grass and trees, each alone, in a 640x480 OpenGL window and with\n"
		"  the null driver) lasts SECONDS (default 10). Needs an OpenGL display.\n"
		"  --help  shows this text\n");
}

// The run length: a positive number of seconds, at most a day.
bool parseSeconds(const char* text, double& seconds)
{
	char* end = 0;
	seconds = std::strtod(text, &end);
	return end != text && *end == '\0' && seconds > 0.0 && seconds <= 86400.0;
}

} // namespace

int main(int argc, char** argv)
{
	double seconds = 10.0;
	if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
	{
		printUsage(stdout);
		return 0;
	}
	for (int i = 1; i < argc; ++i)
		if (argv[i][0] == '-' && !std::isdigit(static_cast<unsigned char>(argv[i][1])))
		{
			std::fprintf(stderr, "lunadel-perf: unknown option %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
	if (argc > 2 || (argc == 2 && !parseSeconds(argv[1], seconds)))
	{
		std::fprintf(stderr, "lunadel-perf: SECONDS must be one positive number\n");
		printUsage(stderr);
		return 2;
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-perf: media folder");
		return 1;
	}
	// The engine's log goes to stdout; keep the report readable.
	std::fflush(stdout);

	using irr::video::EDT_NULL;
	using irr::video::EDT_OPENGL;
	const SRun runs[] = {
		{"full scene", true, true, EDT_OPENGL},
		{"without grass and trees", false, false, EDT_OPENGL},
		{"grass only", true, false, EDT_OPENGL},
		{"trees only", false, true, EDT_OPENGL},
		{"full scene, null driver", true, true, EDT_NULL},
		{"bare scene, null driver", false, false, EDT_NULL},
		{"grass only, null driver", true, false, EDT_NULL},
		{"trees only, null driver", false, true, EDT_NULL},
		{"full, null, trees in wind", true, true, EDT_NULL, true, false},
		{"full, null, grass gives way", true, true, EDT_NULL, false, true},
		{"full, null, both options", true, true, EDT_NULL, true, true},
		{"full scene, both options", true, true, EDT_OPENGL, true, true},
	};
	const int runCount = int(sizeof(runs) / sizeof(runs[0]));
	SResult results[runCount];
	for (int i = 0; i < runCount; ++i)
		if (!runInChild(runs[i], seconds, results[i]))
		{
			std::fprintf(stderr, "lunadel-perf: '%s' failed (no OpenGL window? run it under a display)\n",
				runs[i].name);
			return 1;
		}

	std::printf("\nLunadel performance, %.0f s per run at the start position, 640 x 480\n\n", seconds);
	std::printf("%-26s %10s %8s %10s %9s %8s %10s\n", "run", "1st frame", "frames", "median", "p95",
		"fps", "peak RSS");
	std::printf("(null driver: %ld frames of scene time at 60 per second; fps is the CPU's pace)\n",
		long(seconds * 1000.0 / NULL_DRIVER_FRAME_MS));
	for (int i = 0; i < runCount; ++i)
		std::printf("%-26s %7.0f ms %8ld %7.2f ms %6.2f ms %8.1f %7.1f MB\n", runs[i].name,
			results[i].firstFrameMs, results[i].frames, results[i].medianMs, results[i].p95Ms,
			results[i].fps, results[i].peakRssKb / 1024.0);

	const SResult& full = results[4];
	const SResult& bare = results[5];
	std::printf("\nCPU per frame in our own nodes (null driver, median): %.3f ms"
		    " (grass %.3f ms, trees %.3f ms)\n",
		full.medianMs - bare.medianMs,
		results[6].medianMs - bare.medianMs, results[7].medianMs - bare.medianMs);
	std::printf("Frame rate of the full scene against the bare scene (OpenGL): %.2f\n",
		results[1].fps > 0 ? results[0].fps / results[1].fps : 0.0);
	const double ours = full.medianMs - bare.medianMs;
	auto share = [&](const SResult& r) { return ours > 0 ? (r.medianMs - bare.medianMs) / ours : 0.0; };
	std::printf("Our nodes' CPU with the options against without (null driver): trees in the wind %.2f,"
		    " grass gives way %.2f, both %.2f\n",
		share(results[8]), share(results[9]), share(results[10]));
	std::printf("OpenGL frame with both options against without (median): %.2f\n",
		results[0].medianMs > 0 ? results[11].medianMs / results[0].medianMs : 0.0);
	return 0;
}
