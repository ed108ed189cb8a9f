#include "FrameCapture.h"

#include <cstdlib>

#include <GL/gl.h>

#include <algorithm>

namespace testsupport
{

Frame readBackBuffer(int width, int height)
{
	Frame frame;
	frame.width = width;
	frame.height = height;
	frame.rgb.resize(3 * width * height);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());

	// OpenGL starts at the bottom row.
	const int row = 3 * width;
	for (int y = 0; y < height / 2; ++y)
		std::swap_ranges(frame.rgb.begin() + row * y, frame.rgb.begin() + row * (y + 1),
			frame.rgb.begin() + row * (height - 1 - y));
	return frame;
}

bool writeFrame(irr::video::IVideoDriver* driver, const Frame& frame, const std::string& path)
{
	irr::video::IImage* image = driver->createImage(irr::video::ECF_R8G8B8,
		irr::core::dimension2du(frame.width, frame.height));
	if (!image)
		return false;
	for (int y = 0; y < frame.height; ++y)
		for (int x = 0; x < frame.width; ++x)
			image->setPixel(x, y, frame.colour(x, y));
	const bool written = driver->writeImageToFile(image, path.c_str());
	image->drop();
	return written;
}

std::vector<bool> differences(const Frame& a, const Frame& b, int threshold)
{
	std::vector<bool> mask(a.width * a.height);
	for (int i = 0; i < a.width * a.height; ++i)
		for (int c = 0; c < 3; ++c)
			if (std::abs(int(a.rgb[3 * i + c]) - int(b.rgb[3 * i + c])) > threshold)
				mask[i] = true;
	return mask;
}

} // namespace testsupport
