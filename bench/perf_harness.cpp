// The walk-through's performance report, in one run:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-perf [seconds]
// - start-up time to the first drawn frame;
// - frame times (median, 95th percentile) standing at the start position in
//   the 640 x 480 OpenGL window, for the full scene, the scene without grass
//   and trees, and each of the two alone;
// - the CPU time per frame of our own nodes, with the null driver and a scene
//   clock at 60 frames per second: the time of drawing the scene with grass
//   and trees minus the same scene without them;
// - the peak resident memory of each run;
// - the primitives the driver drew in a frame (median);
// - the processor time per frame, of all the process's threads (the software
//   renderer draws on several) and of the main thread alone: on a machine
//   shared with other work wall time swings with the load, processor time
//   much less.
// With --frames N every run, in a window too, steps its scene clock by 16 ms a
// frame and times N frames, so that two builds do the same work per frame
// (grass refreshes, wind) whatever their speed, from the same scene time;
// every run warms up until the camera, which falls for about a second after
// the start, has come to rest; --run I does run I alone (for
// a profiler); --media DIR reads the scene's files from DIR.
// Every run is a child process of its own, so that one start-up's globals and
// memory never reach the next.

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Application.h"
#include "CTreeSceneNode.h"

namespace
{

using Clock = std::chrono::steady_clock;

const int WARM_UP_FRAMES = 20;
// The camera starts above the ground and falls for about a second of scene
// time before it stands: the warm-up goes on until it has stood still for
// SETTLED_FRAMES frames (at most WARM_UP_MOST frames), so that every timed
// frame draws the same view.
const int SETTLED_FRAMES = 5;
const int WARM_UP_MOST = 2000;
// With the null driver a frame takes microseconds; its scene clock is driven
// at a steady 60 frames per second instead, so that the grass refreshes as
// often per frame as it does in a real session.
const irr::u32 NULL_DRIVER_FRAME_MS = 16;
// Where a steady scene clock starts: later than any start-up takes, so that
// no node sees the clock go back.
const irr::u32 STEADY_START_MS = 100000;
// The walk-through's mid switch range, which --band-place keeps.
const irr::f32 MID_RANGE = 500.0f;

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
	double cpuMsPerFrame = 0;
	double mainCpuMsPerFrame = 0;
	//! Primitives (triangles, mostly) the driver drew in a frame, median.
	long primitives = 0;
};

struct SSettings
{
	double seconds = 10.0;
	//! 0: OpenGL runs last `seconds` of wall time on the real clock.
	long frames = 0;
	//! 0: every run; else the 1-based number of the one run.
	int only = 0;
	const char* media = LUNADEL_MEDIA_DIR;
	//! Every run with the trees' smooth switches on.
	bool smooth = false;
	//! Where every tree beyond the mid switch is put against its far
	//! switch's band, by moving the switch: 0 the band's near end, 1 its far
	//! end, beyond 1 past the switch; negative: every tree left as planted.
	double bandPlace = -1.0;
};

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMs(int who)
{
	rusage usage;
	getrusage(who, &usage);
	return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
		+ usage.ru_stime.tv_usec / 1e3;
}

double percentile(std::vector<double>& sorted, double p)
{
	if (sorted.empty())
		return 0;
	return sorted[std::min(sorted.size() - 1, size_t(p * (sorted.size() - 1) + 0.5))];
}

// The timed frames, a function of their own so that a profile can tell them
// from the start-up.
template<typename Frame>
__attribute__((noinline)) void timedFrames(irr::IrrlichtDevice* device, Frame& frame, bool steadyClock,
	long steadyFrames, double seconds, std::vector<double>& frameMs, std::vector<double>& primitives)
{
	// Under callgrind the timed frames are a profile of their own, of every
	// thread (each dump empties the counters of every thread, where zeroing
	// would empty only this thread's); elsewhere these do nothing.
	CALLGRIND_DUMP_STATS_AT("start-up and warm-up");
	const Clock::time_point loopStart = Clock::now();
	while (device->run()
		&& (steadyClock ? long(frameMs.size()) < steadyFrames : msSince(loopStart) < seconds * 1000.0))
	{
		const Clock::time_point frameStart = Clock::now();
		frame();
		frameMs.push_back(msSince(frameStart));
		primitives.push_back(device->getVideoDriver()->getPrimitiveCountDrawn());
	}
	CALLGRIND_DUMP_STATS_AT("timed frames");
}

