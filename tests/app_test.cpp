// The application's scene and frame loop, built exactly as the program builds
// it, with the null driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application.h"
#include "CGrassPatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "Controls.h"
#include "Forest.h"
#include "WalkThrough.h"

using namespace irr;

namespace
{

class AppTest : public testsupport::WalkThroughTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::SetUp());
		options.driverType = video::EDT_NULL;
		ASSERT_NO_FATAL_FAILURE(start());
		ASSERT_NE(nullptr, app.camera);
		ASSERT_NE(nullptr, app.building);
		// Drawing a frame would do this; these tests draw none.
		app.building->updateAbsolutePosition();
	}

	core::vector3df buildingPos() const
	{
		return app.terrainCenter + core::vector3df(0, -220, 1500);
	}

	void placeCamera(const core::vector3df& pos, const core::vector3df& target)
	{
		app.camera->setPosition(pos);
		app.camera->setTarget(target);
		app.camera->updateAbsolutePosition();
	}
};

TEST_F(AppTest, SceneStandsWhereTheProgramPutsIt)
{
	ASSERT_NE(nullptr, app.terrain);
	ASSERT_NE(nullptr, app.building);
	EXPECT_EQ(app.terrain->getTerrainCenter(), app.terrainCenter);
	EXPECT_EQ(buildingPos(), app.building->getAbsolutePosition());
	EXPECT_EQ(core::vector3df(100, 100, 100), app.building->getScale());
	EXPECT_EQ(app.terrainCenter + core::vector3df(900, 45, 1800), app.camera->getPosition());
	EXPECT_EQ(app.terrainCenter + core::vector3df(0, 100, 1500), app.camera->getTarget());
	EXPECT_FLOAT_EQ(25000.0f, app.camera->getFarValue());
	EXPECT_EQ(app.camera, app.smgr->getActiveCamera());

	// The light rides with the camera.
	scene::ISceneNode* light = app.smgr->getSceneNodeFromId(1, app.camera);
	ASSERT_NE(nullptr, light);
	EXPECT_EQ(app.camera, light->getParent());
	EXPECT_EQ(scene::ESNT_LIGHT, light->getType());
}

// The rectangle's edges belong to the outside; the height never matters.
TEST_F(AppTest, CameraIsPutBackAtTheRectanglesEdges)
{
	struct Case
	{
		const char* what;
		core::vector3df offset;
		bool putBack;
	} cases[] = {
		{"east edge", core::vector3df(3000, 0, 0), true},
		{"just inside the east edge", core::vector3df(2999, 0, 0), false},
		{"north edge", core::vector3df(0, 0, 1800), true},
		{"just inside the north edge", core::vector3df(0, 0, 1799), false},
		{"west edge", core::vector3df(-5000, 0, 0), true},
		{"just inside the west edge", core::vector3df(-4999, 0, 0), false},
		{"south edge", core::vector3df(0, 0, -7000), true},
		{"just inside the south edge", core::vector3df(0, 0, -6999), false},
		{"high above the building", core::vector3df(0, 50000, 0), false},
		{"far below the building", core::vector3df(0, -50000, 0), false},
		{"high above and beyond the east edge", core::vector3df(3500, 50000, 0), true},
	};

	const core::vector3df startPos = app.terrainCenter + core::vector3df(900, 45, 1800);
	const core::vector3df startTarget = app.terrainCenter + core::vector3df(0, 100, 1500);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		const core::vector3df pos = buildingPos() + c.offset;
		const core::vector3df target = pos + core::vector3df(0, -10, 100);
		placeCamera(pos, target);
		app.resetSign->setVisible(false);
		EXPECT_EQ(c.putBack, confineCamera(app));
		EXPECT_EQ(c.putBack, app.resetSign->isVisible()) << "the sign says why, only then";
		if (c.putBack)
		{
			EXPECT_EQ(startPos, app.camera->getAbsolutePosition());
			EXPECT_EQ(startTarget, app.camera->getTarget());
		}
		else
		{
			EXPECT_EQ(pos, app.camera->getAbsolutePosition());
			EXPECT_EQ(target, app.camera->getTarget());
		}
	}
}

// Put back at the start, the walker reads why for a moment: fully there at
// first, fading, gone within two seconds, and there again at the next time.
TEST_F(AppTest, ResetSignShowsForAMomentAfterEachPutBack)
{
	ITimer* timer = app.device->getTimer();
	timer->stop();
	timer->setTime(50000);
	ASSERT_NE(nullptr, app.resetSign);
	EXPECT_FALSE(app.resetSign->isVisible()) << "no sign before anything happened";
	EXPECT_NE(std::wstring::npos, std::wstring(app.resetSign->getText()).find(L"back at the start"));

	const core::vector3df outside = buildingPos() + core::vector3df(3200, 0, 0);
	for (u32 start : {50000u, 53000u})
	{
		timer->setTime(start);
		placeCamera(outside, outside + core::vector3df(100, 0, 0));
		ASSERT_TRUE(confineCamera(app));
		updateResetSign(app);
		ASSERT_TRUE(app.resetSign->isVisible());
		EXPECT_EQ(255u, app.resetSign->getOverrideColor().getAlpha());

		timer->setTime(start + 1500);
		updateResetSign(app);
		ASSERT_TRUE(app.resetSign->isVisible());
		const u32 fading = app.resetSign->getOverrideColor().getAlpha();
		EXPECT_GT(fading, 0u);
		EXPECT_LT(fading, 255u);

		// Frames inside the area neither show it again nor keep it.
		EXPECT_FALSE(confineCamera(app));
		timer->setTime(start + 2000);
		updateResetSign(app);
		EXPECT_FALSE(app.resetSign->isVisible()) << "still there after two seconds";
	}
}

} // namespace

