// Grass over a terrain sixteen times the walk-through's (its heightmap and
// maps stretched four times in X and Z), built whole and streamed around a
// walker, against the walk-through's own 10 x 10 field; figures printed:
// the heap the grass holds once built and at its peak during the walk, and
// the processor time of each null-driver frame (median, largest, and how
// many frames take more than twice the median).
// Each field runs twice: with the engine's terrain as it is, which works out
// its detail levels again whenever the camera has moved 10 units (every
// third frame of this walk, up to 0.2 ms), and with the terrain held to the
// levels of the first frame, so that the frames measure the grass.
//   build/bench/lunadel-grass-stream-perf [SECONDS]

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CGrassFieldSceneNode.h"
#include "CGrassPatchSceneNode.h"
#include "CWindGenerator.h"
#include "NullDevice.h"

using namespace irr;

namespace
{

const u32 FRAME_MS = 16;
const f32 WALK_SPEED = 0.3f; // units per millisecond, the walk-through's
const f32 EYE_HEIGHT = 55.f;

enum EField
{
	WALK_THROUGH, //!< 10 x 10 patches built whole on the walk-through's terrain
	WHOLE,	      //!< every patch of the large terrain built whole
	STREAMED,     //!< a field node over the large terrain
	BARE	      //!< the large terrain without grass
};

const char* const NAMES[] = {"walk-through field, 10 x 10 whole", "large terrain, 40 x 40 whole",
	"large terrain, 40 x 40 streamed", "large terrain, no grass"};

double heapInUse()
{
	const struct mallinfo2 info = mallinfo2();
	return static_cast<double>(info.uordblks + info.hblkhd);
}

double threadMs()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

//! Median, largest and frames over twice the median, of all frames but the
//! first ten.
struct Spread
{
	double median = 0, largest = 0;
	u32 overTwice = 0;
};

Spread spreadOf(const std::vector<double>& frames)
{
	Spread spread;
	std::vector<double> sorted(frames.begin() + std::min<size_t>(10, frames.size()), frames.end());
	std::sort(sorted.begin(), sorted.end());
	if (sorted.empty())
		return spread;
	spread.median = sorted[sorted.size() / 2];
	spread.largest = sorted.back();
	spread.overTwice = static_cast<u32>(
		sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), 2 * spread.median));
	return spread;
}

struct Figures
{
	double builtMB = 0, peakMB = 0;
	Spread ms;
	double plantFrameMs = 0; //!< median of the frames that planted a patch
	u32 patches = 0, plants = 0;
};

