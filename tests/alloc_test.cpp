// Heap allocations per frame once the scene has warmed up, null driver: the
// whole scene with grass and trees, and a planted forest of hundreds of
// trees walked through. Every operator new of the process is counted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Application.h"
#include "CForestPlanter.h"
#include "CGrassFieldSceneNode.h"
#include "CTreeGenerator.h"
#include "CWindGenerator.h"
#include "Controls.h"
#include "CountingAllocator.h"
#include "NullDevice.h"
#include "TreeDesignText.h"

namespace
{

const irr::u32 FRAME_MS = 16;
const int WARM_UP_FRAMES = 30;
const int MEASURED_FRAMES = 300; // about five seconds of scene time

struct FrameAllocations
{
	long scene = 0; //!< inside the scene manager's drawing
	long gui = 0;	//!< inside the GUI's drawing
};

//! Builds the program's scene and counts allocations per frame after warm-up,
//! with the scene clock advanced by hand so that the wind keeps refreshing.
//! With `living`, the trees move in the wind and the grass gives way to the
//! camera, which walks a small circle so that the blades keep bending.
FrameAllocations countPerFrame(bool vegetation, bool living = false)
{
	Application app;
	StartOptions options;
	options.grass = vegetation;
	options.trees = vegetation;
	options.driverType = irr::video::EDT_NULL;
	options.music = false;
	EXPECT_TRUE(startUp(app, options));
	irr::ITimer* timer = app.device->getTimer();
	timer->stop();
	irr::u32 timeMs = timer->getTime();
	app.controls->setTreesInWind(living);
	app.controls->setGrassGivesWay(living);
	const irr::core::vector3df start = app.camera->getPosition();

	FrameAllocations total;
	for (int i = 0; i < WARM_UP_FRAMES + MEASURED_FRAMES; ++i)
	{
		timeMs += FRAME_MS;
		timer->setTime(timeMs);
		if (living)
		{
			const irr::f32 a = i * 0.05f;
			app.camera->setPosition(start + irr::core::vector3df(80 * std::cos(a), 0, 80 * std::sin(a)));
			app.camera->updateAbsolutePosition();
			app.controls->update();
		}
		const long beforeScene = testsupport::heapAllocations();
		app.driver->beginScene(true, true, irr::video::SColor(0, 200, 200, 200));
		app.smgr->drawAll();
		const long beforeGui = testsupport::heapAllocations();
		app.guienv->drawAll();
		app.driver->endScene();
		if (i >= WARM_UP_FRAMES)
		{
			total.scene += beforeGui - beforeScene;
			total.gui += testsupport::heapAllocations() - beforeGui;
		}
	}
	shutDown(app);
	return total;
}

TEST(FrameAllocations, GrassAndTreesAllocateNothingPerFrame)
{
	ASSERT_EQ(0, chdir(LUNADEL_MEDIA_DIR));
	const FrameAllocations whole = countPerFrame(true);
	const FrameAllocations bare = countPerFrame(false);

	// The engine itself allocates a little every frame: its scene manager
	// sorts the lights into a fresh array and its GUI font builds its sprite
	// batches anew. Our nodes must add nothing to that.
	EXPECT_EQ(bare.scene, whole.scene);
	EXPECT_EQ(bare.gui, whole.gui);
	EXPECT_LE(bare.scene, MEASURED_FRAMES) << "the bare scene allocates more than the engine's light sort";
	RecordProperty("engine_scene_allocations_per_frame", int(bare.scene / MEASURED_FRAMES));
	RecordProperty("engine_gui_allocations_per_frame", int(bare.gui / MEASURED_FRAMES));
	std::printf("allocations per frame: scene %.2f (bare %.2f), gui %.2f (bare %.2f)\n",
		double(whole.scene) / MEASURED_FRAMES, double(bare.scene) / MEASURED_FRAMES,
		double(whole.gui) / MEASURED_FRAMES, double(bare.gui) / MEASURED_FRAMES);
}

TEST(FrameAllocations, LivingVegetationAllocatesNothingPerFrame)
{
	ASSERT_EQ(0, chdir(LUNADEL_MEDIA_DIR));
	const FrameAllocations living = countPerFrame(true, true);
	const FrameAllocations bare = countPerFrame(false, true);
	EXPECT_EQ(bare.scene, living.scene);
	EXPECT_EQ(bare.gui, living.gui);
	std::printf("allocations per frame with trees in the wind and grass giving way: scene %.2f (bare %.2f)\n",
		double(living.scene) / MEASURED_FRAMES, double(bare.scene) / MEASURED_FRAMES);
}

} // namespace

