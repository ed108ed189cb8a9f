// Smooth switches to the far pictures in the real scene (without the grass,
// which sways from frame to frame, and without the building, which hides a
// tree from some sides), seen from eight directions round each design, one
// case each: the picture taken from nearest the viewer's side and height
// covers what the tree covers, and walking through the band where the tree
// fades into its picture, and through the one where the full branches give
// way to the mid ones, no frame's brightness of the tree jumps. Off, the
// scene draws bit for bit what it drew before smooth switches were turned
// on.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CTreeSceneNode.h"
#include "Controls.h"
#include "Forest.h"
#include "FrameCapture.h"
#include "WalkThroughGL.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::CLEAR_DIFFERENCE;
using testsupport::DESIGN_NAMES;
using testsupport::EYE_HEIGHT;
using testsupport::Frame;
using testsupport::WINDOW_HEIGHT;
using testsupport::WINDOW_WIDTH;

namespace
{

const int DIRECTIONS = 8;
//! How far the walker walks in a frame at 60 frames a second.
const f32 WALK_STEP = 5.0f;

//! Pixels covered in both masks against pixels covered in either.
double overlap(const std::vector<bool>& a, const std::vector<bool>& b)
{
	long both = 0, either = 0;
	for (size_t i = 0; i < a.size(); ++i)
	{
		both += a[i] && b[i];
		either += a[i] || b[i];
	}
	return either ? double(both) / double(either) : 0.0;
}

//! The same allowing a pixel's offset: the share of the pixels of each mask
//! that the other covers within a pixel. A lacy crown's picture, resampled
//! to one texel a pixel, moves single leaves by a pixel here and there.
double nearOverlap(const std::vector<bool>& a, const std::vector<bool>& b)
{
	auto near = [](const std::vector<bool>& m, int x, int y) {
		for (int dy = -1; dy <= 1; ++dy)
			for (int dx = -1; dx <= 1; ++dx)
			{
				const int nx = x + dx, ny = y + dy;
				if (nx >= 0 && nx < WINDOW_WIDTH && ny >= 0 && ny < WINDOW_HEIGHT && m[size_t(ny) * WINDOW_WIDTH + nx])
					return true;
			}
		return false;
	};
	long matched = 0, total = 0;
	for (int y = 0; y < WINDOW_HEIGHT; ++y)
		for (int x = 0; x < WINDOW_WIDTH; ++x)
		{
			const size_t i = size_t(y) * WINDOW_WIDTH + x;
			if (a[i])
				matched += near(b, x, y), ++total;
			if (b[i])
				matched += near(a, x, y), ++total;
		}
	return total ? double(matched) / double(total) : 0.0;
}

class SmoothSwitchGL : public testsupport::TreesInViewGLTest
{
protected:
	//! The pixels `tree` covers at least half, as farswitch-gl-test finds them.
	std::vector<bool> halfCoveredBy(CTreeSceneNode* tree, Frame* with)
	{
		Frame without, withoutOnGrey, withOnGrey;
		tree->setVisible(false);
		captureOnSkyAndGrey(without, withoutOnGrey);
		tree->setVisible(true);
		captureOnSkyAndGrey(*with, withOnGrey);
		return testsupport::halfCoveredPixels(*with, withOnGrey, without, withoutOnGrey, CLEAR_DIFFERENCE);
	}
};

} // namespace

