#include "GrassTexture.h"

#include "MediaGuard.h"

using namespace irr;

namespace
{

// What each level keeps of its cover, and how far its colour is lifted
// towards white. At the window's size the driver draws the grass from level
// 2 on beyond some 60 units, from level 3 beyond some 300 and from level 4
// beyond some 800: the walker's surroundings stay as drawn, the far grass is
// gone before the field ends, so that its edge melts into the ground. Lit by
// the blue ambient light alone, a paler blade takes on some of the fog's
// brightness that the ground beyond gets and the grass, drawn without fog,
// does not.
const f32 LEVEL_COVER[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.05f, 0.0f};
const f32 LEVEL_LIFT[] = {0.0f, 0.0f, 0.0f, 0.35f, 0.7f};
const u32 LEVELS_WITH_COVER = sizeof(LEVEL_COVER) / sizeof(LEVEL_COVER[0]);
const u32 LEVELS_WITH_LIFT = sizeof(LEVEL_LIFT) / sizeof(LEVEL_LIFT[0]);

bool isPowerOfTwo(u32 n)
{
	return n && !(n & (n - 1));
}

//! One texel of a level in progress: straight colour and cover.
struct Texel
{
	f32 a, r, g, b;
};

std::vector<Texel> texelsOf(video::IImage* image)
{
	const core::dimension2du size = image->getDimension();
	std::vector<Texel> texels(size_t(size.Width) * size.Height);
	for (u32 y = 0; y < size.Height; ++y)
		for (u32 x = 0; x < size.Width; ++x)
		{
			const video::SColor c = image->getPixel(x, y);
			texels[size_t(y) * size.Width + x] = {f32(c.getAlpha()), f32(c.getRed()),
				f32(c.getGreen()), f32(c.getBlue())};
		}
	return texels;
}

//! The next smaller level: each texel the mean of the two by two below it,
//! colours weighted by their cover so that clear texels add no colour of
//! their own where there is cover beside them.
std::vector<Texel> halve(const std::vector<Texel>& level, u32 width, u32 height, u32 newWidth,
	u32 newHeight)
{
	std::vector<Texel> out(size_t(newWidth) * newHeight);
	const u32 stepX = width / newWidth, stepY = height / newHeight;
	for (u32 y = 0; y < newHeight; ++y)
		for (u32 x = 0; x < newWidth; ++x)
		{
			f32 a = 0, r = 0, g = 0, b = 0, plainR = 0, plainG = 0, plainB = 0;
			for (u32 dy = 0; dy < stepY; ++dy)
				for (u32 dx = 0; dx < stepX; ++dx)
				{
					const Texel& t = level[size_t(y * stepY + dy) * width + x * stepX + dx];
					a += t.a;
					r += t.r * t.a;
					g += t.g * t.a;
					b += t.b * t.a;
					plainR += t.r;
					plainG += t.g;
					plainB += t.b;
				}
			const f32 n = f32(stepX * stepY);
			Texel& t = out[size_t(y) * newWidth + x];
			if (a > 0)
				t = {a / n, r / a, g / a, b / a};
			else
				t = {0, plainR / n, plainG / n, plainB / n};
		}
	return out;
}

u32 byte(f32 v)
{
	return u32(core::clamp(v + 0.5f, 0.0f, 255.0f));
}

//! Appends a level as the driver takes it: its cover faded and its colour
//! lifted, the rows at the cells' tops and bottoms clear.
void appendLevel(std::vector<u32>& out, const std::vector<Texel>& level, u32 width, u32 height,
	u32 index, u32 rows)
{
	const f32 cover = grassLevelCover(index);
	const f32 lift = grassLevelLift(index);
	const u32 cellHeight = height / rows;
	for (u32 y = 0; y < height; ++y)
	{
		const u32 inCell = cellHeight ? y % cellHeight : 0;
		const bool edge = cellHeight < 2 || inCell == 0 || inCell == cellHeight - 1;
		for (u32 x = 0; x < width; ++x)
		{
			const Texel& t = level[size_t(y) * width + x];
			const f32 a = edge ? 0.0f : t.a * cover;
			out.push_back(video::SColor(byte(a), byte(t.r + (255 - t.r) * lift),
				byte(t.g + (255 - t.g) * lift), byte(t.b + (255 - t.b) * lift))
					      .color);
		}
	}
}

} // namespace

f32 grassLevelCover(u32 level)
{
	return level < LEVELS_WITH_COVER ? LEVEL_COVER[level] : 0.0f;
}

f32 grassLevelLift(u32 level)
{
	return level < LEVELS_WITH_LIFT ? LEVEL_LIFT[level] : 1.0f;
}

std::vector<u32> makeGrassLevels(video::IImage* image, u32 columns, u32 rows)
{
	if (!image || image->getColorFormat() != video::ECF_A8R8G8B8 || !columns || !rows)
		return {};
	const core::dimension2du size = image->getDimension();
	if (!isPowerOfTwo(size.Width) || !isPowerOfTwo(size.Height) || size.Width < columns
		|| size.Height < rows || !isPowerOfTwo(columns) || !isPowerOfTwo(rows)
		|| (size.Width == 1 && size.Height == 1))
		return {};

	std::vector<u32> out;
	std::vector<Texel> level = texelsOf(image);
	u32 width = size.Width, height = size.Height;
	for (u32 index = 1; width > 1 || height > 1; ++index)
	{
		const u32 newWidth = width > 1 ? width / 2 : 1, newHeight = height > 1 ? height / 2 : 1;
		level = halve(level, width, height, newWidth, newHeight);
		width = newWidth;
		height = newHeight;
		appendLevel(out, level, width, height, index, rows);
	}
	return out;
}

void clearGrassCellEdges(video::IImage* image, u32 rows)
{
	if (!image || !rows)
		return;
	const core::dimension2du size = image->getDimension();
	const u32 cellHeight = size.Height / rows;
	for (u32 y = 0; y < size.Height; ++y)
	{
		const u32 inCell = cellHeight ? y % cellHeight : 0;
		if (cellHeight >= 2 && inCell != 0 && inCell != cellHeight - 1)
			continue;
		for (u32 x = 0; x < size.Width; ++x)
		{
			video::SColor c = image->getPixel(x, y);
			c.setAlpha(0);
			image->setPixel(x, y, c);
		}
	}
}

video::ITexture* loadGrassTexture(video::IVideoDriver* driver, const io::path& path, u32 columns,
	u32 rows)
{
	if (video::ITexture* loaded = driver->findTexture(path))
		return loaded;
	video::IImage* image = scene::createGuardedImage(driver, path);
	if (!image)
		return nullptr;
	// The driver keeps an image of this size as it is, and takes levels for it.
	const core::dimension2du size = image->getDimension();
	const core::dimension2du largest = driver->getMaxTextureSize();
	std::vector<u32> levels;
	if (driver->getTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS) && size.Width <= largest.Width
		&& size.Height <= largest.Height)
		levels = makeGrassLevels(image, columns, rows);
	// Up close too, where a card's top edge is a texel's width.
	if (!levels.empty())
		clearGrassCellEdges(image, rows);
	video::ITexture* texture = driver->addTexture(path, image, levels.empty() ? nullptr : levels.data());
	image->drop();
	return texture;
}
