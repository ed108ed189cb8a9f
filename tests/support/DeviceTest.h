#ifndef LUNADEL_TESTS_DEVICETEST_H
#define LUNADEL_TESTS_DEVICETEST_H

#include <gtest/gtest.h>
#include <irrlicht.h>

namespace testsupport
{

//! What the device fixtures share: a device of the test's own, with its
//! driver and scene manager, dropped after each test.
class DeviceTest : public ::testing::Test
{
protected:
	//! Takes `made` as the test's device; null when it could not be made.
	void take(irr::IrrlichtDevice* made)
	{
		device = made;
		driver = device ? device->getVideoDriver() : nullptr;
		smgr = device ? device->getSceneManager() : nullptr;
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