//! Moves every tree's far switch so that, from where the camera rests, the
//! tree stands at `place` of the band where smooth switches fade it into its
//! picture: the band's near end at 0, its far end at 1.
void placeInBand(Application& app, double place)
{
	using irr::scene::CTreeSceneNode;
	const double width = CTreeSceneNode::SMOOTH_BAND_WIDTH, nearEnd = 1.0 - width;
	for (irr::scene::ISceneNode* node : app.smgr->getRootSceneNode()->getChildren())
		if (node->getType() == CTreeSceneNode::TYPE)
		{
			CTreeSceneNode* tree = static_cast<CTreeSceneNode*>(node);
			const double distance = tree->getTransformedBoundingBox().getCenter().getDistanceFrom(app.camera->getAbsolutePosition());
			// Half a unit nearer than `place` says: at the band's far end,
			// the switch, the tree is still in the band, and draws its mid
			// tree without smooth switches.
			const double switchDistance = distance / (nearEnd + place * width) + 0.5;
			const double far = switchDistance - tree->getSize();
			// Nearer than the mid switch a tree is left as it is: the
			// band lies beyond it, where trees are small on screen.
			if (distance > MID_RANGE + tree->getSize() && far > MID_RANGE)
				tree->setDistances(MID_RANGE, irr::f32(far));
		}
}

//! In the child: start up, draw the first frame, warm up, then time frames.
bool measure(const SRun& run, const SSettings& settings, SResult& result)
{
	const Clock::time_point start = Clock::now();
	Application app;
	StartOptions options;
	options.grass = run.grass;
	options.trees = run.trees;
	options.driverType = run.driver;
	options.music = false;
	options.treesInWind = run.treesInWind;
	options.grassGivesWay = run.grassGivesWay;
	options.smoothSwitches = settings.smooth;
	if (!startUp(app, options))
		return false;
	// A steady clock starts at the same scene time in every run: the grass
	// and the trees move with the wind, and what a frame costs moves with
	// them.
	irr::ITimer* timer = app.device->getTimer();
	const bool steadyClock = run.driver == irr::video::EDT_NULL || settings.frames > 0;
	if (steadyClock)
	{
		timer->stop();
		timer->setTime(STEADY_START_MS);
	}
	irr::u32 sceneMs = timer->getTime();
	app.device->run();
	drawFrame(app);
	result.firstFrameMs = msSince(start);
	auto frame = [&]() {
		if (steadyClock)
			timer->setTime(sceneMs += NULL_DRIVER_FRAME_MS);
		drawFrame(app);
	};

	irr::core::vector3df cameraWas = app.camera->getAbsolutePosition();
	for (int i = 0, still = 0; (i < WARM_UP_FRAMES || still < SETTLED_FRAMES) && i < WARM_UP_MOST
		&& app.device->run();
		++i)
	{
		frame();
		const irr::core::vector3df cameraIs = app.camera->getAbsolutePosition();
		still = cameraIs == cameraWas ? still + 1 : 0;
		cameraWas = cameraIs;
	}

	if (settings.bandPlace >= 0.0)
		placeInBand(app, settings.bandPlace);

	std::vector<double> frameMs, primitives;
	const long steadyFrames = settings.frames > 0 ? settings.frames : long(settings.seconds * 1000.0 / NULL_DRIVER_FRAME_MS);
	const double cpuStart = cpuMs(RUSAGE_SELF);
	const double mainCpuStart = cpuMs(RUSAGE_THREAD);
	const Clock::time_point loopStart = Clock::now();
	timedFrames(app.device, frame, steadyClock, steadyFrames, settings.seconds, frameMs, primitives);
	const double elapsed = msSince(loopStart);
	if (!frameMs.empty())
	{
		result.cpuMsPerFrame = (cpuMs(RUSAGE_SELF) - cpuStart) / frameMs.size();
		result.mainCpuMsPerFrame = (cpuMs(RUSAGE_THREAD) - mainCpuStart) / frameMs.size();
	}
	shutDown(app);

	std::sort(frameMs.begin(), frameMs.end());
	std::sort(primitives.begin(), primitives.end());
	result.primitives = long(percentile(primitives, 0.5));
	result.frames = long(frameMs.size());
	result.fps = elapsed > 0 ? 1000.0 * frameMs.size() / elapsed : 0;
	result.medianMs = percentile(frameMs, 0.5);
	result.p95Ms = percentile(frameMs, 0.95);
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	result.peakRssKb = usage.ru_maxrss;
	return true;
}