TEST_F(SmoothSwitchGL, OffDrawsWhatItDrewBeforeAtEveryBand)
{
	CTreeSceneNode* tree = trees[3];
	tree->updateAbsolutePosition();
	const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
	const f32 switchDistance = 1300.0f + tree->getSize();
	const core::vector3df away(-0.6f, 0.0f, -0.8f);
	const f32 midSwitch = 500.0f + tree->getSize();
	// Near, mid, in each band (which ends at its switch), just beyond each
	// switch, and far; and what the tree draws there with smooth switches
	// on: what it draws without them, both its meshes through the pattern,
	// or its picture alone.
	enum EOn
	{
		SAME,
		DITHERED,
		PICTURE
	};
	const struct
	{
		f32 distance;
		EOn on;
	} places[] = {{300.0f, SAME}, {1000.0f, SAME}, {switchDistance * 0.97f, DITHERED}, {switchDistance * 1.03f, PICTURE},
		{switchDistance * 1.2f, PICTURE}, {midSwitch * 0.98f, DITHERED}, {midSwitch * 1.02f, SAME}};
	// The scene's first frames near the tree differ from later ones with
	// the option never touched: each pass compared comes after a whole pass.
	for (const auto& place : places)
	{
		lookFrom(eyeOnGround(centre, away, place.distance, EYE_HEIGHT), centre);
		capture(1);
	}
	std::vector<Frame> before;
	for (const auto& place : places)
	{
		lookFrom(eyeOnGround(centre, away, place.distance, EYE_HEIGHT), centre);
		before.push_back(capture(1));
	}
	app.controls->setSmoothSwitches(true);
	std::vector<Frame> on;
	for (const auto& place : places)
	{
		lookFrom(eyeOnGround(centre, away, place.distance, EYE_HEIGHT), centre);
		on.push_back(capture(1));
	}
	app.controls->setSmoothSwitches(false);
	for (size_t i = 0; i < before.size(); ++i)
	{
		SCOPED_TRACE(places[i].distance);
		lookFrom(eyeOnGround(centre, away, places[i].distance, EYE_HEIGHT), centre);
		EXPECT_TRUE(capture(1).rgb == before[i].rgb) << "smooth switches off again draws another frame";
		// In a band the option is not a no-op.
		if (places[i].on == DITHERED)
		{
			EXPECT_FALSE(on[i].rgb == before[i].rgb);
		}
	}

	// The tree alone (the others stand in bands of their own from some of
	// these places), with smooth switches on against off; beyond the far
	// switch against its picture alone (the switch moved to the tree: no
	// mesh, no leaves, no picture of its own over them), which differs
	// from the one picture drawn without smooth switches.
	showAlone(tree, trees);
	for (const auto& place : places)
	{
		SCOPED_TRACE(place.distance);
		lookFrom(eyeOnGround(centre, away, place.distance, EYE_HEIGHT), centre);
		const Frame off = capture(2);
		app.controls->setSmoothSwitches(true);
		const Frame smooth = capture(2);
		if (place.on == SAME)
		{
			EXPECT_TRUE(smooth.rgb == off.rgb) << "smooth switches change the tree outside the bands";
		}
		else if (place.on == PICTURE)
		{
			tree->setDistances(500.0f, 0.0f);
			const Frame pictureAlone = capture(2);
			tree->setDistances(500.0f, 1300.0f);
			EXPECT_TRUE(smooth.rgb == pictureAlone.rgb) << "beyond the switch the tree draws more than its picture";
			EXPECT_FALSE(pictureAlone.rgb == off.rgb);
		}
		else
			EXPECT_FALSE(smooth.rgb == off.rgb);
		app.controls->setSmoothSwitches(false);
	}
}

namespace
{

//! One design seen from one of eight directions round it.
class SmoothSwitchSide : public SmoothSwitchGL, public ::testing::WithParamInterface<std::tuple<int, int>>
{
protected:
	//! The largest change of the tree's mean brightness from one frame to
	//! the next walking out from `from` to `to` a step a frame, and where.
	//! The tree's place in each frame is what it covers as `first` alone
	//! (set by setDistances) or as `second` alone, so that a faint part
	//! early in a band counts from the start. Two frames are compared over
	//! the pixels in the places of both: faint rim pixels of the picture
	//! alone, only just told apart from the sky or the hills behind, pass
	//! out of its place by hundreds from one step to the next, and the
	//! frame shows the sky or the hills there in both, so that a mean over
	//! each frame's own place moved by what stands behind the tree (the
	//! willow stepped by 3.4 % where the frame's own pixels of the tree
	//! changed by 0.2 %). Over the pixels of either frame's place the tree
	//! shrinking as the walker walks away would count as a step.
	double largestStep(CTreeSceneNode* tree, const core::vector3df& centre, const core::vector3df& away, f32 from,
		f32 to, const f32 first[2], const f32 second[2], f32& at, const char* picture)
	{
		double largest = 0;
		Frame last;
		std::vector<bool> lastPlace;
		for (f32 distance = from; distance <= to; distance += WALK_STEP)
		{
			lookFrom(eyeOnGround(centre, away, distance, EYE_HEIGHT), centre);
			const Frame with = capture(1);
			tree->setVisible(false);
			const Frame without = capture(1);
			tree->setVisible(true);
			tree->setDistances(first[0], first[1]);
			std::vector<bool> place = testsupport::differences(capture(1), without, CLEAR_DIFFERENCE);
			tree->setDistances(second[0], second[1]);
			const std::vector<bool> other = testsupport::differences(capture(1), without, CLEAR_DIFFERENCE);
			tree->setDistances(500.0f, 1300.0f);
			for (size_t i = 0; i < place.size(); ++i)
				place[i] = place[i] || other[i];
			if (picture && std::fabs(distance - (from + to) / 2) < WALK_STEP / 2)
				testsupport::writeFrame(app.driver, with, picture);
			long count = 0;
			testsupport::maskedMeanLuma(with, place, count);
			EXPECT_GT(count, 1000) << "the tree is hardly on screen at " << distance;
			if (!lastPlace.empty())
			{
				std::vector<bool> both = place;
				for (size_t i = 0; i < both.size(); ++i)
					both[i] = both[i] && lastPlace[i];
				long n = 0;
				const double before = testsupport::maskedMeanLuma(last, both, n);
				const double now = testsupport::maskedMeanLuma(with, both, n);
				if (before > 0 && std::fabs(now / before - 1.0) > largest)
				{
					largest = std::fabs(now / before - 1.0);
					at = distance;
				}
			}
			last = with;
			lastPlace.swap(place);
		}
		return largest;
	}
};

std::string sideName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
	return std::string(DESIGN_NAMES[std::get<0>(info.param)]) + "_"
		+ std::to_string(360 * std::get<1>(info.param) / DIRECTIONS) + "deg";
}

} // namespace

