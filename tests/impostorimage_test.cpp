// The far picture's colour: given the colour the tree shows round it, the
// picture shown in front of the hills must show that colour, whatever part
// of it the filter lets through from behind.

#include <gtest/gtest.h>

#include <cmath>

#include "TreePictureImage.h"

namespace picture = irr::scene::picture;

namespace
{

//! What the far quad shows of `image` in front of `behind`: each pixel the
//! blend of a 2 x 2 block; the mean over the pixels covered at least half.
void shownMean(const picture::RGBAImage& image, const double behind[3], double out[3])
{
	double sum[3] = {0, 0, 0};
	int count = 0;
	for (int y = 0; y + 1 < image.height; ++y)
		for (int x = 0; x + 1 < image.width; ++x)
		{
			double colour[3] = {0, 0, 0}, alpha = 0;
			for (int k = 0; k < 4; ++k)
			{
				const uint8_t* p = image.at(x + (k & 1), y + (k >> 1));
				for (int c = 0; c < 3; ++c)
					colour[c] += 0.25 * p[3] / 255.0 * p[c];
				alpha += 0.25 * p[3] / 255.0;
			}
			if (alpha < 0.5)
				continue;
			for (int c = 0; c < 3; ++c)
				sum[c] += colour[c] + (1.0 - alpha) * behind[c];
			++count;
		}
	for (int c = 0; c < 3; ++c)
		out[c] = count ? sum[c] / count : 0;
}

struct Case
{
	const char* name;
	int holeEvery; //!< every n-th texel clear (0: none)
	double target[3];
};

} // namespace

TEST(ImpostorImage, ShownColourMeetsTheTargetInFrontOfTheHills)
{
	const double behind[3] = {82, 96, 128};
	const Case cases[] = {
		{"solid crown, darker", 0, {40, 60, 50}},
		{"lacy crown, darker than the hills behind", 3, {40, 60, 50}},
		{"lacy crown, brighter", 4, {120, 150, 110}},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		picture::RGBAImage image(16, 16);
		for (int y = 0; y < 16; ++y)
			for (int x = 0; x < 16; ++x)
			{
				uint8_t* p = image.at(x, y);
				p[0] = 90;
				p[1] = 110;
				p[2] = 70;
				p[3] = test.holeEvery && (x + 16 * y) % test.holeEvery == 0 ? 0 : 255;
			}
		picture::matchShownColour(image, test.target, behind);
		double shown[3];
		shownMean(image, behind, shown);
		for (int c = 0; c < 3; ++c)
			EXPECT_NEAR(shown[c], test.target[c], 1.0) << "channel "
								   << "RGB"[c];
	}
}

TEST(ImpostorImage, AnEmptyPictureStaysEmptyAndAnUnreachableTargetGivesBlack)
{
	const double behind[3] = {82, 96, 128};
	picture::RGBAImage empty(4, 4);
	const double target[3] = {50, 50, 50};
	picture::matchShownColour(empty, target, behind);
	for (uint8_t v : empty.rgba)
		EXPECT_EQ(v, 0);

	// Darker than what the gaps alone let through: as dark as it gets.
	picture::RGBAImage lacy(8, 8);
	for (int i = 0; i < 64; ++i)
	{
		uint8_t* p = lacy.at(i % 8, i / 8);
		p[0] = p[1] = p[2] = 100;
		p[3] = i % 2 ? 255 : 0;
	}
	const double black[3] = {0, 0, 0};
	picture::matchShownColour(lacy, black, behind);
	for (int i = 0; i < 64; ++i)
		for (int c = 0; c < 3; ++c)
			ASSERT_EQ(lacy.at(i % 8, i / 8)[c], 0) << "texel " << i;
}