namespace
{

//! Allocations while the camera walks twice along a line through a forest
//! of `trees` trees on a 600 grid, counted on the second walk only; with
//! `cellSize`, the trees stand in the planter's cells.
long forestWalkAllocations(irr::u32 trees, irr::f32 cellSize = 0)
{
	using namespace irr;
	IrrlichtDevice* device = testsupport::createQuietNullDevice();
	scene::ISceneManager* smgr = device->getSceneManager();
	video::IVideoDriver* driver = device->getVideoDriver();
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode();
	camera->setFarValue(100000);

	scene::CForestPlanter planter;
	const char* const designs[] = {"Oak", "Aspen", "Pine", "Willow"};
	std::vector<scene::CTreeGenerator*> generators;
	for (const char* name : designs)
	{
		scene::CTreeGenerator* generator = new scene::CTreeGenerator(smgr);
		const std::string file = std::string(LUNADEL_MEDIA_DIR) + "/trees/" + name + ".xml";
		io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(), file.c_str());
		generator->loadFromXML(xml);
		if (xml)
			xml->drop();
		planter.addDesign(generator, driver->addTexture(core::dimension2du(4, 4), name));
		generators.push_back(generator);
	}
	for (u32 i = 0; i < trees; ++i)
		planter.addTree(i % 4, (s32)i, core::vector3df((i % 16) * 600.0f, 0, (i / 16) * 600.0f));
	planter.setCellSize(cellSize);
	planter.createNodes(nullptr, smgr);
	planter.clear();

	long counted = 0;
	for (int walk = 0; walk < 2; ++walk)
		for (int step = 0; step < 200; ++step)
		{
			// Through the forest and out: near, mid and far bands all change.
			const f32 z = -3000.0f + step * 60.0f;
			camera->setPosition(core::vector3df(4500, 200, z));
			camera->setTarget(core::vector3df(4500 + 2000 * sinf(step * 0.05f), 150, z + 2000));
			const long before = testsupport::heapAllocations();
			driver->beginScene(true, true, 0);
			smgr->drawAll();
			driver->endScene();
			if (walk == 1)
				counted += testsupport::heapAllocations() - before;
		}

	for (scene::CTreeGenerator* generator : generators)
		generator->drop();
	device->drop();
	return counted;
}

} // namespace

TEST(FrameAllocations, PlantedForestAllocatesNothingPerFrame)
{
	// The engine's own share, with the same camera walk over no trees.
	const long bare = forestWalkAllocations(0);
	const long forest = forestWalkAllocations(256);
	EXPECT_EQ(forest, bare);
	std::printf("allocations over 200 frames: forest %ld, bare %ld\n", forest, bare);
}

TEST(FrameAllocations, ForestInCellsAllocatesNothingPerFrame)
{
	// Cells come into view and go, and give their trees' leaf quads back.
	const long bare = forestWalkAllocations(0, 1800);
	const long forest = forestWalkAllocations(256, 1800);
	EXPECT_EQ(forest, bare);
	std::printf("allocations over 200 frames, trees in cells: forest %ld, bare %ld\n", forest, bare);
}

