// The valley in a real OpenGL window: its first view shows trees and grass.
// Each is found as the pixels that change when it alone is hidden, at the
// same moment of the wind.

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "CForestCellSceneNode.h"
#include "CGrassFieldSceneNode.h"
#include "FrameCapture.h"
#include "Valley.h"

using namespace irr;
using testsupport::Frame;

namespace
{

const int W = 640, H = 480;

Frame drawAt(Valley& valley, u32 ms)
{
	valley.device->getTimer()->setTime(ms);
	valley.device->run();
	drawValleyFrame(valley, false);
	Frame frame = testsupport::readBackBuffer(W, H);
	valley.driver->endScene();
	return frame;
}

//! The frame at half its size, each pixel the mean of four: as the README's
//! pictures are shown.
Frame halved(const Frame& frame)
{
	Frame half;
	half.width = frame.width / 2;
	half.height = frame.height / 2;
	half.rgb.resize(3 * half.width * half.height);
	for (int y = 0; y < half.height; ++y)
		for (int x = 0; x < half.width; ++x)
			for (int c = 0; c < 3; ++c)
				half.rgb[3 * (y * half.width + x) + c] = static_cast<u8>(
					(frame.at(2 * x, 2 * y)[c] + frame.at(2 * x + 1, 2 * y)[c] + frame.at(2 * x, 2 * y + 1)[c]
						+ frame.at(2 * x + 1, 2 * y + 1)[c] + 2)
					/ 4);
	return half;
}

double share(const std::vector<bool>& changed)
{
	size_t n = 0;
	for (bool c : changed)
		n += c;
	return double(n) / double(changed.size());
}

void showForest(Valley& valley, bool show)
{
	const core::list<scene::ISceneNode*>& children = valley.smgr->getRootSceneNode()->getChildren();
	for (scene::ISceneNode* node : children)
		if (node->getType() == scene::CForestCellSceneNode::TYPE)
			node->setVisible(show);
}

} // namespace

TEST(Valley, FirstViewShowsTreesAndGrass)
{
	ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
	StartOptions options;
	options.music = false;
	Valley valley;
	ASSERT_TRUE(startValley(valley, options)) << "no OpenGL window (run under Xvfb)";
	EXPECT_EQ(valley.treeCount, VALLEY_TREES);
	ASSERT_TRUE(valley.grassField);
	valley.device->getTimer()->stop();

	// A few frames first, so that the grass around the start is planted.
	for (u32 f = 0; f < 10; ++f)
		drawAt(valley, 1000 + 16 * f);
	const u32 moment = 1000 + 16 * 10;
	const Frame whole = drawAt(valley, moment);
	// LUNADEL_VALLEY_PICTURE=FILE.png keeps the view, at half size, for the README.
	if (const char* path = std::getenv("LUNADEL_VALLEY_PICTURE"))
		testsupport::writeFrame(valley.driver, halved(whole), path);

	valley.grassField->setVisible(false);
	const Frame withoutGrass = drawAt(valley, moment);
	valley.grassField->setVisible(true);
	showForest(valley, false);
	const Frame withoutTrees = drawAt(valley, moment);
	showForest(valley, true);
	const Frame again = drawAt(valley, moment);

	// The same moment draws the same frame: what changes is what was hidden.
	EXPECT_EQ(share(testsupport::differences(whole, again, 0)), 0.0);
	const double grass = share(testsupport::differences(whole, withoutGrass, 16));
	const double trees = share(testsupport::differences(whole, withoutTrees, 16));
	std::printf("share of the first view: grass %.3f, trees %.3f\n", grass, trees);
	EXPECT_GT(grass, 0.03) << "too little grass in the first view";
	EXPECT_GT(trees, 0.03) << "too few trees in the first view";
	shutDownValley(valley);
}
