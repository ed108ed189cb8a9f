#ifndef LUNADEL_TESTS_WALKTHROUGH_H
#define LUNADEL_TESTS_WALKTHROUGH_H

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Application.h"
#include "CTreeSceneNode.h"

namespace testsupport
{

//! The walker's eye above the ground, where the tests stand it.
constexpr irr::f32 EYE_HEIGHT = 55.0f;

//! The walk-through's own scene, built as the program builds it: the fixture
//! enters the media folder, a test sets `options` (music is off; the null
//! driver for tests without a display) and calls start() under
//! ASSERT_NO_FATAL_FAILURE, and the scene is shut down after the test. A
//! fixture that starts it in its own SetUp calls WalkThroughTest::SetUp
//! first.
class WalkThroughTest : public ::testing::Test
{
protected:
	WalkThroughTest() { options.music = false; }

	void SetUp() override { ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0); }

	void TearDown() override
	{
		if (app.device)
			shutDown(app);
	}

	void start()
	{
		ASSERT_TRUE(startUp(app, options)) << (options.driverType == irr::video::EDT_OPENGL
				? "no OpenGL window: run under a display (Xvfb)"
				: "no device");
	}

	void lookFrom(const irr::core::vector3df& eye, const irr::core::vector3df& centre)
	{
		app.camera->setPosition(eye);
		app.camera->setTarget(centre);
		app.camera->updateAbsolutePosition();
	}

	//! Where the walker's eye is at `distance` from `centre` on the side
	//! `away` points to (level, of length 1): on the ground there, and
	//! `eyeHeight` above it.
	irr::core::vector3df eyeOnGround(const irr::core::vector3df& centre, const irr::core::vector3df& away,
		irr::f32 distance, irr::f32 eyeHeight) const
	{
		irr::core::vector3df eye = centre;
		for (int i = 0; i < 4; ++i)
		{
			const irr::f32 rise = centre.Y - eye.Y;
			const irr::f32 ahead = std::sqrt(std::max(distance * distance - rise * rise, 1.0f));
			eye = centre + away * ahead;
			eye.Y = app.terrain->getHeight(eye.X, eye.Z) + eyeHeight;
		}
		return eye;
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

	//! Shows `tree` alone of `trees`, its place brought up to date.
	static void showAlone(irr::scene::CTreeSceneNode* tree, const std::vector<irr::scene::CTreeSceneNode*>& trees)
	{
		tree->updateAbsolutePosition();
		for (irr::scene::CTreeSceneNode* other : trees)
			other->setVisible(other == tree);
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