namespace
{

struct StreamedWalk
{
	long allocations = 0; //!< over the measured frames
	irr::u32 plants = 0;  //!< patches that joined the scene in them
	irr::u32 patchesAtStart = 0, patchesAtEnd = 0;
};

//! A walk of 1,200 frames of 16 ms at the walker's speed over the
//! walk-through's terrain stretched four times each way, with a streamed
//! field of 40 x 40 cells on it or without grass; counted after the first
//! 30 frames.
StreamedWalk streamedGrassWalk(bool grass)
{
	using namespace irr;
	IrrlichtDevice* device = testsupport::createQuietNullDevice();
	scene::ISceneManager* smgr = device->getSceneManager();
	video::IVideoDriver* driver = device->getVideoDriver();
	device->getTimer()->stop();
	scene::ITerrainSceneNode* terrain = smgr->addTerrainSceneNode("textures/03heightmap3.bmp");
	terrain->setScale(core::vector3df(400, 4.4f, 400));
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode();
	camera->setFarValue(12000);
	scene::IWindGenerator* wind = scene::createWindGenerator(30.f, 3.f);
	const auto eyeAt = [&](u32 ms) {
		const core::vector2df at = core::vector2df(1500, 1500) + core::vector2df(0.82f, 0.57f) * (0.3f * ms);
		return core::vector3df(at.X, terrain->getHeight(at.X, at.Y) + 55, at.Y);
	};
	scene::CGrassFieldSceneNode* field = nullptr;
	if (grass)
	{
		video::IImage* heights = driver->createImageFromFile("textures/03heightmap3.bmp");
		video::IImage* colours = driver->createImageFromFile("textures/terrain-grasscol.bmp");
		video::IImage* density = driver->createImageFromFile("textures/terrain-grassmap2.png");
		field = new scene::CGrassFieldSceneNode(terrain, smgr, -1, core::rect<s32>(0, 0, 40, 40), heights,
			colours, density, wind);
		field->plantAround(eyeAt(0));
		field->drop();
		for (video::IImage* image : {heights, colours, density})
			image->drop();
	}

	StreamedWalk walk;
	walk.patchesAtStart = field ? field->getPatchCount() : 0;
	for (u32 f = 0; f < 1230; ++f)
	{
		const core::vector3df eye = eyeAt(16 * f);
		camera->setPosition(eye);
		camera->setTarget(eye + core::vector3df(0.82f, -0.1f, 0.57f));
		device->getTimer()->setTime(1000 + 16 * f);
		const u32 plants = field ? field->getPlantCount() : 0;
		const long before = testsupport::heapAllocations();
		driver->beginScene(true, true, 0);
		smgr->drawAll();
		driver->endScene();
		if (f >= 30)
		{
			walk.allocations += testsupport::heapAllocations() - before;
			walk.plants += field ? field->getPlantCount() - plants : 0;
		}
	}
	walk.patchesAtEnd = field ? field->getPatchCount() : 0;
	device->drop();
	wind->drop();
	return walk;
}

} // namespace

TEST(FrameAllocations, StreamedGrassAllocatesOnlyItsPlacesInTheScene)
{
	ASSERT_EQ(0, chdir(LUNADEL_MEDIA_DIR));
	// Patches come from the pool made at the start, with room for any cell:
	// the one allocation left is the engine's, a place in the field's list
	// of children for each patch that joins the scene.
	const StreamedWalk bare = streamedGrassWalk(false);
	const StreamedWalk streamed = streamedGrassWalk(true);
	EXPECT_GT(streamed.plants, 20u) << "the walk plants cells from the pool";
	EXPECT_EQ(streamed.patchesAtEnd, streamed.patchesAtStart) << "and makes no patch";
	EXPECT_EQ(streamed.allocations - bare.allocations, long(streamed.plants));
	std::printf("allocations over 1,200 frames: streamed grass %ld for %u plantings, bare %ld\n",
		streamed.allocations, streamed.plants, bare.allocations);
}