bool runInChild(const SRun& run, const SSettings& settings, SResult& result)
{
	int fds[2];
	if (pipe(fds) != 0)
		return false;
	std::fflush(stdout);
	const pid_t pid = fork();
	if (pid == 0)
	{
		close(fds[0]);
		// The program's greeting ("F1: keys") is the walker's, not the
		// report's: each run would print it again. Errors stay on stderr.
		const int quiet = open("/dev/null", O_WRONLY);
		if (quiet >= 0)
		{
			dup2(quiet, STDOUT_FILENO);
			close(quiet);
		}
		SResult r;
		const bool ok = measure(run, settings, r);
		if (ok && write(fds[1], &r, sizeof(r)) != ssize_t(sizeof(r)))
			_exit(2);
		_exit(ok ? 0 : 1);
	}
	close(fds[1]);
	const bool got = pid > 0 && read(fds[0], &result, sizeof(result)) == ssize_t(sizeof(result));
	close(fds[0]);
	if (pid > 0)
		waitpid(pid, nullptr, 0);
	return got;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-perf [OPTIONS] [SECONDS]\n"
		"  Prints the performance report of the whole scene: each run (full scene,\n"
		"  without grass and trees, each alone, in a 640x480 OpenGL window and with\n"
		"  the null driver) lasts SECONDS (default 10). Needs an OpenGL display.\n"
		"  --frames N  every run, in a window too, times N frames of a scene clock\n"
		"              stepped 16 ms a frame instead of SECONDS of the real clock\n"
		"  --run I     does run I (1-12) alone\n"
		"  --media DIR reads the scene's files from DIR\n"
		"  --smooth    every run with the trees' smooth switches on (F4)\n"
		"  --band-place F  every tree beyond the mid switch put at F of the band\n"
		"              where smooth switches fade it into its picture (by moving\n"
		"              its far switch, seen from the resting camera): 0 the band's\n"
		"              near end, 1 its far end (just within it), more past it\n"
		"              (F up to 10)\n"
		"  --in-band   the same as --band-place 0.5: the middle of the band\n"
		"  --help      shows this text\n");
}

// A positive number at most `most`; integers only when `whole`.
bool parseNumber(const char* text, double most, bool whole, double& value)
{
	char* end = nullptr;
	value = std::strtod(text, &end);
	return end != text && *end == '\0' && value > 0.0 && value <= most && (!whole || value == long(value));
}

} // namespace