//! One walk; the processor time of each frame in `frames`, and whether it
//! finished a planting in `planted`.
Figures walk(EField kind, double seconds, bool holdTerrain, std::vector<double>& frames,
	std::vector<bool>& planted)
{
	IrrlichtDevice* device = testsupport::createQuietNullDevice();
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();
	device->getTimer()->stop();

	const f32 stretch = kind == WALK_THROUGH ? 1.f : 4.f;
	scene::ITerrainSceneNode* terrain = smgr->addTerrainSceneNode("textures/03heightmap3.bmp", nullptr, -1,
		core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1),
		video::SColor(255, 255, 255, 255), 5, scene::ETPS_17, 0, false);
	terrain->setScale(core::vector3df(100 * stretch, 4.4f, 100 * stretch));
	if (holdTerrain)
	{
		// The terrain works out its detail levels and indices once, at the
		// first frame, instead of whenever the camera has moved 10 units
		// (every third frame here, 0.1 to 0.2 ms each time): the frames then
		// measure the grass.
		terrain->setCameraMovementDelta(1e30f);
		terrain->setCameraRotationDelta(45.f); // its up test needs less than 90
	}
	video::IImage* heights = driver->createImageFromFile("textures/03heightmap3.bmp");
	video::IImage* colours = driver->createImageFromFile("textures/terrain-grasscol.bmp");
	video::IImage* density = driver->createImageFromFile("textures/terrain-grassmap2.png");
	scene::IWindGenerator* wind = scene::createWindGenerator(30.f, 3.f);
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode();
	camera->setFarValue(12000);

	// Along a diagonal of the field from near one corner, and back when the
	// far side is reached, so that the walker stays on the grass.
	const core::vector2df from(1500, 1500);
	const core::vector2df heading = core::vector2df(1, 0.7f).normalize();
	const double length = (kind == WALK_THROUGH ? 7000.0 : 30000.0);
	const auto eyeAt = [&](double ms) {
		const double walked = std::fmod(ms * WALK_SPEED, 2 * length);
		const double along = walked < length ? walked : 2 * length - walked;
		const core::vector2df at = from + heading * static_cast<f32>(along);
		return core::vector3df(at.X, terrain->getHeight(at.X, at.Y) + EYE_HEIGHT, at.Y);
	};

	Figures figures;
	const double before = heapInUse();
	const s32 side = kind == WALK_THROUGH ? 10 : 40;
	scene::CGrassFieldSceneNode* field = nullptr;
	if (kind == STREAMED)
	{
		field = new scene::CGrassFieldSceneNode(terrain, smgr, -1, core::rect<s32>(0, 0, side, side),
			heights, colours, density, wind);
		field->getMaterial(0).MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
		field->plantAround(eyeAt(0));
		field->drop();
	}
	else if (kind != BARE)
		for (s32 x = 0; x < side; ++x)
			for (s32 z = 0; z < side; ++z)
			{
				scene::CGrassPatchSceneNode* patch = new scene::CGrassPatchSceneNode(terrain, smgr, -1,
					core::vector3d<s32>(x, 0, z), heights, colours, density, wind);
				patch->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
				patch->drop();
			}
	for (video::IImage* image : {heights, colours, density})
		image->drop();

	// A few frames first, so that the patches near the start make their
	// buffers, as they do in the first second of a walk.
	frames.clear();
	planted.clear();
	double peak = 0;
	const u32 count = static_cast<u32>(seconds * 1000 / FRAME_MS);
	for (u32 f = 0; f < count; ++f)
	{
		const double ms = static_cast<double>(f) * FRAME_MS;
		const core::vector3df eye = eyeAt(ms);
		camera->setPosition(eye);
		camera->setTarget(eye + core::vector3df(heading.X, -0.1f, heading.Y));
		device->getTimer()->setTime(1000 + static_cast<u32>(ms));
		const u32 plantsBefore = field ? field->getPlantCount() : 0;
		const double start = threadMs();
		driver->beginScene(true, true, video::SColor(0, 0, 0, 0));
		smgr->drawAll();
		driver->endScene();
		frames.push_back(threadMs() - start);
		planted.push_back(field && field->getPlantCount() != plantsBefore);
		peak = std::max(peak, heapInUse() - before);
		if (f == 10)
			figures.builtMB = (heapInUse() - before) / 1e6;
	}
	figures.peakMB = peak / 1e6;
	figures.patches = field ? field->getPatchCount() : kind == BARE ? 0
									: static_cast<u32>(side * side);
	figures.plants = field ? field->getPlantCount() : figures.patches;
	device->drop();
	wind->drop();
	return figures;
}

//! The walk `runs` times over, each frame's time the least of its runs: the
//! walk does the same work at each frame every time, and the least time
//! keeps what the frame costs and drops most of what other programs on the
//! machine cost it. The heap is the first run's.
Figures run(EField kind, double seconds, bool holdTerrain, u32 runs)
{
	std::vector<double> least, frames;
	std::vector<bool> planted;
	Figures figures;
	for (u32 r = 0; r < runs; ++r)
	{
		const Figures once = walk(kind, seconds, holdTerrain, frames, planted);
		if (r == 0)
		{
			figures = once;
			least = frames;
		}
		for (size_t f = 0; f < frames.size(); ++f)
			least[f] = std::min(least[f], frames[f]);
	}
	if (const char* log = std::getenv("LUNADEL_FRAME_LOG"))
		if (FILE* out = std::fopen(
			    (std::string(log) + "-" + std::to_string(kind) + (holdTerrain ? "-held" : "")).c_str(), "w"))
		{
			for (size_t f = 0; f < least.size(); ++f)
				std::fprintf(out, "%.4f %d\n", least[f], planted[f] ? 1 : 0);
			std::fclose(out);
		}
	figures.ms = spreadOf(least);
	std::vector<double> plantFrames;
	for (size_t f = 10; f < least.size(); ++f)
		if (planted[f])
			plantFrames.push_back(least[f]);
	std::sort(plantFrames.begin(), plantFrames.end());
	if (!plantFrames.empty())
		figures.plantFrameMs = plantFrames[plantFrames.size() / 2];
	return figures;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-grass-stream-perf [--streamed] [--runs R] [SECONDS]\n"
		"  Walks at the walk-through's speed for SECONDS of scene time (default 60)\n"
		"  over grass built whole and streamed, with the null driver, and prints the\n"
		"  heap the grass holds and the processor time of the frames.\n"
		"  --streamed  only the streamed field (with the terrain as it is and held)\n"
		"  --runs R    walks each field R times (default 3); a frame's time is the\n"
		"              least of its R runs\n"
		"  --help      shows this text\n");
}