namespace
{

class StartSwitches : public testsupport::WalkThroughTest
{
protected:
	//! The trees' pictures from every side the driver holds.
	u32 directionPicturesHeld() const
	{
		u32 held = 0;
		for (u32 i = 0; i < app.driver->getTextureCount(); ++i)
			held += std::string(app.driver->getTextureByIndex(i)->getName().getPath().c_str()).find("Billboards8.png")
				!= std::string::npos;
		return held;
	}
};

// The option keys' switches given at the start reach the scene as the keys
// set them, each its own and nothing more; all off is the program's start.
TEST_F(StartSwitches, EachReachesTheSceneAsItsKeyWouldSetIt)
{
	options.driverType = video::EDT_NULL;
	const struct
	{
		const char* name;
		bool wind, givesWay, smooth;
	} cases[] = {
		{"none", false, false, false},
		{"trees in wind", true, false, false},
		{"grass gives way", false, true, false},
		{"smooth switches", false, false, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.treesInWind = c.wind;
		options.grassGivesWay = c.givesWay;
		options.smoothSwitches = c.smooth;
		ASSERT_NO_FATAL_FAILURE(start());
		EXPECT_EQ(c.wind, app.controls->treesInWind());
		EXPECT_EQ(c.givesWay, app.controls->grassGivesWay());
		EXPECT_EQ(c.smooth, app.controls->smoothSwitches());
		// The pictures from every side are read only for smooth switches.
		EXPECT_EQ(c.smooth ? u32(NUM_TREE_DESIGNS) : 0u, directionPicturesHeld());

		const std::vector<scene::CTreeSceneNode*> trees = plantedTrees();
		ASSERT_FALSE(trees.empty());
		for (scene::CTreeSceneNode* tree : trees)
		{
			EXPECT_EQ(c.wind, tree->getWind() != nullptr);
			EXPECT_EQ(c.smooth, tree->getSmoothSwitches());
			EXPECT_EQ(c.smooth ? TREE_PICTURE_DIRECTIONS : 0u, tree->getDirectionCount());
		}
		int patches = 0;
		for (scene::ISceneNode* child : app.terrain->getChildren())
			if (const auto* patch = dynamic_cast<const scene::CGrassPatchSceneNode*>(child))
			{
				++patches;
				EXPECT_EQ(c.givesWay, patch->getWalkers() != nullptr);
			}
		EXPECT_GT(patches, 0);
		shutDown(app);
		app = Application();
	}
}

// Turned on later, as by F4, each tree gets its own design's pictures from
// every side, read once: turned off and on again, nothing more is read and
// the trees keep the pictures they had.
TEST_F(StartSwitches, PicturesFromEverySideAreReadOnFirstUse)
{
	options.driverType = video::EDT_NULL;
	ASSERT_NO_FATAL_FAILURE(start());
	const std::vector<scene::CTreeSceneNode*> trees = plantedTrees();
	ASSERT_EQ(trees.size(), 12u);
	EXPECT_EQ(0u, directionPicturesHeld());
	const u32 texturesBefore = app.driver->getTextureCount();

	app.controls->setSmoothSwitches(true);
	EXPECT_EQ(u32(NUM_TREE_DESIGNS), directionPicturesHeld());
	EXPECT_EQ(texturesBefore + NUM_TREE_DESIGNS, app.driver->getTextureCount());
	std::vector<video::ITexture*> pictures;
	for (scene::CTreeSceneNode* tree : trees)
	{
		EXPECT_EQ(TREE_PICTURE_DIRECTIONS, tree->getDirectionCount());
		EXPECT_EQ(TREE_PICTURE_ROWS, tree->getElevationCount());
		pictures.push_back(tree->getDirectionPictures());
	}
	// The designs take turns along the planting order: trees four apart
	// share their pictures, neighbours do not.
	for (size_t t = 0; t < trees.size(); ++t)
	{
		SCOPED_TRACE(t);
		EXPECT_EQ(pictures[t], pictures[t % NUM_TREE_DESIGNS]);
		if (t + 1 < trees.size())
		{
			EXPECT_NE(pictures[t], pictures[t + 1]);
		}
	}

	app.controls->setSmoothSwitches(false);
	app.controls->setSmoothSwitches(true);
	EXPECT_EQ(texturesBefore + NUM_TREE_DESIGNS, app.driver->getTextureCount());
	for (size_t t = 0; t < trees.size(); ++t)
		EXPECT_EQ(pictures[t], trees[t]->getDirectionPictures());
}

} // namespace