int main(int argc, char** argv)
{
	// An unknown option is named before anything else is looked at.
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--frames") || !std::strcmp(arg, "--run") || !std::strcmp(arg, "--media")
			|| !std::strcmp(arg, "--band-place"))
			++i;
		else if (arg[0] == '-' && std::strcmp(arg, "--help") && std::strcmp(arg, "-h") && std::strcmp(arg, "--smooth") && std::strcmp(arg, "--in-band")
			&& !std::isdigit(static_cast<unsigned char>(arg[1])))
		{
			std::fprintf(stderr, "lunadel-perf: unknown option %s\n", arg);
			printUsage(stderr);
			return 2;
		}
	}
	SSettings settings;
	bool gotSeconds = false;
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		const bool hasValue = i + 1 < argc;
		double value = 0;
		if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"))
		{
			printUsage(stdout);
			return 0;
		}
		if (!std::strcmp(arg, "--frames") || !std::strcmp(arg, "--run"))
		{
			const bool frames = arg[2] == 'f';
			if (!hasValue || !parseNumber(argv[++i], frames ? 1e7 : 12, true, value))
			{
				std::fprintf(stderr, "lunadel-perf: %s needs a whole number from 1 to %s\n", arg,
					frames ? "10000000" : "12");
				return 2;
			}
			if (frames)
				settings.frames = long(value);
			else
				settings.only = int(value);
		}
		else if (!std::strcmp(arg, "--smooth"))
			settings.smooth = true;
		else if (!std::strcmp(arg, "--in-band"))
			settings.bandPlace = 0.5;
		else if (!std::strcmp(arg, "--band-place"))
		{
			char* end = nullptr;
			const double place = hasValue ? std::strtod(argv[++i], &end) : -1.0;
			if (!end || end == argv[i] || *end != '\0' || !(place >= 0.0 && place <= 10.0))
			{
				std::fprintf(stderr, "lunadel-perf: --band-place needs a number from 0 to 10\n");
				return 2;
			}
			settings.bandPlace = place;
		}
		else if (!std::strcmp(arg, "--media"))
		{
			if (!hasValue)
			{
				std::fprintf(stderr, "lunadel-perf: --media needs a folder\n");
				return 2;
			}
			settings.media = argv[++i];
		}
		else if (gotSeconds || !parseNumber(arg, 86400.0, false, settings.seconds))
		{
			std::fprintf(stderr, "lunadel-perf: SECONDS must be one positive number\n");
			printUsage(stderr);
			return 2;
		}
		else
			gotSeconds = true;
	}
	if (chdir(settings.media) != 0)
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
		if ((!settings.only || settings.only == i + 1) && !runInChild(runs[i], settings, results[i]))
		{
			std::fprintf(stderr, "lunadel-perf: '%s' failed (no OpenGL window? run it under a display)\n",
				runs[i].name);
			return 1;
		}

	if (settings.frames > 0)
		std::printf("\nLunadel performance, %ld frames per run at the start position, scene clock 16 ms a"
			    " frame, 640 x 480\n\n",
			settings.frames);
	else
		std::printf("\nLunadel performance, %.0f s per run at the start position, 640 x 480\n"
			    "(null driver: %ld frames of scene time at 60 per second; fps is the CPU's pace)\n\n",
			settings.seconds, long(settings.seconds * 1000.0 / NULL_DRIVER_FRAME_MS));
	std::printf("%-28s %10s %8s %10s %9s %8s %10s %10s %10s %10s\n", "run", "1st frame", "frames", "median",
		"p95", "fps", "CPU/frame", "main CPU", "triangles", "peak RSS");
	for (int i = 0; i < runCount; ++i)
		if (!settings.only || settings.only == i + 1)
			std::printf("%-28s %7.0f ms %8ld %7.2f ms %6.2f ms %8.1f %7.2f ms %7.2f ms %10ld %7.1f MB\n",
				runs[i].name, results[i].firstFrameMs, results[i].frames, results[i].medianMs,
				results[i].p95Ms, results[i].fps, results[i].cpuMsPerFrame, results[i].mainCpuMsPerFrame,
				results[i].primitives, results[i].peakRssKb / 1024.0);
	if (settings.only)
		return 0;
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
