#ifndef LUNADEL_TESTS_WALKTHROUGHGL_H
#define LUNADEL_TESTS_WALKTHROUGHGL_H

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <unistd.h>

#include <vector>

#include "Application.h"
#include "CTreeSceneNode.h"
#include "FrameCapture.h"

namespace testsupport
{

//! The walk-through's own scene in its OpenGL window, for tests that look at
//! what the program draws: the fixture enters the media folder, a test sets
//! `options` (music is off) and calls start() under ASSERT_NO_FATAL_FAILURE,
//! and the scene is shut down after the test. A fixture that starts it in
//! its own SetUp calls WalkThroughGLTest::SetUp first.
class WalkThroughGLTest : public ::testing::Test
{
protected:
	WalkThroughGLTest() { options.music = false; }

	void SetUp() override { ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0); }

	void TearDown() override
	{
		if (app.device)
			shutDown(app);
	}

	void start() { ASSERT_TRUE(startUp(app, options)) << "no OpenGL window: run under a display (Xvfb)"; }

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

	void lookFrom(const irr::core::vector3df& eye, const irr::core::vector3df& centre)
	{
		app.camera->setPosition(eye);
		app.camera->setTarget(centre);
		app.camera->updateAbsolutePosition();
	}

	//! The forest's trees in the order they were planted.
	std::vector<irr::scene::CTreeSceneNode*> plantedTrees() const
	{
		std::vector<irr::scene::CTreeSceneNode*> trees;
		for (irr::scene::ISceneNode* child : app.smgr->getRootSceneNode()->getChildren())
			if (irr::scene::CTreeSceneNode* tree = dynamic_cast<irr::scene::CTreeSceneNode*>(child))
				trees.push_back(tree);
		return trees;
	}

	irr::scene::ISceneNode* skyBox() const
	{
		for (irr::scene::ISceneNode* child : app.smgr->getRootSceneNode()->getChildren())
			if (child->getType() == irr::scene::ESNT_SKY_BOX)
				return child;
		return nullptr;
	}

	Application app;
	StartOptions options;
};

} // namespace testsupport

#endif