TEST_P(SmoothSwitchSide, PictureCoversTheTreeAndNoBandShowsAJump)
{
	const int d = std::get<0>(GetParam());
	const int k = std::get<1>(GetParam());
	// LUNADEL_SMOOTH_OFF=1 runs the same walks with smooth switches off,
	// which fail from the sides the one picture was not taken from (from
	// those tried, a step of 2.8 to 5.8 % at a switch and an overlap of
	// 0.45 to 0.70; the oak seen from in front passes);
	// LUNADEL_SMOOTH_OFFSET=RADIANS turns every side by that much, to look
	// from between the pictures' sides.
	// The pictures from every side are read the first time smooth
	// switches are turned on.
	app.controls->setSmoothSwitches(true);
	app.controls->setSmoothSwitches(getenv("LUNADEL_SMOOTH_OFF") == nullptr);
	const f32 angleOffset = getenv("LUNADEL_SMOOTH_OFFSET") ? (f32)atof(getenv("LUNADEL_SMOOTH_OFFSET")) : 0.0f;
	// Trees 1 to 4 are one of each design; tree 4 is an oak.
	CTreeSceneNode* tree = trees[(d + 3) % 4];
	ASSERT_EQ(tree->getDirectionCount(), TREE_PICTURE_DIRECTIONS);
	showAlone(tree, trees);
	const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
	const f32 switchDistance = 1300.0f + tree->getSize();
	const f32 bandStart = (1.0f - CTreeSceneNode::SMOOTH_BAND_WIDTH) * switchDistance;
	const f32 angle = 2.0f * core::PI * f32(k) / f32(DIRECTIONS) + angleOffset;
	const core::vector3df away(-std::sin(angle), 0.0f, -std::cos(angle));
	const std::string name = std::string(LUNADEL_BINARY_DIR "/smooth-") + DESIGN_NAMES[d] + "-" + std::to_string(k);

	// At the switch: the tree alone, and its picture alone.
	lookFrom(eyeOnGround(centre, away, switchDistance, EYE_HEIGHT), centre);
	tree->setDistances(500.0f, 1e9f);
	Frame treeFrame, pictureFrame;
	const std::vector<bool> treeMask = halfCoveredBy(tree, &treeFrame);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID);
	tree->setDistances(500.0f, 0.0f);
	const std::vector<bool> pictureMask = halfCoveredBy(tree, &pictureFrame);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	tree->setDistances(500.0f, 1300.0f);
	const double o = overlap(treeMask, pictureMask);
	const double within = nearOverlap(treeMask, pictureMask);
	// The aim, 0.85 strict and a step of 2 % at most through both bands,
	// for every design from every side.
	const double leastOverlap = 0.85, largestFarStep = 0.02;
	EXPECT_GE(o, leastOverlap) << "picture " << tree->getLastDirection() << " from height "
				   << tree->getLastElevation();
	EXPECT_GE(within, 0.97) << "picture " << tree->getLastDirection();
	testsupport::writeFrame(app.driver, treeFrame, name + "-tree.png");
	testsupport::writeFrame(app.driver, pictureFrame, name + "-picture.png");
	// Both silhouettes in one picture: white where both cover, red the
	// tree alone, blue the picture alone.
	Frame silhouettes = treeFrame;
	for (size_t i = 0; i < treeMask.size(); ++i)
	{
		u8* p = &silhouettes.rgb[3 * i];
		p[0] = treeMask[i] ? 255 : 0;
		p[1] = treeMask[i] && pictureMask[i] ? 255 : 0;
		p[2] = pictureMask[i] ? 255 : 0;
	}
	testsupport::writeFrame(app.driver, silhouettes, name + "-silhouettes.png");

	// Walking out through the far band, a step a frame.
	const f32 midAlone[2] = {500.0f, 1e9f}, pictureAlone[2] = {500.0f, 0.0f};
	f32 farAt = 0;
	const double farStep = largestStep(tree, centre, away, bandStart - 2 * WALK_STEP, switchDistance + 2 * WALK_STEP,
		midAlone, pictureAlone, farAt,
		k == 0 ? (name + "-band.png").c_str() : nullptr);
	EXPECT_LE(farStep, largestFarStep) << "at " << farAt;

	// And through the band before the mid switch.
	const f32 midSwitch = 500.0f + tree->getSize();
	const f32 midBandStart = (1.0f - CTreeSceneNode::SMOOTH_BAND_WIDTH) * midSwitch;
	const f32 fullAlone[2] = {1e9f, 1e9f}, midOnly[2] = {0.0f, 1e9f};
	f32 midAt = 0;
	const double midStep = largestStep(tree, centre, away, midBandStart - 2 * WALK_STEP, midSwitch + 2 * WALK_STEP,
		fullAlone, midOnly, midAt, nullptr);
	EXPECT_LE(midStep, 0.02) << "at " << midAt;

	std::printf("%-6s from %3.0f deg: overlap %.3f, within a pixel %.3f (picture %u), largest step in the far band "
		    "%.2f %% at %.0f (switch %.0f), in the mid band %.2f %% at %.0f (switch %.0f)\n",
		DESIGN_NAMES[d], angle * 180.0 / core::PI, o, within, tree->getLastDirection(), 100.0 * farStep, farAt,
		switchDistance, 100.0 * midStep, midAt, midSwitch);
}

