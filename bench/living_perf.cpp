// What trees in the wind and grass that gives way cost our nodes, with the
// null driver at the start position and a scene clock of 60 frames a second:
//   build/bench/lunadel-living-perf [rounds]
// Each round builds the scene once per option set and times a few hundred
// frames by the thread's own CPU clock, so that other processes on the
// machine count as little as they can; the report takes each set's best
// round. The bare scene (no grass, no trees) is the engine's own share.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Application.h"

namespace
{

const int WARM_UP_FRAMES = 60;
const int TIMED_FRAMES = 600;
const irr::u32 FRAME_MS = 16;

struct SSet
{
	const char* name;
	bool vegetation;
	bool treesInWind;
	bool grassGivesWay;
};

double threadMs()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

//! Milliseconds of CPU per frame, median of the timed frames.
double measure(const SSet& set)
{
	Application app;
	StartOptions options;
	options.grass = set.vegetation;
	options.trees = set.vegetation;
	options.driverType = irr::video::EDT_NULL;
	options.music = false;
	options.treesInWind = set.treesInWind;
	options.grassGivesWay = set.grassGivesWay;
	if (!startUp(app, options))
		return -1;
	irr::ITimer* timer = app.device->getTimer();
	timer->stop();
	irr::u32 sceneMs = timer->getTime();
	std::vector<double> frames;
	for (int i = 0; i < WARM_UP_FRAMES + TIMED_FRAMES; ++i)
	{
		timer->setTime(sceneMs += FRAME_MS);
		const double start = threadMs();
		updateWalker(app);
		drawFrame(app);
		if (i >= WARM_UP_FRAMES)
			frames.push_back(threadMs() - start);
	}
	shutDown(app);
	std::sort(frames.begin(), frames.end());
	return frames[frames.size() / 2];
}

void printUsage(std::FILE* out)
{
	std::fprintf(out, "usage: lunadel-living-perf [ROUNDS]\n"
			  "  Times our nodes' CPU per frame with trees in the wind and grass that\n"
			  "  gives way, each against the scene without them (null driver).\n");
}

} // namespace

int main(int argc, char** argv)
{
	int rounds = 5;
	for (int i = 1; i < argc; ++i)
	{
		if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
		{
			printUsage(stdout);
			return 0;
		}
	}
	for (int i = 1; i < argc; ++i)
	{
		if (argv[i][0] == '-' && argv[i][1] != '\0')
		{
			std::fprintf(stderr, "lunadel-living-perf: unknown option %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
	}
	if (argc > 2)
	{
		std::fprintf(stderr, "lunadel-living-perf: one count of rounds at most\n");
		printUsage(stderr);
		return 2;
	}
	if (argc == 2)
	{
		char* end = nullptr;
		rounds = int(std::strtol(argv[1], &end, 10));
		if (end == argv[1] || *end || rounds < 1 || rounds > 100)
		{
			std::fprintf(stderr, "lunadel-living-perf: ROUNDS is a count from 1 to 100, not '%s'\n", argv[1]);
			printUsage(stderr);
			return 2;
		}
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-living-perf: media folder");
		return 1;
	}
	const SSet sets[] = {
		{"bare scene", false, false, false},
		{"grass and trees", true, false, false},
		{"trees in the wind", true, true, false},
		{"grass gives way", true, false, true},
		{"both options", true, true, true},
	};
	const int count = int(sizeof(sets) / sizeof(sets[0]));
	std::vector<double> best(count, 1e9);
	for (int r = 0; r < rounds; ++r)
		for (int i = 0; i < count; ++i)
			best[i] = std::min(best[i], measure(sets[i]));

	std::printf("\nCPU per frame, null driver, start position, best of %d rounds of %d frames\n\n",
		rounds, TIMED_FRAMES);
	const double ours = best[1] - best[0];
	for (int i = 0; i < count; ++i)
	{
		std::printf("%-20s %7.4f ms", sets[i].name, best[i]);
		if (i >= 1)
			std::printf("   our nodes %7.4f ms", best[i] - best[0]);
		if (i >= 2 && ours > 0)
			std::printf("   %.2f x without the options", (best[i] - best[0]) / ours);
		std::printf("\n");
	}
	return 0;
}
