// The grass field inside the real scene, figures printed:
//  - with a display: the whole start-up with OpenGL, and the creation of the
//    100 patches on the same terrain and maps, as a share of it;
//  - with the null driver, camera at the start position: frame times over a
//    few seconds of scene time with and without the field, and the heap
//    allocations per frame once the patches have built their buffers.
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/lunadel-grass-perf [seconds]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Application.h"
#include "CGrassPatchSceneNode.h"
#include "CountingAllocator.h"
#include "IWindGenerator.h"

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

const irr::u32 FRAME_MS = 16;
const int WARM_UP_FRAMES = 10;
//! The walk-through's field: patches per side.
const irr::s32 FIELD_SIDE = 10;

//! The field's patches, found in the scene: the terrain's children.
std::vector<irr::scene::CGrassPatchSceneNode*> grassPatches(const Application& app)
{
	std::vector<irr::scene::CGrassPatchSceneNode*> patches;
	if (app.terrain)
		for (irr::scene::ISceneNode* child : app.terrain->getChildren())
			if (auto* patch = dynamic_cast<irr::scene::CGrassPatchSceneNode*>(child))
				patches.push_back(patch);
	return patches;
}

struct FrameFigures
{
	double medianMs;
	double allocationsPerFrame;
	irr::u32 bladesDrawn;
};

FrameFigures runFrames(bool grassOn, double seconds)
{
	Application app;
	StartOptions options;
	options.grass = grassOn;
	options.driverType = irr::video::EDT_NULL;
	options.music = false;
	if (!startUp(app, options))
	{
		std::fprintf(stderr, "lunadel-grass-perf: no null device\n");
		std::exit(1);
	}
	irr::ITimer* timer = app.device->getTimer();
	timer->stop();
	irr::u32 timeMs = timer->getTime();

	const int frames = static_cast<int>(seconds * 1000 / FRAME_MS);
	std::vector<double> frameMs;
	long allocated = 0;
	for (int i = 0; i < WARM_UP_FRAMES + frames; ++i)
	{
		timeMs += FRAME_MS;
		timer->setTime(timeMs);
		const long before = testsupport::heapAllocations();
		const Clock::time_point start = Clock::now();
		drawFrame(app);
		const double ms = msSince(start);
		if (i >= WARM_UP_FRAMES)
		{
			frameMs.push_back(ms);
			allocated += testsupport::heapAllocations() - before;
		}
	}

	FrameFigures figures;
	figures.medianMs = median(frameMs);
	figures.allocationsPerFrame = static_cast<double>(allocated) / frames;
	figures.bladesDrawn = 0;
	for (irr::scene::CGrassPatchSceneNode* patch : grassPatches(app))
		figures.bladesDrawn += patch->getDrawCount();
	shutDown(app);
	return figures;
}

void measureStartUp()
{
	const Clock::time_point start = Clock::now();
	Application app;
	StartOptions options;
	options.music = false;
	if (!startUp(app, options))
	{
		std::printf("no OpenGL window: start-up share not measured (run under a display)\n");
		return;
	}
	const double startUpMs = msSince(start);
	app.device->run();
	drawFrame(app);
	const double firstFrameMs = msSince(start);

	// The same 100 patches again, on the same terrain and maps, made as the
	// walk-through makes them.
	irr::scene::IWindGenerator* wind = irr::scene::createWindGenerator(30.f, 3.f);
	const Clock::time_point plant = Clock::now();
	if (app.terrain)
		for (irr::s32 x = 0; x < FIELD_SIDE; ++x)
			for (irr::s32 z = 0; z < FIELD_SIDE; ++z)
			{
				irr::scene::CGrassPatchSceneNode* patch = new irr::scene::CGrassPatchSceneNode(app.terrain,
					app.smgr, -1, irr::core::vector3d<irr::s32>(x, 0, z), app.grassImages.height,
					app.grassImages.colour, app.grassImages.grassMap, wind);
				patch->drop();
			}
	const double plantMs = msSince(plant);
	shutDown(app);
	wind->drop();

	std::printf("start-up to scene built (OpenGL) %8.1f ms\n", startUpMs);
	std::printf("start-up to first frame          %8.1f ms\n", firstFrameMs);
	std::printf("creating the 100 patches         %8.1f ms  (%.1f %% of the scene build, %.1f %% to the first frame)\n",
		plantMs, 100.0 * plantMs / startUpMs, 100.0 * plantMs / firstFrameMs);
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-grass-perf [SECONDS]\n"
		"  Prints the grass field's share of start-up (with a display) and its cost\n"
		"  per frame with the null driver, over SECONDS of scene time (default 5).\n"
		"  --help  shows this text\n");
}

// The run length: a positive number of seconds, at most a day.
bool parseSeconds(const char* text, double& seconds)
{
	char* end = nullptr;
	seconds = std::strtod(text, &end);
	return end != text && *end == '\0' && seconds > 0.0 && seconds <= 86400.0;
}

} // namespace

int main(int argc, char** argv)
{
	double seconds = 5.0;
	if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
	{
		printUsage(stdout);
		return 0;
	}
	for (int i = 1; i < argc; ++i)
		if (argv[i][0] == '-' && !std::isdigit(static_cast<unsigned char>(argv[i][1])))
		{
			std::fprintf(stderr, "lunadel-grass-perf: unknown option %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
	if (argc > 2 || (argc == 2 && !parseSeconds(argv[1], seconds)))
	{
		std::fprintf(stderr, "lunadel-grass-perf: SECONDS must be one positive number\n");
		printUsage(stderr);
		return 2;
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-grass-perf: media folder");
		return 1;
	}

	if (std::getenv("DISPLAY"))
		measureStartUp();
	else
		std::printf("no DISPLAY: start-up share not measured\n");

	const FrameFigures with = runFrames(true, seconds);
	const FrameFigures without = runFrames(false, seconds);
	std::printf("null driver, start position, %.0f s of scene time in %u ms frames:\n", seconds, FRAME_MS);
	std::printf("  median frame with grass    %8.3f ms  (%u blades in the last buffers)\n",
		with.medianMs, with.bladesDrawn);
	std::printf("  median frame without grass %8.3f ms\n", without.medianMs);
	std::printf("  the field's share          %8.3f ms per frame\n", with.medianMs - without.medianMs);
	std::printf("  heap allocations per frame %8.2f with grass, %.2f without\n",
		with.allocationsPerFrame, without.allocationsPerFrame);
	return 0;
}
