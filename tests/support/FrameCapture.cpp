/*
 * Renders a scene through an OpenGL device, copies its pixels into memory and compares such
 * frames. Both public drawing calls end in one helper that reads the back buffer after drawAll and
 * before endScene, while the frame is still there. Masks hold one flag per pixel in the frame's
 * row order, so flag i belongs to the three bytes from 3 * i.
 */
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
	// Rows must lie end to end: with OpenGL's default alignment of 4, a row of 129 pixels would
	// take 388 bytes instead of 387 and overrun the buffer.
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

irr::IrrlichtDevice* createOpenGLDevice(int width, int height)
{
	irr::SIrrlichtCreationParameters params;
	params.DriverType = irr::video::EDT_OPENGL;
	params.WindowSize = irr::core::dimension2du(width, height);
	params.LoggingLevel = irr::ELL_ERROR;
	return irr::createDeviceEx(params);
}

namespace
{

Frame drawAndRead(irr::IrrlichtDevice* device, irr::video::SColor background, const irr::u32* timeMs)
{
	irr::video::IVideoDriver* driver = device->getVideoDriver();
	device->run();
	// run() advances the device's timer, so a fixed time has to be set after it and before
	// drawAll, which animates the scene by that clock.
	if (timeMs)
		device->getTimer()->setTime(*timeMs);
	driver->beginScene(true, true, background);
	device->getSceneManager()->drawAll();
	const irr::core::dimension2du size = driver->getScreenSize();
	Frame frame = readBackBuffer(int(size.Width), int(size.Height));
	driver->endScene();
	return frame;
}

} // namespace

Frame drawAndRead(irr::IrrlichtDevice* device, irr::video::SColor background)
{
	return drawAndRead(device, background, nullptr);
}

Frame drawAndReadAt(irr::IrrlichtDevice* device, irr::video::SColor background, irr::u32 timeMs)
{
	return drawAndRead(device, background, &timeMs);
}

double maskedMeanLuma(const Frame& frame, const std::vector<bool>& mask, long& count)
{
	double sum = 0;
	count = 0;
	for (size_t i = 0; i < mask.size(); ++i)
		if (mask[i])
		{
			sum += luma(&frame.rgb[3 * i]);
			++count;
		}
	return count ? sum / count : 0;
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

std::vector<bool> halfCoveredPixels(const Frame& with, const Frame& withOnGrey, const Frame& without,
	const Frame& withoutOnGrey, int clearDifference)
{
	std::vector<bool> mask(with.rgb.size() / 3);
	for (size_t i = 0; i < mask.size(); ++i)
	{
		int channel = 0, spread = 0;
		for (int c = 0; c < 3; ++c)
		{
			const int d = int(without.rgb[3 * i + c]) - int(withoutOnGrey.rgb[3 * i + c]);
			if (std::abs(d) > std::abs(spread))
			{
				spread = d;
				channel = c;
			}
		}
		// With so small a spread, rounding would decide the ratio, so the pixel is judged by its
		// change on the first background alone.
		if (std::abs(spread) < 40)
		{
			for (int c = 0; c < 3; ++c)
				mask[i] = mask[i]
					|| std::abs(int(with.rgb[3 * i + c]) - int(without.rgb[3 * i + c])) > clearDifference;
			continue;
		}
		const int remaining = int(with.rgb[3 * i + channel]) - int(withOnGrey.rgb[3 * i + channel]);
		// Say the backgrounds are 200 and 100 (spread 100) and the drawing leaves 150 and 110
		// (remaining 40): 80 <= 100, so the pixel counts. The sign makes a negative spread work
		// alike, and exactly half still counts.
		mask[i] = 2 * remaining * (spread > 0 ? 1 : -1) <= std::abs(spread);
	}
	return mask;
}

} // namespace testsupport
