#pragma once

#include <string>
#include <vector>

namespace irr
{
namespace video
{
class IVideoDriver;
}
}

namespace bake
{

struct Rgba
{
	float r = 0, g = 0, b = 0, a = 1;

	Rgba() = default;
	Rgba(float red, float green, float blue, float alpha = 1.0f)
		: r(red), g(green), b(blue), a(alpha) {}
};

Rgba mix(const Rgba& x, const Rgba& y, float t);
Rgba scaled(const Rgba& c, float f);
//! A colour given in 0..255 channels.
Rgba rgb255(int r, int g, int b);

//! A picture in floating point, channels 0..1, row 0 at the top.
class Raster
{
public:
	Raster(int width, int height, const Rgba& fill = Rgba());

	int width() const { return Width; }
	int height() const { return Height; }
	Rgba& at(int x, int y) { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
	const Rgba& at(int x, int y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }

	//! Colour under alpha 0 takes the colour of the nearest covered pixel, so that
	//! filtering and mipmaps blend towards the picture's own colour, not black.
	void bleedIntoTransparent();

private:
	int Width;
	int Height;
	std::vector<Rgba> Pixels;
};

enum class ImageKind
{
	Jpeg,
	PngRgb,
	PngRgba,
	Bmp
};

//! Writes through the engine's own image writers, so the files are what the
//! engine reads back. Returns false when the file cannot be written.
bool writeImage(irr::video::IVideoDriver* driver, const Raster& raster, const std::string& path,
	ImageKind kind, int jpegQuality = 90);

} // namespace bake
