// One grass patch rebuild with 2000 blades in view, against writing the same
// number of vertex bytes with memcpy; and the creation of the 100 patches of
// the field on a 129 x 129 heightmap.

#include <benchmark/benchmark.h>

#include "BenchmarkMain.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CGrassPatchSceneNode.h"
#include "CWindGenerator.h"
#include "NullDevice.h"

using namespace irr;

namespace
{

const u32 BLADES_IN_VIEW = 2000;

//! A null device, a flat 129 x 129 terrain scaled like the program's, and
//! maps that grow every candidate, 40 units tall.
struct GrassScene
{
	GrassScene()
	{
		device = testsupport::createQuietNullDevice();
		driver = device->getVideoDriver();
		smgr = device->getSceneManager();
		device->getTimer()->stop();

		height = makeImage(video::SColor(255, 0, 0, 0));
		colour = makeImage(video::SColor(255, 40, 160, 60));
		grassMap = makeImage(video::SColor(255, 0, 0, 80));
		const std::string file = "/tmp/grass-bench-" + std::to_string(getpid()) + ".bmp";
		driver->writeImageToFile(height, file.c_str());
		terrain = smgr->addTerrainSceneNode(file.c_str(), nullptr, -1, core::vector3df(0, 0, 0),
			core::vector3df(0, 0, 0), core::vector3df(1, 1, 1), video::SColor(255, 255, 255, 255),
			5, scene::ETPS_17, 0);
		std::remove(file.c_str());
		terrain->setScale(core::vector3df(100, 4.4f, 100));
		wind = scene::createWindGenerator(30.f, 3.f);
	}

	~GrassScene()
	{
		wind->drop();
		for (video::IImage* image : {height, colour, grassMap})
			image->drop();
		device->drop();
	}

	video::IImage* makeImage(video::SColor c)
	{
		video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(129, 129));
		image->fill(c);
		return image;
	}

	scene::CGrassPatchSceneNode* addPatch(s32 x, s32 z)
	{
		scene::CGrassPatchSceneNode* patch = new scene::CGrassPatchSceneNode(terrain, smgr, -1,
			core::vector3d<s32>(x, 0, z), height, colour, grassMap, wind);
		patch->setMaterialType(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
		patch->drop();
		return patch;
	}

	IrrlichtDevice* device;
	video::IVideoDriver* driver;
	scene::ISceneManager* smgr;
	scene::ITerrainSceneNode* terrain;
	video::IImage* height;
	video::IImage* colour;
	video::IImage* grassMap;
	scene::IWindGenerator* wind;
};

} // namespace

// The rebuild alone: wind sampling happens in the animation step, outside
// the timed part; the camera looks down from above the centre, so that all
// of the budget is in view and every blade passes.
static void BM_patchRebuild(benchmark::State& state)
{
	GrassScene scene;
	scene::CGrassPatchSceneNode* patch = scene.addPatch(4, 4);
	patch->setDrawDistance(3000);
	scene::ICameraSceneNode* camera = scene.smgr->addCameraSceneNode(nullptr,
		core::vector3df(4096, 600, 4096), core::vector3df(4096, 0, 4096.1f));
	camera->setFarValue(25000);
	camera->setUpVector(core::vector3df(0, 0, 1));
	camera->OnAnimate(0);
	camera->render();

	u32 timeMs = 1000;
	for (auto _ : state)
	{
		state.PauseTiming();
		timeMs += 31;
		patch->OnAnimate(timeMs);
		state.ResumeTiming();
		patch->render();
	}
	if (patch->getDrawCount() != BLADES_IN_VIEW)
		state.SkipWithError("not every blade of the budget was drawn");
	state.counters["blades"] = patch->getDrawCount();
	state.counters["ns_per_blade"] = benchmark::Counter(
		static_cast<double>(state.iterations()) * BLADES_IN_VIEW,
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_patchRebuild)->Unit(benchmark::kMicrosecond);

static void BM_memcpyVertices(benchmark::State& state)
{
	const size_t bytes = BLADES_IN_VIEW * 4 * sizeof(video::S3DVertex);
	std::vector<char> from(bytes, 1), to(bytes, 0);
	for (auto _ : state)
	{
		std::memcpy(to.data(), from.data(), bytes);
		benchmark::ClobberMemory();
		from[state.iterations() % bytes] ^= 1;
	}
	state.counters["bytes"] = static_cast<double>(bytes);
	state.counters["ns_per_blade"] = benchmark::Counter(
		static_cast<double>(state.iterations()) * BLADES_IN_VIEW,
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_memcpyVertices)->Unit(benchmark::kMicrosecond);

static void BM_createField(benchmark::State& state)
{
	GrassScene scene;
	for (auto _ : state)
	{
		for (s32 x = 0; x < 10; ++x)
			for (s32 z = 0; z < 10; ++z)
				scene.addPatch(x, z);
		state.PauseTiming();
		scene.terrain->removeAll();
		state.ResumeTiming();
	}
}
BENCHMARK(BM_createField)->Unit(benchmark::kMillisecond)->Iterations(10);

LUNADEL_BENCHMARK_MAIN()
