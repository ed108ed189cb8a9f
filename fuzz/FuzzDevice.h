#ifndef LUNADEL_FUZZ_FUZZDEVICE_H
#define LUNADEL_FUZZ_FUZZDEVICE_H

#include <irrlicht.h>

#include "NullDevice.h"

//! The one null device of a fuzzing run, quiet and made on first use: every
//! input reuses it instead of paying for a device of its own. Null when none
//! can be made.
inline irr::IrrlichtDevice* fuzzDevice()
{
	static irr::IrrlichtDevice* const device = testsupport::createQuietNullDevice();
	return device;
}

#endif
