#ifndef LUNADEL_TESTS_NULLDEVICETEST_H
#define LUNADEL_TESTS_NULLDEVICETEST_H

#include "DeviceTest.h"
#include "NullDevice.h"

namespace testsupport
{

//! A quiet null device with its driver and scene manager, and nothing in the
//! scene: the whole scene graph without a display. A fixture that needs more
//! calls NullDeviceTest::SetUp first (under ASSERT_NO_FATAL_FAILURE) and
//! NullDeviceTest::TearDown once it has let go of what the device made.
class NullDeviceTest : public DeviceTest
{
protected:
	void SetUp() override
	{
		take(createQuietNullDevice());
		ASSERT_TRUE(device);
	}
};

} // namespace testsupport

#endif
