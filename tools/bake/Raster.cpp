/*
 * Colour helpers and a float image that is turned into an encoded file through an Irrlicht image.
 * Pixels stay as floats while they are worked on and become bytes only in writeImage. Colour
 * bleeding has to run before writing if the file is to contain it.
 */
#include "Raster.h"

#include "SafeOutput.h"

#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

using namespace irr;

namespace bake
{

Rgba mix(const Rgba& x, const Rgba& y, float t)
{
	return Rgba(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
		x.a + (y.a - x.a) * t);
}

Rgba scaled(const Rgba& c, float f)
{
	// Alpha is left alone, so brightening or darkening does not change coverage.
	return Rgba(c.r * f, c.g * f, c.b * f, c.a);
}

Rgba rgb255(int r, int g, int b)
{
	return Rgba(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f);
}

Raster::Raster(int width, int height, const Rgba& fill)
	: Width(width), Height(height), Pixels(size_t(width) * size_t(height), fill)
{
}

void Raster::bleedIntoTransparent()
{
	// Grow the covered area one ring at a time; each new pixel takes the mean
	// colour of its covered neighbours.
	std::vector<uint8_t> known(Pixels.size());
	for (size_t i = 0; i < Pixels.size(); ++i)
		known[i] = Pixels[i].a > 0.0f ? 1 : 0;
	bool grew = true;
	// Alpha stays 0 on the filled pixels; only their hidden colour changes, which texture
	// filtering can mix in at the edges. An image with no covered pixel ends after one pass.
	while (grew)
	{
		grew = false;
		// New pixels are marked in a copy, so this pass reads only earlier rings and the result
		// does not depend on scan order.
		std::vector<uint8_t> next = known;
		for (int y = 0; y < Height; ++y)
		{
			for (int x = 0; x < Width; ++x)
			{
				const size_t i = size_t(y) * size_t(Width) + size_t(x);
				if (known[i])
					continue;
				float r = 0, g = 0, b = 0, n = 0;
				for (int dy = -1; dy <= 1; ++dy)
				{
					for (int dx = -1; dx <= 1; ++dx)
					{
						const int nx = x + dx, ny = y + dy;
						if (nx < 0 || ny < 0 || nx >= Width || ny >= Height)
							continue;
						const size_t j = size_t(ny) * size_t(Width) + size_t(nx);
						if (!known[j])
							continue;
						r += Pixels[j].r;
						g += Pixels[j].g;
						b += Pixels[j].b;
						n += 1;
					}
				}
				if (n > 0)
				{
					Pixels[i].r = r / n;
					Pixels[i].g = g / n;
					Pixels[i].b = b / n;
					next[i] = 1;
					grew = true;
				}
			}
		}
		known.swap(next);
	}
}

namespace
{

uint32_t toByte(float v)
{
	// Clamping comes first because 1.2 would give 306, too large for a byte; 0.5 rounds to 128.
	const float c = std::min(1.0f, std::max(0.0f, v));
	return uint32_t(std::lround(c * 255.0f));
}

} // namespace

bool writeImage(video::IVideoDriver* driver, const Raster& raster, const std::string& path,
	ImageKind kind, int jpegQuality)
{
	const bool alpha = kind == ImageKind::PngRgba;
	const core::dimension2d<u32> size(u32(raster.width()), u32(raster.height()));
	video::IImage* image =
		driver->createImage(alpha ? video::ECF_A8R8G8B8 : video::ECF_R8G8B8, size);
	if (!image)
		return false;
	for (int y = 0; y < raster.height(); ++y)
	{
		for (int x = 0; x < raster.width(); ++x)
		{
			const Rgba& c = raster.at(x, y);
			image->setPixel(u32(x), u32(y),
				video::SColor(alpha ? toByte(c.a) : 255u, toByte(c.r), toByte(c.g), toByte(c.b)));
		}
	}
	const u32 param = kind == ImageKind::Jpeg ? u32(jpegQuality) : 0u;
	std::string bytes, why;
	// A failed encode skips the write, and the image is dropped on either outcome.
	const bool ok = lunadel::output::encodeImage(driver, image, path, bytes, why, param)
		&& lunadel::output::writeFileWhole(path, bytes, why);
	image->drop();
	if (!ok)
		std::fprintf(stderr, "lunadel-bake: %s\n", why.c_str());
	return ok;
}

} // namespace bake
