// Where the grass field ends in the distance it must not read as a dark hedge
// along every horizon: the top rows of the far grass are about as bright as
// the ground just beyond them. Measured in the real program's scene from
// places across the meadow; the frames are left in the build folder to look
// at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CGrassPatchSceneNode.h"
#include "FrameCapture.h"
#include "GrassField.h"
#include "Views.h"
#include "WalkThroughGL.h"

using namespace irr;

namespace
{

// Rows of the grass's far edge and of the ground beyond it, per column.
// Near the horizon a row of pixels spans hundreds of units of ground, and
// the fog lifts the ground with distance: three rows are what lies right
// beyond the grass.
const int BAND = 3;
// A pixel belongs to what changes it by more than this in any channel.
const int CHANGED = 2;

struct EdgeFigures
{
	int columns = 0;
	double grass = 0;  //!< mean luma of the grass's top rows
	double ground = 0; //!< mean luma of the ground just above them
	double under = 0;  //!< mean luma of the ground the top rows hide
	double ratio() const { return ground > 0 ? grass / ground : 0; }
};

class GrassEdgeGL : public testsupport::WalkThroughGLTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(WalkThroughTest::SetUp());
		ASSERT_NO_FATAL_FAILURE(start());
	}

	//! The frame again, at the scene time the view renderer left it.
	testsupport::Frame drawAgain() { return capture(0); }

	void showGrass(bool visible)
	{
		for (scene::CGrassPatchSceneNode* patch : grass)
			if (patch)
				patch->setVisible(visible);
	}

	//! Column by column: the topmost rows the grass changes against the
	//! rows of bare ground right above them.
	EdgeFigures measureEdge(const views::View& view)
	{
		views::ViewRenderer renderer(app);
		// The renderer leaves the clock stopped: the frames below are of one
		// moment, with the walker, the wind and the grass as they were.
		renderer.show(view);
		const testsupport::Frame full = drawAgain();
		showGrass(false);
		const testsupport::Frame noGrass = drawAgain();
		app.terrain->setVisible(false);
		const testsupport::Frame bare = drawAgain();
		app.terrain->setVisible(true);
		showGrass(true);
		testsupport::writeFrame(app.driver, full,
			std::string(LUNADEL_BINARY_DIR) + "/grass-edge-" + view.name + ".png");

		const std::vector<bool> byGrass = testsupport::differences(full, noGrass, CHANGED);
		const std::vector<bool> byTerrain = testsupport::differences(noGrass, bare, CHANGED);
		const int w = full.width, h = full.height;
		EdgeFigures f;
		double grassSum = 0, groundSum = 0, underSum = 0;
		int grassCount = 0, groundCount = 0;
		for (int x = 0; x < w; ++x)
		{
			int top = 0;
			while (top < h && !byGrass[size_t(top) * w + x])
				++top;
			if (top < BAND || top + BAND > h)
				continue;
			double g = 0, b = 0, u = 0;
			int gn = 0, bn = 0;
			for (int y = top; y < top + BAND; ++y)
				if (byGrass[size_t(y) * w + x])
				{
					g += testsupport::luma(full.at(x, y));
					u += testsupport::luma(noGrass.at(x, y));
					++gn;
				}
			for (int y = top - BAND; y < top; ++y)
				if (byTerrain[size_t(y) * w + x])
				{
					b += testsupport::luma(noGrass.at(x, y));
					++bn;
				}
			// Only where the grass ends against ground, not against the sky
			// or a tree.
			if (gn < BAND / 2 || bn < BAND)
				continue;
			grassSum += g;
			underSum += u;
			grassCount += gn;
			groundSum += b;
			groundCount += bn;
			++f.columns;
		}
		if (grassCount && groundCount)
		{
			f.grass = grassSum / grassCount;
			f.ground = groundSum / groundCount;
			f.under = underSum / grassCount;
		}
		return f;
	}
};

TEST_F(GrassEdgeGL, FarEdgeOfTheGrassIsAsBrightAsTheGroundBeyond)
{
	const views::View places[] = {
		{"meadow", "Across the meadow to the far trees", core::vector3df(2300, 0, 900),
			core::vector3df(1700, 30, 400)},
		{"oak", "Across the meadow towards an oak", core::vector3df(1700, 0, 100),
			core::vector3df(800, 120, 900)},
		{"hills", "Along the valley to the hills", core::vector3df(1200, 0, 1300),
			core::vector3df(-2000, 60, 1000)},
	};
	for (const views::View& place : places)
	{
		SCOPED_TRACE(place.name);
		const EdgeFigures f = measureEdge(place);
		std::printf("%s: far edge of the grass %.1f, ground beyond %.1f (ratio %.2f, %d columns); "
			    "without the grass those pixels are %.1f\n",
			place.name, f.grass, f.ground, f.ratio(), f.columns, f.under);
		ASSERT_GT(f.columns, 100) << "the view shows too little of the grass's far edge";
		EXPECT_GE(f.ratio(), 0.8);
		EXPECT_LE(f.ratio(), 1.25);
	}
}

} // namespace
