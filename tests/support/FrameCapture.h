#pragma once

// Reading back what the OpenGL driver drew, for tests in the same process.

#include <irrlicht.h>

#include <string>
#include <vector>

namespace testsupport
{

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

//! Pixels where two frames of the same size differ by more than `threshold`
//! in any channel.
std::vector<bool> differences(const Frame& a, const Frame& b, int threshold);

//! Writes the frame as an image file (PNG by its extension), for a person to look at.
bool writeFrame(irr::video::IVideoDriver* driver, const Frame& frame, const std::string& path);

} // namespace testsupport
