#pragma once

#include <irrlicht.h>

namespace testsupport
{

//! A device with the null driver that keeps its log to itself: the whole
//! scene graph without a display.
inline irr::IrrlichtDevice* createQuietNullDevice()
{
	irr::SIrrlichtCreationParameters params;
	params.DriverType = irr::video::EDT_NULL;
	params.LoggingLevel = irr::ELL_NONE;
	return irr::createDeviceEx(params);
}

} // namespace testsupport
