// The grass atlas's smaller levels, made by the program: cells kept apart,
// the far levels faded, and anything that is not such an atlas left to the
// driver.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "GrassTexture.h"
#include "NullDevice.h"

using namespace irr;

namespace
{

class GrassTextureTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = testsupport::createQuietNullDevice();
		ASSERT_NE(nullptr, device);
		driver = device->getVideoDriver();
	}

	void TearDown() override { device->drop(); }

	//! An atlas whose every texel is fully covered, of one colour per cell.
	video::IImage* solidAtlas(u32 width, u32 height, video::ECOLOR_FORMAT format = video::ECF_A8R8G8B8)
	{
		video::IImage* image = driver->createImage(format, core::dimension2du(width, height));
		for (u32 y = 0; y < height; ++y)
			for (u32 x = 0; x < width; ++x)
				image->setPixel(x, y, video::SColor(255, 40 + 50 * (x * 4 / width), 200, 30 + 100 * (y * 2 / height)));
		return image;
	}

	IrrlichtDevice* device = nullptr;
	video::IVideoDriver* driver = nullptr;
};

TEST_F(GrassTextureTest, LevelsKeepTheCellsApartAndFadeWithDistance)
{
	video::IImage* atlas = solidAtlas(256, 128);
	const std::vector<u32> levels = makeGrassLevels(atlas, 4, 2);
	// The image's own level: only the rows at the cells' edges cleared.
	clearGrassCellEdges(atlas, 2);
	for (u32 y = 0; y < 128; ++y)
	{
		const bool edge = y == 0 || y == 63 || y == 64 || y == 127;
		EXPECT_EQ(edge ? 0u : 255u, atlas->getPixel(77, y).getAlpha()) << y;
		EXPECT_EQ(200u, atlas->getPixel(77, y).getGreen()) << y;
	}
	atlas->drop();

	u32 width = 256, height = 128, offset = 0;
	for (u32 level = 1; width > 1 || height > 1; ++level)
	{
		SCOPED_TRACE("level " + std::to_string(level));
		width = width > 1 ? width / 2 : 1;
		height = height > 1 ? height / 2 : 1;
		ASSERT_LE(offset + width * height, levels.size());
		const u32 cellHeight = height / 2;
		for (u32 y = 0; y < height; ++y)
		{
			const u32 inCell = cellHeight ? y % cellHeight : 0;
			const bool edge = cellHeight < 2 || inCell == 0 || inCell == cellHeight - 1;
			for (u32 x = 0; x < width; ++x)
			{
				const video::SColor texel(levels[offset + y * width + x]);
				// A card's top edge samples the row above it, a neighbour's
				// bottom row: none of that may show.
				if (edge)
					ASSERT_EQ(0u, texel.getAlpha()) << x << ", " << y;
				else
					ASSERT_NEAR(255.0 * grassLevelCover(level), texel.getAlpha(), 1.0) << x << ", " << y;
				// The colour stays that of its own cell, also where it is
				// clear, lifted towards white as far as the level says.
				ASSERT_NEAR(200.0 + 55.0 * grassLevelLift(level), texel.getGreen(), 1.0);
			}
		}
		offset += width * height;
	}
	EXPECT_EQ(offset, levels.size()) << "down to 1 x 1 and no further";

	// Near levels as drawn, the smallest ones gone, fading and growing paler
	// in between.
	EXPECT_EQ(1.0f, grassLevelCover(0));
	EXPECT_EQ(1.0f, grassLevelCover(1));
	EXPECT_EQ(0.0f, grassLevelLift(1));
	EXPECT_EQ(0.0f, grassLevelCover(9));
	for (u32 level = 1; level < 12; ++level)
	{
		EXPECT_LE(grassLevelCover(level), grassLevelCover(level - 1)) << level;
		EXPECT_GE(grassLevelLift(level), grassLevelLift(level - 1)) << level;
	}
}

// The cover of the smaller levels is the mean of the texels they stand for,
// and clear texels lend no colour to covered ones beside them.
TEST_F(GrassTextureTest, ColourComesFromTheCoveredTexels)
{
	video::IImage* atlas = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(16, 16));
	for (u32 y = 0; y < 16; ++y)
		for (u32 x = 0; x < 16; ++x)
			atlas->setPixel(x, y, x % 2 ? video::SColor(255, 100, 150, 50) : video::SColor(0, 0, 0, 0));
	const std::vector<u32> levels = makeGrassLevels(atlas, 1, 1);
	atlas->drop();
	ASSERT_EQ(size_t(64 + 16 + 4 + 1), levels.size());
	const video::SColor inside(levels[3 * 8 + 3]);
	EXPECT_NEAR(128, inside.getAlpha(), 1);
	EXPECT_EQ(100u, inside.getRed());
	EXPECT_EQ(150u, inside.getGreen());
	EXPECT_EQ(50u, inside.getBlue());
}

// Anything else is left to the driver's own levels, never misread.
TEST_F(GrassTextureTest, WhatIsNotSuchAnAtlasGetsNoLevels)
{
	struct Case
	{
		const char* what;
		u32 width, height, columns, rows;
		video::ECOLOR_FORMAT format;
	} cases[] = {
		{"width not a power of two", 96, 64, 4, 2, video::ECF_A8R8G8B8},
		{"height not a power of two", 64, 48, 4, 2, video::ECF_A8R8G8B8},
		{"one texel", 1, 1, 1, 1, video::ECF_A8R8G8B8},
		{"no columns", 64, 64, 0, 2, video::ECF_A8R8G8B8},
		{"no rows", 64, 64, 4, 0, video::ECF_A8R8G8B8},
		{"three rows", 64, 64, 4, 3, video::ECF_A8R8G8B8},
		{"more columns than texels", 4, 4, 8, 1, video::ECF_A8R8G8B8},
		{"no alpha channel", 64, 64, 4, 2, video::ECF_R8G8B8},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		video::IImage* image = solidAtlas(c.width, c.height, c.format);
		EXPECT_TRUE(makeGrassLevels(image, c.columns, c.rows).empty());
		image->drop();
	}
	EXPECT_TRUE(makeGrassLevels(nullptr, 4, 2).empty());
}

// The texture the program draws the grass with, from the shipped atlas; a
// missing file gives none, as any other texture.
TEST_F(GrassTextureTest, LoadsTheShippedAtlasAndNothingForAMissingFile)
{
	ASSERT_EQ(0, chdir(LUNADEL_MEDIA_DIR));
	video::ITexture* texture = loadGrassTexture(driver, "textures/grass.png", 4, 2);
	ASSERT_NE(nullptr, texture);
	EXPECT_EQ(io::path("textures/grass.png"), texture->getName().getPath());
	EXPECT_EQ(texture, loadGrassTexture(driver, "textures/grass.png", 4, 2)) << "loaded once";
	EXPECT_EQ(nullptr, loadGrassTexture(driver, "textures/no-such-grass.png", 4, 2));
}

} // namespace
