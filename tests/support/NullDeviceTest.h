#ifndef LUNADEL_TESTS_NULLDEVICETEST_H
#define LUNADEL_TESTS_NULLDEVICETEST_H

#include <gtest/gtest.h>
#include <irrlicht.h>

#include "NullDevice.h"

namespace testsupport
{

//! A quiet null device with its driver and scene manager, and nothing in the
//! scene: the whole scene graph without a display. A fixture that needs more
//! calls NullDeviceTest::SetUp first (under ASSERT_NO_FATAL_FAILURE) and
//! NullDeviceTest::TearDown once it has let go of what the device made.
class NullDeviceTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = createQuietNullDevice();
		ASSERT_TRUE(device);
		driver = device->getVideoDriver();
		smgr = device->getSceneManager();
	}

	void TearDown() override
	{
		if (device)
			device->drop();
		device = nullptr;
	}

	irr::IrrlichtDevice* device = nullptr;
	irr::video::IVideoDriver* driver = nullptr;
	irr::scene::ISceneManager* smgr = nullptr;
};

} // namespace testsupport

#endif
