#ifndef LUNADEL_TESTS_WALKTHROUGHGL_H
#define LUNADEL_TESTS_WALKTHROUGHGL_H

#include <irrlicht.h>

#include <vector>

#include "FrameCapture.h"
#include "Forest.h"
#include "WalkThrough.h"

namespace testsupport
{

//! The walk-through's window: the size of every frame capture() reads.
constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;

//! The forest's designs by their index, for traces and file names.
constexpr const char* DESIGN_NAMES[NUM_TREE_DESIGNS] = {"oak", "aspen", "pine", "willow"};

//! The walk-through's scene in its OpenGL window (see WalkThroughTest), and
//! its frames read back as the program draws them.
class WalkThroughGLTest : public WalkThroughTest
{
protected:
	//! `warm` frames drawn and shown, then one more drawn as the program
	//! draws it and read back before it is shown.
	Frame capture(int warm = 2)
	{
		for (int i = 0; i < warm; ++i)
		{
			app.device->run();
			drawFrame(app);
		}
		app.device->run();
		drawScene(app);
		const irr::core::dimension2du size = app.driver->getScreenSize();
		Frame frame = readBackBuffer(int(size.Width), int(size.Height));
		app.driver->endScene();
		return frame;
	}

	//! capture() in front of the sky and in front of the plain grey that
	//! shows without it: together they tell how much of each pixel a
	//! drawing covers (see halfCoveredPixels).
	void captureOnSkyAndGrey(Frame& onSky, Frame& onGrey)
	{
		irr::scene::ISceneNode* sky = skyBox();
		ASSERT_NE(sky, nullptr);
		onSky = capture();
		sky->setVisible(false);
		onGrey = capture();
		sky->setVisible(true);
	}
};

//! The walk-through's twelve trees on their hills with nothing in front of
//! them: no grass, no building, and a camera that only the test moves. The
//! scene the tests of the switches between a tree's levels walk through.
class TreesInViewGLTest : public WalkThroughGLTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::SetUp());
		options.grass = false;
		ASSERT_NO_FATAL_FAILURE(start());
		trees = plantedTrees();
		ASSERT_EQ(trees.size(), 12u);
		ASSERT_NE(skyBox(), nullptr);
		app.camera->removeAnimators();
		// It would stand in front of a tree from some directions.
		app.building->setVisible(false);
	}

	std::vector<irr::scene::CTreeSceneNode*> trees;
};

} // namespace testsupport

#endif
