// The scene reads as one moonlit place: in the fixed views of the real
// program, grass is as bright as the ground beside it and of its hue, the
// trees' leaves stand in the same light as the meadow, and the temple's
// stone shows its courses. Drawn by OpenGL under Xvfb; the views'
// pictures are left in the build folder to look at.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Views.h"
#include "WalkThroughGL.h"

namespace
{

// The stone on the temple view, where its blocks and joints plainly show:
// its pixels deviate by 12.9 levels of 255 (8.5 with a plain texture, 7.0
// with the old, nearly flat sandstone: most of it the shading from face to
// face), and what the texture adds to them by 10.4 (0 and 0.8).
const double STONE_DEVIATION_FLOOR = 10.5;
const double STONE_TEXTURE_FLOOR = 5.0;
// Leaves against the meadow in the same view: lit as by day they were 1.4
// to 2.2 times as bright; now 1.02 to 1.17, and 0.64 to 0.95 times as
// saturated.
const double LEAF_BRIGHTNESS_LOW = 0.75;
const double LEAF_BRIGHTNESS_HIGH = 1.35;
const double LEAF_SATURATION_HIGH = 1.3;

class LookGL : public testsupport::WalkThroughGLTest
{
};

TEST_F(LookGL, GrassMatchesTheGroundLeavesTheMeadowAndTheStoneShowsInEveryView)
{
	ASSERT_NO_FATAL_FAILURE(start());
	views::ViewRenderer renderer(app);
	for (const views::View& view : views::measuredViews())
	{
		SCOPED_TRACE(view.name);
		const views::Frame frame = renderer.show(view);
		views::writePng(app.driver, frame,
			std::string(LUNADEL_BINARY_DIR) + "/look-" + view.name + ".png");
		const views::Figures f = renderer.measure();
		std::printf("%s: grass %.1f ground %.1f (ratio %.2f), hues %.0f / %.0f, stone %.1f / %.1f, "
			    "leaves / meadow %.2f, saturation %.2f (%d px)\n",
			view.name, f.grass.luma, f.ground.luma, f.brightnessRatio(), f.grass.hue, f.ground.hue,
			f.stone.lumaDeviation, f.stoneTexture, f.leafBrightnessRatio(), f.leafSaturationRatio(),
			f.leaves.count);

		// Enough of both to compare, in every view.
		ASSERT_GT(f.grass.count, 2000);
		ASSERT_GT(f.ground.count, 2000);
		EXPECT_GE(f.brightnessRatio(), 0.7);
		EXPECT_LE(f.brightnessRatio(), 1.4);
		EXPECT_LE(f.hueDifference(), 40.0);

		if (std::string(view.name) == "willows")
		{
			ASSERT_GT(f.leaves.count, 20000) << "the willows fill much of the view";
		}
		if (f.leaves.count > 2000)
		{
			EXPECT_GE(f.leafBrightnessRatio(), LEAF_BRIGHTNESS_LOW);
			EXPECT_LE(f.leafBrightnessRatio(), LEAF_BRIGHTNESS_HIGH);
			EXPECT_LE(f.leafSaturationRatio(), LEAF_SATURATION_HIGH);
		}

		if (std::string(view.name) == "temple")
		{
			ASSERT_GT(f.stone.count, 50000) << "the temple fills much of the view";
			EXPECT_GT(f.stone.lumaDeviation, STONE_DEVIATION_FLOOR);
			EXPECT_GT(f.stoneTexture, STONE_TEXTURE_FLOOR);
		}
	}
}

} // namespace
