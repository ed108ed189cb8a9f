// The sky box as the engine draws it from our six files with the program's
// face assignment: no seam where two faces meet, and the fog's colour at the
// horizon and below it. Drawn by OpenGL under Xvfb.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameCapture.h"
#include "OpenGLScene.h"

using namespace irr;
using testsupport::Frame;

namespace
{

const std::string MEDIA = std::string(LUNADEL_MEDIA_DIR) + "/";
const int SIZE = 320;
const video::SColor FOG(0, 160, 180, 235);

class SkyBoxGL : public testsupport::OpenGLSceneTest
{
protected:
	SkyBoxGL()
		: OpenGLSceneTest(SIZE, SIZE)
	{
	}

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(OpenGLSceneTest::SetUp());
		device->getLogger()->setLogLevel(ELL_NONE);
		auto face = [&](const char* file) { return driver->getTexture((MEDIA + file).c_str()); };
		// The program's assignment: top, bottom, left, right, front, back.
		smgr->addSkyBoxSceneNode(face("skybox/topsa2.jpg"), face("skybox/zolsky06_dn.jpg"),
			face("skybox/frontsa2.jpg"), face("skybox/backsa2.jpg"), face("skybox/rightsa2.jpg"),
			face("skybox/leftsa2.jpg"));
		camera = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, 0), core::vector3df(0, 0, 1));
		camera->setFOV(core::PI / 3.0f);
		camera->setAspectRatio(1.0f);
	}

	Frame look(const core::vector3df& direction)
	{
		camera->setTarget(direction);
		Frame frame;
		for (int i = 0; i < 3; ++i)
			frame = drawOn(video::SColor(255, 255, 0, 255));
		return frame;
	}

	scene::ICameraSceneNode* camera = nullptr;
};

int difference(const Frame& frame, int x0, int y0, int x1, int y1)
{
	const u8* a = frame.at(x0, y0);
	const u8* b = frame.at(x1, y1);
	return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

//! How much the picture changes across the middle of the view (where the
//! seam lies) against how much it changes just beside it, along rows
//! (across a vertical seam) or columns: the medians over many lines, so that
//! the moon and the stars do not count.
struct SeamMeasure
{
	int across;
	int beside;
};

SeamMeasure measureSeam(const Frame& frame, bool alongRows)
{
	std::vector<int> across, beside;
	const int c = SIZE / 2;
	auto step = [&](int line, int from, int to) {
		return alongRows ? difference(frame, from, line, to, line) : difference(frame, line, from, line, to);
	};
	for (int line = SIZE / 4; line < 3 * SIZE / 4; ++line)
	{
		across.push_back(step(line, c - 2, c + 2));
		beside.push_back(step(line, c - 6, c - 2));
		beside.push_back(step(line, c + 2, c + 6));
	}
	std::sort(across.begin(), across.end());
	std::sort(beside.begin(), beside.end());
	return {across[across.size() / 2], beside[beside.size() / 2]};
}

TEST_F(SkyBoxGL, FacesJoinWithoutSeams)
{
	const core::vector3df sides[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
	for (int i = 0; i < 4; ++i)
	{
		// Where two side faces meet, the seam runs up the middle of the view;
		// looked at from below the clouds, where the sky changes most.
		const core::vector3df corner = sides[i] + sides[(i + 1) % 4] + core::vector3df(0, 0.7f, 0);
		const Frame frame = look(corner);
		testsupport::writeFrame(driver, frame,
			std::string(LUNADEL_BINARY_DIR) + "/skybox-edge-" + std::to_string(i) + ".png");
		const SeamMeasure side = measureSeam(frame, true);
		EXPECT_LE(side.across, 2 * side.beside + 4) << "side edge " << i;
		// Where a side meets the top, the seam runs across the view.
		const SeamMeasure top = measureSeam(look(sides[i] + core::vector3df(0, 1, 0)), false);
		EXPECT_LE(top.across, 2 * top.beside + 4) << "top edge " << i;
	}
}

TEST_F(SkyBoxGL, HorizonAndBelowAreTheFogColour)
{
	const core::vector3df sides[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
	for (const core::vector3df& side : sides)
	{
		const Frame frame = look(side + core::vector3df(0, -0.05f, 0));
		const video::SColor horizon = frame.colour(SIZE / 2, SIZE / 2);
		EXPECT_NEAR(horizon.getRed(), FOG.getRed(), 4);
		EXPECT_NEAR(horizon.getGreen(), FOG.getGreen(), 4);
		EXPECT_NEAR(horizon.getBlue(), FOG.getBlue(), 4);
	}
	camera->setUpVector(core::vector3df(0, 0, 1));
	const Frame down = look(core::vector3df(0.3f, -1, 0.2f));
	for (int y = 0; y < SIZE; y += 40)
		for (int x = 0; x < SIZE; x += 40)
		{
			const video::SColor c = down.colour(x, y);
			EXPECT_NEAR(c.getRed(), FOG.getRed(), 4);
			EXPECT_NEAR(c.getGreen(), FOG.getGreen(), 4);
			EXPECT_NEAR(c.getBlue(), FOG.getBlue(), 4);
		}
}

} // namespace
