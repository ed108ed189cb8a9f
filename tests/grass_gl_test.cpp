// The grass field in the real scene, drawn by OpenGL under Xvfb from the
// start position: it covers the lower half of the view and sways. Pictures
// are left in the build folder to look at.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CGrassPatchSceneNode.h"
#include "FrameCapture.h"
#include "GrassField.h"
#include "IWindGenerator.h"
#include "WalkThroughGL.h"

using namespace irr;
using testsupport::Frame;
using testsupport::WINDOW_HEIGHT;
using testsupport::WINDOW_WIDTH;

namespace
{

// The renderer is deterministic: the same scene gives the same pixels, so
// any difference between two frames is a change in the scene.

int countRows(const std::vector<bool>& mask, int fromRow, int toRow, const std::vector<bool>* within = nullptr)
{
	int n = 0;
	for (int y = fromRow; y < toRow; ++y)
		for (int x = 0; x < WINDOW_WIDTH; ++x)
		{
			const int i = y * WINDOW_WIDTH + x;
			n += mask[i] && (!within || (*within)[i]);
		}
	return n;
}

class GrassGLTest : public testsupport::WalkThroughGLTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::SetUp());
		ASSERT_NO_FATAL_FAILURE(start());
		timer = app.device->getTimer();
		timer->stop();

		// Let the walker land on the ground, then hold the camera still so
		// that only the grass can change between frames.
		for (u32 t = 0; t < 3000; t += 20)
			frameAt(timer->getTime() + 20);
		app.camera->removeAnimators();
	}

	void frameAt(u32 timeMs)
	{
		timer->setTime(timeMs);
		app.device->run();
		drawFrame(app);
	}

	//! The frame at scene time timeMs, read before it is shown.
	Frame captureAt(u32 timeMs)
	{
		timer->setTime(timeMs);
		return capture(0);
	}

	void showGrass(bool visible)
	{
		for (scene::CGrassPatchSceneNode* patch : grass)
			patch->setVisible(visible);
	}

	ITimer* timer = nullptr;
};

} // namespace

TEST_F(GrassGLTest, FromTheStartGrassFillsTheLowerHalfAndSways)
{
	// The wind's strength swings with a period of about 6.3 s; near a crest
	// it hardly changes in 300 ms. Take the two pictures while it changes
	// fastest in front of the camera.
	const core::vector3df ahead = app.camera->getAbsolutePosition()
		+ (app.camera->getTarget() - app.camera->getAbsolutePosition()).normalize() * 300.f;
	u32 t0 = timer->getTime() + 1000;
	f32 fastest = -1;
	for (u32 t = t0; t < t0 + 6400; t += 50)
	{
		const f32 change = (wind->getWind(ahead, t + 300) - wind->getWind(ahead, t)).getLength();
		if (change > fastest)
		{
			fastest = change;
			t0 = t;
		}
	}

	const Frame withGrass = captureAt(t0);
	showGrass(false);
	const Frame bare = captureAt(t0);
	showGrass(true);
	const Frame later = captureAt(t0 + 300);

	testsupport::writeFrame(app.driver, withGrass, LUNADEL_BINARY_DIR "/grass-start.png");
	testsupport::writeFrame(app.driver, bare, LUNADEL_BINARY_DIR "/grass-start-bare.png");
	testsupport::writeFrame(app.driver, later, LUNADEL_BINARY_DIR "/grass-start-300ms.png");

	// Where the grass is: what it changes against the bare ground.
	const std::vector<bool> grassMask = differences(withGrass, bare, 8);
	const int lowerHalf = WINDOW_WIDTH * WINDOW_HEIGHT / 2;
	const int grassBelow = countRows(grassMask, WINDOW_HEIGHT / 2, WINDOW_HEIGHT);
	const int grassAbove = countRows(grassMask, 0, WINDOW_HEIGHT / 2);
	std::printf("grass covers %d of %d pixels in the lower half, %d in the upper\n",
		grassBelow, lowerHalf, grassAbove);
	EXPECT_GT(grassBelow, lowerHalf / 10) << "grass in the lower half of the view";
	EXPECT_GT(grassBelow, 2 * grassAbove);

	// Swaying: 300 ms later the grass has moved, in the grass and where its
	// tips reach; nothing else in the view changes. Dark blades on green
	// ground move by a few pixels: small changes of colour, but many.
	const std::vector<bool> moved = differences(withGrass, later, 4);
	const int movedBelow = countRows(moved, WINDOW_HEIGHT / 2, WINDOW_HEIGHT);
	const int movedAbove = countRows(moved, 0, WINDOW_HEIGHT / 2);
	const int movedInGrass = countRows(moved, 0, WINDOW_HEIGHT, &grassMask);
	std::printf("after 300 ms %d pixels changed in the lower half (%d of them grass), %d in the upper\n",
		movedBelow, movedInGrass, movedAbove);
	EXPECT_GT(movedBelow, grassBelow / 20) << "the grass sways";
	EXPECT_GT(movedInGrass, grassBelow / 40);
	EXPECT_LE(movedAbove, movedBelow / 10);
}

TEST_F(GrassGLTest, DebugViewAddsTheBoxesOverTheGrass)
{
	const u32 t0 = timer->getTime() + 1000;
	const Frame plain = captureAt(t0);
	for (scene::CGrassPatchSceneNode* patch : grass)
		patch->setDebugDataVisible(scene::EDS_BBOX);
	const Frame debug = captureAt(t0);
	testsupport::writeFrame(app.driver, debug, LUNADEL_BINARY_DIR "/grass-start-debug.png");

	// The boxes are drawn in white, unlit: pixels that turned white.
	int whitened = 0;
	int changed = 0;
	const std::vector<bool> mask = differences(plain, debug, 16);
	for (int i = 0; i < WINDOW_WIDTH * WINDOW_HEIGHT; ++i)
	{
		if (!mask[i])
			continue;
		++changed;
		const u8* p = &debug.rgb[3 * i];
		whitened += p[0] > 200 && p[1] > 200 && p[2] > 200;
	}
	std::printf("debug view: %d pixels changed, %d of them white\n", changed, whitened);
	EXPECT_GT(whitened, 200);
	EXPECT_GT(whitened, changed / 2);
}
