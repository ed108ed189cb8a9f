// The forest in the real scene, drawn by OpenGL under Xvfb: what the walker
// sees from the start, and far trees shown as impostors that look like the
// trees they stand for. Pictures are left in the build folder to look at.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "FrameCapture.h"
#include "WalkThroughGL.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::CLEAR_DIFFERENCE;
using testsupport::DESIGN_NAMES;
using testsupport::Frame;
using testsupport::WINDOW_HEIGHT;
using testsupport::WINDOW_WIDTH;

namespace
{


class ForestGLTest : public testsupport::WalkThroughGLTest
{
protected:
	void start(bool grass)
	{
		options.grass = grass;
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::start());
		trees = plantedTrees();
		ASSERT_EQ(trees.size(), 12u);
	}

	std::vector<CTreeSceneNode*> trees;
};

} // namespace

TEST_F(ForestGLTest, FromTheStartTreesWithLeavesStandOnTheGround)
{
	ASSERT_NO_FATAL_FAILURE(start(true));
	const Frame frame = capture(4);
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
						     || tree->getLastBand() == CTreeSceneNode::ETB_MID)
			&& tree->getLeafNode()->isVisible();
		leafyTreesInView += drawnWithLeaves;
	}
	EXPECT_GE(leafyTreesInView, 1);
}

namespace
{

//! Mean colour of the pixels in `mask`.
void meanColour(const Frame& frame, const std::vector<bool>& mask, double out[3])
{
	long count = 0;
	out[0] = out[1] = out[2] = 0;
	for (size_t i = 0; i < mask.size(); ++i)
		if (mask[i])
		{
			++count;
			for (int c = 0; c < 3; ++c)
				out[c] += frame.rgb[3 * i + c];
		}
	for (int c = 0; c < 3; ++c)
		out[c] = count ? out[c] / count : 0;
}

//! Intersection over union of two masks, the second one mirrored about
//! column `axis` when `mirrored`.
double overlap(const std::vector<bool>& a, const std::vector<bool>& b, bool mirrored, int axis)
{
	long both = 0;
	long either = 0;
	for (int y = 0; y < WINDOW_HEIGHT; ++y)
		for (int x = 0; x < WINDOW_WIDTH; ++x)
		{
			const int bx = mirrored ? 2 * axis - x : x;
			const bool inB = bx >= 0 && bx < WINDOW_WIDTH && b[y * WINDOW_WIDTH + bx];
			both += a[y * WINDOW_WIDTH + x] && inB;
			either += a[y * WINDOW_WIDTH + x] || inB;
		}
	return either ? double(both) / double(either) : 0.0;
}

} // namespace

TEST_F(ForestGLTest, FarPicturesMatchTheTreesTheyReplace)
{
	// No grass: it sways between frames, and only the tree may change here.
	// Against the sky alone, so that every pixel of the tree tells.
	ASSERT_NO_FATAL_FAILURE(start(false));
	app.camera->removeAnimators();
	app.terrain->setVisible(false);
	app.building->setVisible(false);
	ASSERT_NE(skyBox(), nullptr);

	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		SCOPED_TRACE(DESIGN_NAMES[d]);
		// Trees 1 to 4 are one of each design; tree 4 is an oak.
		CTreeSceneNode* tree = trees[(d + 3) % 4];
		showAlone(tree, trees);

		// Where the walker's eye is when the picture takes over: straight
		// in front of the tree's foot (the picture shows it as seen from
		// -Z), just beyond the switch distance from the centre of its box.
		const core::vector3df foot = tree->getAbsolutePosition();
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		const f32 distance = 1300.0f + tree->getSize() + 1.0f;
		const f32 rise = centre.Y - (foot.Y + 55.0f);
		const core::vector3df eye(foot.X, foot.Y + 55.0f, centre.Z - std::sqrt(distance * distance - rise * rise));
		app.camera->setPosition(eye);
		app.camera->setTarget(centre);

		Frame without, withoutOnGrey, picture, pictureOnGrey, live, liveOnGrey;
		tree->setVisible(false);
		captureOnSkyAndGrey(without, withoutOnGrey);
		tree->setVisible(true);
		captureOnSkyAndGrey(picture, pictureOnGrey);
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
		EXPECT_FALSE(tree->getLeafNode()->isVisible());

		// The same view with the picture pushed out of reach: the mid mesh
		// and the leaves, as they look just before the picture takes over.
		tree->setDistances(500.0f, 1e9f);
		captureOnSkyAndGrey(live, liveOnGrey);
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID);
		tree->setDistances(500.0f, 1300.0f);

		const std::string name = std::string(LUNADEL_BINARY_DIR "/impostor-") + DESIGN_NAMES[d];
		testsupport::writeFrame(app.driver, picture, name + "-far.png");
		testsupport::writeFrame(app.driver, live, name + "-mesh.png");

		// The tree's pixels: those it covers at least half. The live tree's
		// leaves are cut out, its picture is blended at its rim.
		const std::vector<bool> pictureMask = testsupport::halfCoveredPixels(picture, pictureOnGrey, without, withoutOnGrey, CLEAR_DIFFERENCE);
		const std::vector<bool> liveMask = testsupport::halfCoveredPixels(live, liveOnGrey, without, withoutOnGrey, CLEAR_DIFFERENCE);
		const long livePixels = std::count(liveMask.begin(), liveMask.end(), true);
		ASSERT_GT(livePixels, 2000) << "the tree is hardly on screen";

		double liveColour[3];
		double pictureColour[3];
		meanColour(live, liveMask, liveColour);
		meanColour(picture, pictureMask, pictureColour);

		// A picture seen the wrong way round must match clearly worse.
		const int axis = app.smgr->getSceneCollisionManager()->getScreenCoordinatesFrom3DPosition(
									     foot, app.camera)
					 .X;
		const double iou = overlap(liveMask, pictureMask, false, axis);
		const double iouMirrored = overlap(liveMask, pictureMask, true, axis);

		std::printf("%-6s: %ld pixels, silhouette overlap %.3f (mirrored %.3f), mean colour tree "
			    "(%.1f, %.1f, %.1f) picture (%.1f, %.1f, %.1f)\n",
			DESIGN_NAMES[d], livePixels, iou, iouMirrored, liveColour[0], liveColour[1], liveColour[2],
			pictureColour[0], pictureColour[1], pictureColour[2]);
		EXPECT_GE(iou, 0.8);
		EXPECT_GT(iou, iouMirrored + 0.02);
		for (int c = 0; c < 3; ++c)
			EXPECT_LE(std::fabs(liveColour[c] - pictureColour[c]), 12.0) << "channel "
										     << "RGB"[c];
	}
}
