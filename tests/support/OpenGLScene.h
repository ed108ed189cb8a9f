#ifndef LUNADEL_TESTS_OPENGLSCENE_H
#define LUNADEL_TESTS_OPENGLSCENE_H

#include <gtest/gtest.h>
#include <irrlicht.h>

#include <unistd.h>

#include "DeviceTest.h"
#include "FrameCapture.h"

namespace testsupport
{

//! A test's own OpenGL window of a size it chooses, with its driver and
//! scene manager, for library nodes drawn on their own; the media folder is
//! the working directory, and the window is closed after each test. A
//! fixture that needs more calls OpenGLSceneTest::SetUp first (under
//! ASSERT_NO_FATAL_FAILURE) and OpenGLSceneTest::TearDown last.
class OpenGLSceneTest : public DeviceTest
{
protected:
	OpenGLSceneTest(int width, int height)
		: windowWidth(width), windowHeight(height)
	{
	}

	void SetUp() override
	{
		// As in the program, the media folder is the working directory.
		ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
		take(createOpenGLDevice(windowWidth, windowHeight));
		ASSERT_TRUE(device) << "no OpenGL window: run under a display (Xvfb)";
	}

	//! The scene's frame on a plain background, read before it is shown.
	Frame drawOn(irr::video::SColor background) { return drawAndRead(device, background); }

	//! The same at scene time `timeMs`.
	Frame drawAt(irr::u32 timeMs, irr::video::SColor background)
	{
		return drawAndReadAt(device, background, timeMs);
	}

	const int windowWidth;
	const int windowHeight;
};

} // namespace testsupport

#endif