bool parseSeconds(const char* text, double& seconds)
{
	char* end = nullptr;
	seconds = std::strtod(text, &end);
	return end != text && *end == '\0' && seconds > 0.0 && seconds <= 3600.0;
}

} // namespace

int main(int argc, char** argv)
{
	double seconds = 60.0;
	u32 runs = 3;
	bool streamedOnly = false, haveSeconds = false;
	// Options first, wherever they stand, so that a wrong one is named.
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"))
		{
			printUsage(stdout);
			return 0;
		}
		if (!std::strcmp(arg, "--runs"))
			++i;
		else if (std::strcmp(arg, "--streamed") && arg[0] == '-'
			&& !std::isdigit(static_cast<unsigned char>(arg[1])))
		{
			std::fprintf(stderr, "lunadel-grass-stream-perf: unknown option %s\n", arg);
			printUsage(stderr);
			return 2;
		}
	}
	for (int i = 1; i < argc; ++i)
	{
		const char* arg = argv[i];
		if (!std::strcmp(arg, "--streamed"))
			streamedOnly = true;
		else if (!std::strcmp(arg, "--runs"))
		{
			char* end = nullptr;
			const long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
			if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || value < 1 || value > 100)
			{
				std::fprintf(stderr, "lunadel-grass-stream-perf: --runs needs a whole number from 1 to 100\n");
				printUsage(stderr);
				return 2;
			}
			runs = static_cast<u32>(value);
			++i;
		}
		else if (haveSeconds || !parseSeconds(arg, seconds))
		{
			std::fprintf(stderr, "lunadel-grass-stream-perf: SECONDS must be one positive number, at most 3600\n");
			printUsage(stderr);
			return 2;
		}
		else
			haveSeconds = true;
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-grass-stream-perf: media folder");
		return 1;
	}

	std::printf("null driver, %.0f s walk at %.0f units/s, %u ms frames; frames after the first ten,\n"
		    "each the least processor time of %u runs\n",
		seconds, WALK_SPEED * 1000, FRAME_MS, runs);
	std::printf("%-46s %7s %6s %8s %8s %9s %8s %8s %9s %8s\n", "", "patches", "plants", "built MB",
		"peak MB", "median ms", "most ms", "most/med", "> 2 x med", "plant ms");
	for (bool hold : {false, true})
		for (EField kind : {WALK_THROUGH, WHOLE, STREAMED, BARE})
		{
			if ((streamedOnly && kind != STREAMED) || (hold && kind == WHOLE))
				continue;
			const Figures f = run(kind, seconds, hold, runs);
			const std::string name = std::string(NAMES[kind]) + (hold ? ", terrain held" : "");
			const auto ratio = [](const Spread& s) { return s.median > 0 ? s.largest / s.median : 0.0; };
			std::printf("%-46s %7u %6u %8.1f %8.1f %9.3f %8.3f %8.2f %9u %8.3f\n", name.c_str(),
				f.patches, f.plants, f.builtMB, f.peakMB, f.ms.median, f.ms.largest, ratio(f.ms),
				f.ms.overTwice, f.plantFrameMs);
		}
	return 0;
}
