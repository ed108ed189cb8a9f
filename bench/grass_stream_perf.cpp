// Grass over a terrain sixteen times the walk-through's (its heightmap and
// maps stretched four times in X and Z), built whole and streamed around a
// walker, against the walk-through's own 10 x 10 field; figures printed:
// the heap the grass holds once built and at its peak during the walk, and
// the processor time of each null-driver frame (median and largest).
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
	STREAMED      //!< a field node over the large terrain
};

const char* const NAMES[] = {"walk-through field, 10 x 10 whole", "large terrain, 40 x 40 whole",
	"large terrain, 40 x 40 streamed"};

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

struct Figures
{
	double builtMB = 0, peakMB = 0;
	double medianMs = 0, largestMs = 0;
	double plantFrameMs = 0; //!< median of the frames that planted a patch
	u32 overTwice = 0;	 //!< frames over twice the median
	u32 patches = 0, plants = 0;
};

Figures run(EField kind, double seconds)
{
	IrrlichtDevice* device = testsupport::createQuietNullDevice();
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ISceneManager* smgr = device->getSceneManager();
	device->getTimer()->stop();

	const f32 stretch = kind == WALK_THROUGH ? 1.f : 4.f;
	scene::ITerrainSceneNode* terrain = smgr->addTerrainSceneNode("textures/03heightmap3.bmp", 0, -1,
		core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1),
		video::SColor(255, 255, 255, 255), 5, scene::ETPS_17, 0, false);
	terrain->setScale(core::vector3df(100 * stretch, 4.4f, 100 * stretch));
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
	scene::CGrassFieldSceneNode* field = 0;
	if (kind == STREAMED)
	{
		field = new scene::CGrassFieldSceneNode(terrain, smgr, -1, core::rect<s32>(0, 0, side, side),
			heights, colours, density, wind);
		field->getMaterial(0).MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
		field->plantAround(eyeAt(0));
		field->drop();
	}
	else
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
	std::vector<double> frames, plantFrames;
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
		if (field && field->getPlantCount() != plantsBefore && f >= 10)
			plantFrames.push_back(frames.back());
		peak = std::max(peak, heapInUse() - before);
		if (f == 10)
			figures.builtMB = (heapInUse() - before) / 1e6;
	}
	figures.peakMB = peak / 1e6;
	std::vector<double> sorted(frames.begin() + std::min<size_t>(10, frames.size()), frames.end());
	std::sort(sorted.begin(), sorted.end());
	if (!sorted.empty())
	{
		figures.medianMs = sorted[sorted.size() / 2];
		figures.largestMs = sorted.back();
		figures.overTwice = static_cast<u32>(
			sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), 2 * figures.medianMs));
	}
	if (std::getenv("LUNADEL_PERCENTILES") && !sorted.empty())
		std::printf("  p50 %.3f p75 %.3f p90 %.3f p99 %.3f ms\n", sorted[sorted.size() / 2],
			sorted[sorted.size() * 3 / 4], sorted[sorted.size() * 9 / 10], sorted[sorted.size() * 99 / 100]);
	std::sort(plantFrames.begin(), plantFrames.end());
	if (!plantFrames.empty())
		figures.plantFrameMs = plantFrames[plantFrames.size() / 2];
	figures.patches = field ? field->getLivePatchCount() + field->getPooledPatchCount()
				: static_cast<u32>(side * side);
	figures.plants = field ? field->getPlantCount() : figures.patches;
	device->drop();
	wind->drop();
	return figures;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: lunadel-grass-stream-perf [SECONDS]\n"
		"  Walks at the walk-through's speed for SECONDS of scene time (default 60)\n"
		"  over grass built whole and streamed, with the null driver, and prints the\n"
		"  heap the grass holds and the processor time of the frames.\n"
		"  --help  shows this text\n");
}

bool parseSeconds(const char* text, double& seconds)
{
	char* end = 0;
	seconds = std::strtod(text, &end);
	return end != text && *end == '\0' && seconds > 0.0 && seconds <= 3600.0;
}

} // namespace

int main(int argc, char** argv)
{
	double seconds = 60.0;
	if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
	{
		printUsage(stdout);
		return 0;
	}
	for (int i = 1; i < argc; ++i)
		if (argv[i][0] == '-' && !std::isdigit(static_cast<unsigned char>(argv[i][1])))
		{
			std::fprintf(stderr, "lunadel-grass-stream-perf: unknown option %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
	if (argc > 2 || (argc == 2 && !parseSeconds(argv[1], seconds)))
	{
		std::fprintf(stderr, "lunadel-grass-stream-perf: SECONDS must be one positive number, at most 3600\n");
		printUsage(stderr);
		return 2;
	}
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::perror("lunadel-grass-stream-perf: media folder");
		return 1;
	}

	std::printf("null driver, %.0f s walk at %.0f units/s, %u ms frames\n", seconds, WALK_SPEED * 1000, FRAME_MS);
	std::printf("%-36s %8s %8s %10s %10s %9s %9s %7s %9s %10s\n", "", "patches", "plants", "built MB",
		"peak MB", "median ms", "most ms", "most/med", "> 2 x med", "plant ms");
	for (EField kind : {WALK_THROUGH, WHOLE, STREAMED})
	{
		const Figures f = run(kind, seconds);
		std::printf("%-36s %8u %8u %10.1f %10.1f %9.3f %9.3f %7.2f %9u %10.3f\n", NAMES[kind], f.patches,
			f.plants, f.builtMB, f.peakMB, f.medianMs, f.largestMs,
			f.medianMs > 0 ? f.largestMs / f.medianMs : 0.0, f.overTwice, f.plantFrameMs);
	}
	return 0;
}
