// The switch from a tree to its far picture, walked into from eight
// directions around each design in the real scene (without the grass, which
// sways from frame to frame and hides the tree's foot, and without the
// building, which hides a tree from some sides): the last frame that
// draws the tree and the first that draws its picture must look alike, and
// the tree just before the switch shows no bare limb tips standing out of
// its leaves. Frames are left in the build folder to look at.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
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
const int DIRECTIONS = 8;
//! Half a walker's step each side of the switch distance.
const f32 HALF_STEP = 2.0f;
//! The walker's eye above the ground the tree stands on.
const f32 EYE_HEIGHT = 55.0f;
//! A change between two frames that a pixel counts as covered by.
const int CLEAR_DIFFERENCE = 24;
//! Bark this many pixels or more from every leaf above it shows bare.
const int LEAF_REACH = 3;
//! A bare tip at the switch distance is a run of a few pixels across and
//! ten or more along; fewer stray pixels than this are a limb's rim.
const long MOST_BARE_PIXELS = 20;

double luma(const u8* p)
{
	return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

//! Pixels a drawing covers at least half, from the frames with and without
//! it in front of the sky and in front of the plain grey that shows without
//! the sky: the difference between the backgrounds shrinks by the coverage.
std::vector<bool> halfCovered(const Frame& with, const Frame& withOnGrey, const Frame& without,
	const Frame& withoutOnGrey)
{
	std::vector<bool> mask(with.rgb.size() / 3);
	for (size_t i = 0; i < mask.size(); ++i)
	{
		int channel = 0, spread = 0;
		for (int c = 0; c < 3; ++c)
		{
			const int d = int(without.rgb[3 * i + c]) - int(withoutOnGrey.rgb[3 * i + c]);
			if (std::abs(d) > std::abs(spread))
			{
				spread = d;
				channel = c;
			}
		}
		if (std::abs(spread) < 40)
		{
			for (int c = 0; c < 3; ++c)
				mask[i] = mask[i]
					|| std::abs(int(with.rgb[3 * i + c]) - int(without.rgb[3 * i + c])) > CLEAR_DIFFERENCE;
			continue;
		}
		const int remaining = int(with.rgb[3 * i + channel]) - int(withOnGrey.rgb[3 * i + channel]);
		mask[i] = 2 * remaining * (spread > 0 ? 1 : -1) <= std::abs(spread);
	}
	return mask;
}

double meanLuma(const Frame& frame, const std::vector<bool>& mask, long& count)
{
	double sum = 0;
	count = 0;
	for (size_t i = 0; i < mask.size(); ++i)
		if (mask[i])
		{
			sum += luma(&frame.rgb[3 * i]);
			++count;
		}
	return count ? sum / count : 0;
}

//! Bark pixels that stand out of the leaves: above every leaf of their
//! column (give or take LEAF_REACH pixels), or in a column without leaves
//! above the lowest leaf. The trunk below the crown does not count.
long bareBark(const std::vector<bool>& bark, const std::vector<bool>& leaves)
{
	std::vector<int> top(WIDTH, HEIGHT);
	int lowest = -1;
	for (int y = 0; y < HEIGHT; ++y)
		for (int x = 0; x < WIDTH; ++x)
			if (leaves[size_t(y) * WIDTH + x])
			{
				for (int dx = -LEAF_REACH; dx <= LEAF_REACH; ++dx)
					if (x + dx >= 0 && x + dx < WIDTH)
						top[x + dx] = std::min(top[x + dx], y - LEAF_REACH);
				lowest = std::max(lowest, y);
			}
	long bare = 0;
	for (int y = 0; y < lowest; ++y)
		for (int x = 0; x < WIDTH; ++x)
			bare += bark[size_t(y) * WIDTH + x] && y < top[x];
	return bare;
}

class FarSwitchGL : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
		StartOptions options;
		options.grass = false;
		options.music = false;
		ASSERT_TRUE(startUp(app, options)) << "no OpenGL window: run under a display (Xvfb)";
		for (scene::ISceneNode* child : app.smgr->getRootSceneNode()->getChildren())
		{
			if (CTreeSceneNode* t = dynamic_cast<CTreeSceneNode*>(child))
				trees.push_back(t);
			if (child->getType() == scene::ESNT_SKY_BOX)
				sky = child;
		}
		ASSERT_EQ(trees.size(), 12u);
		ASSERT_NE(sky, nullptr);
		app.camera->removeAnimators();
		// It would stand in front of the tree from some directions.
		app.building->setVisible(false);
	}

	void TearDown() override
	{
		if (app.device)
			shutDown(app);
	}

	Frame capture()
	{
		for (int i = 0; i < 2; ++i)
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

	//! The frame on the sky and on plain grey.
	void captureTwice(Frame& onSky, Frame& onGrey)
	{
		onSky = capture();
		sky->setVisible(false);
		onGrey = capture();
		sky->setVisible(true);
	}

	void lookFrom(const core::vector3df& eye, const core::vector3df& centre)
	{
		app.camera->setPosition(eye);
		app.camera->setTarget(centre);
		app.camera->updateAbsolutePosition();
	}

	Application app;
	std::vector<CTreeSceneNode*> trees;
	scene::ISceneNode* sky = nullptr;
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
		tree->updateAbsolutePosition();
		for (CTreeSceneNode* other : trees)
			other->setVisible(other == tree);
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
			auto eyeAt = [&](f32 distance) {
				core::vector3df eye = centre;
				for (int i = 0; i < 4; ++i)
				{
					const f32 rise = centre.Y - eye.Y;
					const f32 ahead = std::sqrt(std::max(distance * distance - rise * rise, 1.0f));
					eye = centre + away * ahead;
					eye.Y = app.terrain->getHeight(eye.X, eye.Z) + EYE_HEIGHT;
				}
				return eye;
			};

			Frame without, withoutOnGrey, mid, midOnGrey, farWithout, farWithoutOnGrey, far, farOnGrey;
			lookFrom(eyeAt(switchDistance - HALF_STEP), centre);
			tree->setVisible(false);
			captureTwice(without, withoutOnGrey);
			tree->setVisible(true);
			captureTwice(mid, midOnGrey);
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
			captureTwice(farWithout, farWithoutOnGrey);
			tree->setVisible(true);
			captureTwice(far, farOnGrey);
			ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

			const std::vector<bool> midMask = halfCovered(mid, midOnGrey, without, withoutOnGrey);
			const std::vector<bool> farMask = halfCovered(far, farOnGrey, farWithout, farWithoutOnGrey);
			long midCount = 0, farCount = 0;
			const double midLuma = meanLuma(mid, midMask, midCount);
			const double farLuma = meanLuma(far, farMask, farCount);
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