INSTANTIATE_TEST_SUITE_P(
	EveryDesignFromEightSides, SmoothSwitchSide, ::testing::Combine(::testing::Range(0, NUM_TREE_DESIGNS), ::testing::Range(0, DIRECTIONS)), sideName);

// At the far end of the band the tree draws its picture itself; just beyond
// it, at the switch, the batch draws the same picture. From a height between two of the
// pictures' rows both share the pixels between the rows: by the same
// pattern, or the tree's brightness steps where the batch takes over.
TEST_F(SmoothSwitchGL, TreeAndBatchShowTheSamePixelsOfEachRow)
{
	app.controls->setSmoothSwitches(true);
	for (int d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		SCOPED_TRACE(DESIGN_NAMES[d]);
		CTreeSceneNode* tree = trees[(d + 3) % 4];
		showAlone(tree, trees);
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		const f32 bandEnd = 1300.0f + tree->getSize();
		// From the side where the pine stepped most before.
		const core::vector3df away(1.0f, 0.0f, 0.0f);
		const core::vector3df eye = eyeOnGround(centre, away, bandEnd + 4.0f, EYE_HEIGHT);
		lookFrom(eye, centre);
		tree->setDistances(500.0f, 1300.0f);
		const Frame batch = capture(2);
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
		// The band's far end, the switch, moved to just beyond the eye.
		tree->setDistances(500.0f, eye.getDistanceFrom(centre) - tree->getSize() + 0.05f);
		const Frame own = capture(2);
		ASSERT_GT(tree->getLastFade(), 0.999f);
		tree->setDistances(500.0f, 1300.0f);
		tree->setVisible(false);
		const Frame none = capture(2);
		tree->setVisible(true);

		long treePixels = 0, differing = 0;
		for (bool covered : testsupport::differences(batch, none, CLEAR_DIFFERENCE))
			treePixels += covered;
		for (bool differs : testsupport::differences(batch, own, 3))
			differing += differs;
		ASSERT_GT(treePixels, 1000);
		// The fixed pipeline and the batch's program round a few blended
		// edge pixels apart by a level or two; another pattern moves
		// thousands.
		EXPECT_LE(differing, treePixels / 200) << "of " << treePixels << " pixels of the tree";
	}
}
