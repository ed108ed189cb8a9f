// The frame loop's step in a real window: drawing only while the window has
// the focus, the title set by the first frame, and the camera put back when
// it has left its rectangle.

#include <gtest/gtest.h>

#include "VirtualDisplay.h"
#include "WalkThroughGL.h"

using namespace irr;

namespace
{

class LoopStep : public testsupport::WalkThroughGLTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::SetUp());
		x = testsupport::connectDisplay();
		ASSERT_NE(nullptr, x) << "no X display";
		ASSERT_NO_FATAL_FAILURE(start());
		window = app.driver->getExposedVideoData().OpenGLLinux.X11Window;
		ASSERT_NE(0ul, window);
	}

	void TearDown() override
	{
		WalkThroughTest::TearDown();
		testsupport::disconnectDisplay(x);
	}

	//! Gives the window the focus (or takes it away) and lets the device see it.
	void setFocus(bool focused)
	{
		if (focused)
			testsupport::focusWindow(x, window);
		else
			testsupport::unfocusAll(x);
		testsupport::waitUntil([&]() { return !app.device->run() || app.device->isWindowActive() == focused; },
			testsupport::EVENT_TIMEOUT_MS, 10);
		ASSERT_EQ(focused, app.device->isWindowActive());
	}

	//! A frame 16 ms of scene time after the last, however long the machine
	//! takes to draw it: the walker falls and slides by scene time.
	bool stepFrame()
	{
		ITimer* timer = app.device->getTimer();
		if (!timer->isStopped())
			timer->stop();
		timer->setTime(timer->getTime() + 16);
		return runFrame(app);
	}

	void placeCamera(const core::vector3df& offsetFromBuilding)
	{
		const core::vector3df pos = app.building->getAbsolutePosition() + offsetFromBuilding;
		app.camera->setPosition(pos);
		app.camera->setTarget(pos + core::vector3df(0, 0, 100));
		app.camera->updateAbsolutePosition();
	}

	Display* x = nullptr;
	Window window = 0;
};

TEST_F(LoopStep, FirstFrameSetsTheTitle)
{
	setFocus(true);
	EXPECT_EQ(-1, app.lastFPS);
	ASSERT_TRUE(runFrame(app));
	EXPECT_NE(-1, app.lastFPS);
	// The caption reaches the server with the device's next event pass.
	app.device->run();
	EXPECT_TRUE(testsupport::waitUntil([&]() { return testsupport::isFrameRateTitle(testsupport::windowTitle(x, window)); }))
		<< testsupport::windowTitle(x, window);
}

TEST_F(LoopStep, PutsTheCameraBackAtTheRectanglesEdge)
{
	setFocus(true);
	ASSERT_TRUE(runFrame(app));
	const core::vector3df startPos = app.terrainCenter + core::vector3df(900, 45, 1800);
	const core::vector3df startTarget = app.terrainCenter + core::vector3df(0, 100, 1500);

	// Carried out over each edge at eye height above the ground, a frame at a
	// time, the collision animator taking each place as the walker's own.
	const struct
	{
		const char* edge;
		core::vector2df from, to;
	} walks[] = {
		{"east", core::vector2df(2000, 300), core::vector2df(3300, 300)},
		{"north", core::vector2df(-500, 800), core::vector2df(-500, 2100)},
		{"west", core::vector2df(-4000, -1000), core::vector2df(-5300, -1000)},
		{"south", core::vector2df(-1000, -6000), core::vector2df(-1000, -7300)},
	};
	for (const auto& walk : walks)
	{
		SCOPED_TRACE(walk.edge);
		bool putBack = false;
		for (f32 t = 0; t <= 1.0f && !putBack; t += 0.05f)
		{
			const core::vector2df xz = walk.from + (walk.to - walk.from) * t;
			const core::vector3df b = app.building->getAbsolutePosition();
			const f32 ground = app.terrain->getHeight(b.X + xz.X, b.Z + xz.Y);
			placeCamera(core::vector3df(xz.X, ground + 60 - b.Y, xz.Y));
			app.collision->setTargetNode(nullptr);
			app.collision->setTargetNode(app.camera);
			ASSERT_TRUE(app.device->run());
			stepFrame();
			putBack = app.camera->getPosition() == startPos;
		}
		// The step that found it outside put it back, view direction included.
		EXPECT_TRUE(putBack);
		EXPECT_EQ(startTarget, app.camera->getTarget());

		// And it stays there: the next frames start from the start position
		// rather than sliding back from where the camera was.
		for (int i = 0; i < 5; ++i)
		{
			ASSERT_TRUE(app.device->run());
			stepFrame();
		}
		// It may settle onto the ground below the start height, but it stays
		// where it was put.
		const core::vector3df now = app.camera->getPosition();
		EXPECT_LT(core::vector2df(now.X - startPos.X, now.Z - startPos.Z).getLength(), 30.0f)
			<< app.camera->getPosition().X << " " << app.camera->getPosition().Y << " "
			<< app.camera->getPosition().Z;
	}
}

TEST_F(LoopStep, InactiveWindowIsNeitherDrawnNorConfined)
{
	setFocus(true);
	ASSERT_TRUE(runFrame(app));
	const s32 shownFPS = app.lastFPS;
	setFocus(false);

	placeCamera(core::vector3df(-6000, 0, 0));
	const core::vector3df outside = app.camera->getPosition();
	for (int i = 0; i < 20 && app.device->run(); ++i)
		EXPECT_FALSE(runFrame(app));
	EXPECT_EQ(outside, app.camera->getPosition());
	EXPECT_EQ(shownFPS, app.lastFPS);
}

} // namespace
