// The forest in the real scene, drawn by OpenGL under Xvfb: what the walker
// sees from the start, and far trees shown as impostors that look like the
// trees they stand for. Pictures are left in the build folder to look at.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Application.h"
#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "FrameCapture.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::Frame;

namespace
{

const int WIDTH = 640;
const int HEIGHT = 480;
const char* const DESIGN_NAMES[NUM_TREE_DESIGNS] = {"oak", "aspen", "pine", "willow"};

std::vector<CTreeSceneNode*> plantedTrees(scene::ISceneManager* smgr)
{
	std::vector<CTreeSceneNode*> trees;
	for (scene::ISceneNode* child : smgr->getRootSceneNode()->getChildren())
		if (CTreeSceneNode* t = dynamic_cast<CTreeSceneNode*>(child))
			trees.push_back(t);
	return trees;
}

//! Pixels where two frames differ clearly.
const int CLEAR_DIFFERENCE = 24;

class ForestGLTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
		addTrees = true;
	}

	void TearDown() override
	{
		if (app.device)
			shutDown(app);
		addGrass = true;
	}

	void start(bool grass)
	{
		addGrass = grass;
		StartOptions options;
		options.music = false;
		ASSERT_TRUE(startUp(app, options)) << "no OpenGL window: run under a display (Xvfb)";
		trees = plantedTrees(app.smgr);
		ASSERT_EQ(trees.size(), 12u);
	}

	Frame capture(int frames = 3)
	{
		for (int i = 1; i < frames; ++i)
		{
			app.device->run();
			drawFrame(app);
		}
		app.device->run();
		drawScene(app);
		Frame frame = testsupport::readBackBuffer(WIDTH, HEIGHT);
		app.driver->endScene();
		return frame;
	}

	Application app;
	std::vector<CTreeSceneNode*> trees;
};

} // namespace

TEST_F(ForestGLTest, FromTheStartTreesWithLeavesStandOnTheGround)
{
	start(true);
	const Frame frame = capture(5);
	testsupport::writeFrame(app.driver, frame, LUNADEL_BINARY_DIR "/forest-start.png");

	int leafyTreesInView = 0;
	for (u32 t = 0; t < trees.size(); ++t)
	{
		CTreeSceneNode* tree = trees[t];
		const core::vector3df base = tree->getAbsolutePosition();
		const f32 ground = app.terrain->getHeight(base.X, base.Z);
		const f32 treeHeight = tree->getBoundingBox().getExtent().Y;
		std::printf("tree %2u id %5d at (%7.0f, %5.0f, %7.0f): ground %6.0f, height %5.0f, band %d\n",
			t + 1, tree->getID(), base.X, base.Y, base.Z, ground, treeHeight, (int)tree->getLastBand());

		// Not floating above the ground, not sunk to its crown.
		EXPECT_LE(base.Y, ground + 5.0f) << "tree " << t + 1 << " floats";
		EXPECT_LT(ground - base.Y, 0.35f * treeHeight) << "tree " << t + 1 << " is buried";

		const bool drawnWithLeaves = (tree->getLastBand() == CTreeSceneNode::ETB_NEAR
			|| tree->getLastBand() == CTreeSceneNode::ETB_MID) && tree->getLeafNode()->isVisible();
		leafyTreesInView += drawnWithLeaves;
	}
	EXPECT_GE(leafyTreesInView, 1);
}

TEST_F(ForestGLTest, FarTreesAreImpostorsThatLookLikeTheTrees)
{
	// No grass: it sways between frames, and only the tree may change here.
	start(false);
	app.camera->removeAnimators();

	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		SCOPED_TRACE(DESIGN_NAMES[d]);
		// Trees 1 to 4 are one of each design; tree 4 is an oak.
		CTreeSceneNode* tree = trees[(d + 3) % 4];
		tree->updateAbsolutePosition();
		// Alone, so that no other tree stands in the way.
		for (CTreeSceneNode* other : trees)
			other->setVisible(other == tree);
		const core::aabbox3df box = tree->getTransformedBoundingBox();
		const core::vector3df centre = box.getCenter();
		// The impostor shows the tree as seen from -Z; look from there, just
		// beyond the distance where it takes over.
		const f32 distance = 1300.0f + tree->getSize() + 60.0f;
		app.camera->setPosition(centre - core::vector3df(0, 0, distance));
		app.camera->setTarget(centre);

		tree->setVisible(false);
		const Frame without = capture();
		tree->setVisible(true);
		const Frame impostor = capture();
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
		EXPECT_FALSE(tree->getLeafNode()->isVisible());

		// The same view with the impostor pushed out of reach: the mid mesh
		// and the leaves, as they look just before the impostor takes over.
		tree->setDistances(500.0f, 1e9f);
		const Frame mesh = capture();
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID);
		tree->setDistances(500.0f, 1300.0f);

		const std::string name = std::string(LUNADEL_BINARY_DIR "/impostor-") + DESIGN_NAMES[d];
		testsupport::writeFrame(app.driver, impostor, name + "-far.png");
		testsupport::writeFrame(app.driver, mesh, name + "-mesh.png");

		const std::vector<bool> fromImpostor = differences(without, impostor, CLEAR_DIFFERENCE);
		const std::vector<bool> fromMesh = differences(without, mesh, CLEAR_DIFFERENCE);
		long both = 0;
		long either = 0;
		double colourGap[3] = {0, 0, 0};
		for (int i = 0; i < WIDTH * HEIGHT; ++i)
		{
			either += fromImpostor[i] || fromMesh[i];
			if (!(fromImpostor[i] && fromMesh[i]))
				continue;
			++both;
			for (int c = 0; c < 3; ++c)
				colourGap[c] += int(impostor.rgb[3 * i + c]) - int(mesh.rgb[3 * i + c]);
		}
		ASSERT_GT(either, 500) << "the tree is hardly on screen";
		const double overlap = double(both) / double(either);

		// The same with the impostor flipped about the trunk: a tree seen
		// the wrong way round matches clearly worse.
		const int axis = app.smgr->getSceneCollisionManager()->getScreenCoordinatesFrom3DPosition(
			tree->getAbsolutePosition(), app.camera).X;
		long bothFlipped = 0;
		long eitherFlipped = 0;
		for (int y = 0; y < HEIGHT; ++y)
			for (int x = 0; x < WIDTH; ++x)
			{
				const int fx = 2 * axis - x;
				const bool flipped = fx >= 0 && fx < WIDTH && fromImpostor[y * WIDTH + fx];
				bothFlipped += flipped && fromMesh[y * WIDTH + x];
				eitherFlipped += flipped || fromMesh[y * WIDTH + x];
			}
		const double flippedOverlap = double(bothFlipped) / double(eitherFlipped);

		std::printf("%-6s: %ld pixels, silhouette overlap %.2f (flipped %.2f), mean colour gap (%.0f, %.0f, %.0f)\n",
			DESIGN_NAMES[d], either, overlap, flippedOverlap,
			colourGap[0] / both, colourGap[1] / both, colourGap[2] / both);
		EXPECT_GT(overlap, 0.55);
		EXPECT_GT(overlap, flippedOverlap + 0.02);
		for (int c = 0; c < 3; ++c)
			EXPECT_LT(std::fabs(colourGap[c] / both), 25.0) << "channel " << c;
	}
}
