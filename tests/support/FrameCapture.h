#pragma once

// Reading back what the OpenGL driver drew, for tests in the same process.

#include <irrlicht.h>

#include <string>
#include <vector>

namespace testsupport
{

//! A change between two frames, in any channel, that counts a pixel as
//! clearly different (covered by what one frame has and the other lacks).
constexpr int CLEAR_DIFFERENCE = 24;

//! An RGB frame, rows from the top.
struct Frame
{
	int width = 0;
	int height = 0;
	std::vector<irr::u8> rgb;

	const irr::u8* at(int x, int y) const { return &rgb[3 * (y * width + x)]; }
	irr::video::SColor colour(int x, int y) const
	{
		const irr::u8* p = at(x, y);
		return irr::video::SColor(255, p[0], p[1], p[2]);
	}
};

//! The back buffer as drawn so far: call it between beginScene and endScene.
Frame readBackBuffer(int width, int height);

//! An OpenGL window of `width` x `height` that logs only errors, or null
//! when no display can be opened.
irr::IrrlichtDevice* createOpenGLDevice(int width, int height);

//! One frame of the device's scene manager on a `background`: the device's
//! events first, then the scene drawn and read back before it is shown.
Frame drawAndRead(irr::IrrlichtDevice* device, irr::video::SColor background);

//! The same with the scene clock put at `timeMs` after the device's events,
//! so that every frame of a time is the same.
Frame drawAndReadAt(irr::IrrlichtDevice* device, irr::video::SColor background, irr::u32 timeMs);

//! Brightness of an RGB pixel, 0.299 R + 0.587 G + 0.114 B.
inline double luma(const irr::u8* p)
{
	return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

//! Mean luma of the pixels in `mask`, and how many they are; 0 for none.
double maskedMeanLuma(const Frame& frame, const std::vector<bool>& mask, long& count);

//! Pixels where two frames of the same size differ by more than `threshold`
//! in any channel.
std::vector<bool> differences(const Frame& a, const Frame& b, int threshold);

//! Pixels that a drawing covers at least half, from the frames with and
//! without it in front of two backgrounds (the sky and the plain grey that
//! shows without it): a pixel's colour is a * drawing + (1 - a) * background,
//! so the difference between the two backgrounds shrinks by the coverage a.
//! Where the two backgrounds hardly differ (the moon, say), a change by more
//! than `clearDifference` in any channel counts as covered.
std::vector<bool> halfCoveredPixels(const Frame& with, const Frame& withOnGrey, const Frame& without,
	const Frame& withoutOnGrey, int clearDifference);

//! Writes the frame as an image file (PNG by its extension), for a person to look at.
bool writeFrame(irr::video::IVideoDriver* driver, const Frame& frame, const std::string& path);

} // namespace testsupport
