// Heap allocations per frame once the scene has warmed up, whole scene with
// grass and trees, null driver. Every operator new of the process is counted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "Application.h"
#include "Controls.h"
#include "CountingAllocator.h"

namespace
{

const irr::u32 FRAME_MS = 16;
const int WARM_UP_FRAMES = 30;
const int MEASURED_FRAMES = 300;	// about five seconds of scene time

struct FrameAllocations
{
	long scene = 0;	//!< inside the scene manager's drawing
	long gui = 0;	//!< inside the GUI's drawing
};

//! Builds the program's scene and counts allocations per frame after warm-up,
//! with the scene clock advanced by hand so that the wind keeps refreshing.
//! With `living`, the trees move in the wind and the grass gives way to the
//! camera, which walks a small circle so that the blades keep bending.
FrameAllocations countPerFrame(bool vegetation, bool living = false)
{
	addGrass = vegetation;
	addTrees = vegetation;
	Application app;
	StartOptions options;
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
	addGrass = true;
	addTrees = true;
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
