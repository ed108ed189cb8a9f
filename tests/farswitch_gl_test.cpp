// The switch from a tree to its far picture, walked into from eight
// directions around each design in the real scene (without the grass, which
// sways from frame to frame and hides the tree's foot, and without the
// building, which hides a tree from some sides): the last frame that
// draws the tree and the first that draws its picture must look alike, and
// the tree just before the switch shows no bare limb tips standing out of
// its leaves. Frames are left in the build folder to look at.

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
using testsupport::EYE_HEIGHT;
using testsupport::Frame;
using testsupport::WINDOW_HEIGHT;
using testsupport::WINDOW_WIDTH;

namespace
{

const int DIRECTIONS = 8;
//! Half a walker's step each side of the switch distance.
const f32 HALF_STEP = 2.0f;
//! Bark this many pixels or more from every leaf above it shows bare.
const int LEAF_REACH = 3;
//! A bare tip at the switch distance is a run of a few pixels across and
//! ten or more along; fewer stray pixels than this are a limb's rim.
const long MOST_BARE_PIXELS = 20;

//! Bark pixels that stand out of the leaves: above every leaf of their
//! column (give or take LEAF_REACH pixels), or in a column without leaves
//! above the lowest leaf. The trunk below the crown does not count.
long bareBark(const std::vector<bool>& bark, const std::vector<bool>& leaves)
{
	std::vector<int> top(WINDOW_WIDTH, WINDOW_HEIGHT);
	int lowest = -1;
	for (int y = 0; y < WINDOW_HEIGHT; ++y)
		for (int x = 0; x < WINDOW_WIDTH; ++x)
			if (leaves[size_t(y) * WINDOW_WIDTH + x])
			{
				for (int dx = -LEAF_REACH; dx <= LEAF_REACH; ++dx)
					if (x + dx >= 0 && x + dx < WINDOW_WIDTH)
						top[x + dx] = std::min(top[x + dx], y - LEAF_REACH);
				lowest = std::max(lowest, y);
			}
	long bare = 0;
	for (int y = 0; y < lowest; ++y)
		for (int x = 0; x < WINDOW_WIDTH; ++x)
			bare += bark[size_t(y) * WINDOW_WIDTH + x] && y < top[x];
	return bare;
}

class FarSwitchGL : public testsupport::TreesInViewGLTest
{
};

} // namespace

TEST_F(FarSwitchGL, NoJumpAndNoBareTipsFromEveryDirection)
{
	double worst = 0;
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		SCOPED_TRACE(DESIGN_NAMES[d]);
		// Trees 1 to 4 are one of each design; tree 4 is an oak.
		CTreeSceneNode* tree = trees[(d + 3) % 4];
		showAlone(tree, trees);
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		const f32 switchDistance = 1300.0f + tree->getSize();

		for (int k = 0; k < DIRECTIONS; ++k)
		{
			SCOPED_TRACE(k);
			const f32 angle = 2.0f * core::PI * f32(k) / f32(DIRECTIONS);
			// From -Z (where the picture was taken) round by +X.
			const core::vector3df away(-std::sin(angle), 0.0f, -std::cos(angle));
			// The walker's eye on the ground there, at `distance` from the
			// centre of the tree's box.
			auto eyeAt = [&](f32 distance) { return eyeOnGround(centre, away, distance, EYE_HEIGHT); };

			Frame without, withoutOnGrey, mid, midOnGrey, farWithout, farWithoutOnGrey, far, farOnGrey;
			lookFrom(eyeAt(switchDistance - HALF_STEP), centre);
			tree->setVisible(false);
			captureOnSkyAndGrey(without, withoutOnGrey);
			tree->setVisible(true);
			captureOnSkyAndGrey(mid, midOnGrey);
			ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID);

			// The same frame's bark alone and leaves alone.
			scene::CBillboardGroupSceneNode* leaves = tree->getLeafNode();
			ASSERT_NE(leaves, nullptr);
			leaves->setVisible(false);
			const Frame bark = capture();
			leaves->setVisible(true);
			video::SMaterial& branches = tree->getMaterial(0);
			branches.ColorMask = video::ECP_NONE;
			branches.ZWriteEnable = false;
			const Frame leafOnly = capture();
			branches.ColorMask = video::ECP_ALL;
			branches.ZWriteEnable = true;

			lookFrom(eyeAt(switchDistance + HALF_STEP), centre);
			tree->setVisible(false);
			captureOnSkyAndGrey(farWithout, farWithoutOnGrey);
			tree->setVisible(true);
			captureOnSkyAndGrey(far, farOnGrey);
			ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

			const std::vector<bool> midMask = testsupport::halfCoveredPixels(mid, midOnGrey, without, withoutOnGrey, CLEAR_DIFFERENCE);
			const std::vector<bool> farMask = testsupport::halfCoveredPixels(far, farOnGrey, farWithout, farWithoutOnGrey, CLEAR_DIFFERENCE);
			long midCount = 0, farCount = 0;
			const double midLuma = testsupport::maskedMeanLuma(mid, midMask, midCount);
			const double farLuma = testsupport::maskedMeanLuma(far, farMask, farCount);
			ASSERT_GT(midCount, 2000) << "the tree is hardly on screen";
			const double change = farLuma / midLuma - 1.0;
			worst = std::max(worst, std::fabs(change));

			const long bare = bareBark(testsupport::differences(bark, without, CLEAR_DIFFERENCE),
				testsupport::differences(leafOnly, without, CLEAR_DIFFERENCE));
			std::printf("%-6s from %3d deg: tree %5.1f (%ld px), picture %5.1f (%ld px), change %+5.1f %%, "
				    "bare bark %ld px\n",
				DESIGN_NAMES[d], k * 360 / DIRECTIONS, midLuma, midCount, farLuma, farCount, 100.0 * change,
				bare);
			EXPECT_LE(std::fabs(change), 0.05);
			EXPECT_LE(bare, MOST_BARE_PIXELS);
			if (k < 2)
			{
				const std::string name = std::string(LUNADEL_BINARY_DIR "/switch-") + DESIGN_NAMES[d]
					+ "-" + std::to_string(k * 360 / DIRECTIONS);
				testsupport::writeFrame(app.driver, mid, name + "-mid.png");
				testsupport::writeFrame(app.driver, far, name + "-far.png");
			}
		}
	}
	std::printf("largest change at the switch: %.1f %%\n", 100.0 * worst);
}
