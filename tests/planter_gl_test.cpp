// Far trees drawn in one batch per picture, by OpenGL under Xvfb: every frame
// is the same, bit for bit, as when each tree draws its own picture, for
// the walk-through's trees from the start and one by one far away, and for a
// handful of far trees standing in front of each other, in one call or in
// several that take turns where their pictures meet.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
#include "CForestPlanter.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "FrameCapture.h"
#include "WalkThroughGL.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::Frame;

namespace
{

void setBatching(const std::vector<CTreeSceneNode*>& trees, bool batched)
{
	for (CTreeSceneNode* tree : trees)
		tree->setImpostorBatching(batched);
}

//! Draws a few frames and reads the last one back before it is shown.
Frame drawFrames(IrrlichtDevice* device, int frames = 3)
{
	Frame frame;
	for (int i = 0; i < frames; ++i)
		frame = testsupport::drawAndRead(device, video::SColor(255, 100, 120, 160));
	return frame;
}

long differingPixels(const Frame& a, const Frame& b)
{
	long n = 0;
	for (bool d : testsupport::differences(a, b, 0))
		n += d;
	return n;
}

class BatchGLTest : public testsupport::WalkThroughGLTest
{
protected:
	//! The walk-through without its grass and trees, the camera still, and
	//! the designs loaded (their leaf shading aside: far trees show no
	//! leaves), for a handful of far trees.
	void startForHandful()
	{
		options.grass = false;
		options.trees = false;
		ASSERT_NO_FATAL_FAILURE(start());
		app.camera->removeAnimators();
		loadTreeDesigns(app.device);
	}
};

} // namespace

TEST_F(BatchGLTest, WalkThroughTreesLookAsWhenEachDrawsItself)
{
	options.grass = false; // it sways between frames
	ASSERT_NO_FATAL_FAILURE(start());
	app.camera->removeAnimators();
	std::vector<CTreeSceneNode*> trees = plantedTrees();
	ASSERT_EQ(trees.size(), 12u);

	// From the start: the near and mid trees, and whatever is far.
	setBatching(trees, false);
	const Frame alone = drawFrames(app.device);
	setBatching(trees, true);
	const Frame batched = drawFrames(app.device);
	testsupport::writeFrame(app.driver, batched, LUNADEL_BINARY_DIR "/batch-start.png");
	EXPECT_EQ(differingPixels(alone, batched), 0);
	int withLeaves = 0;
	for (CTreeSceneNode* tree : trees)
		withLeaves += tree->getLastBand() == CTreeSceneNode::ETB_NEAR || tree->getLastBand() == CTreeSceneNode::ETB_MID;
	EXPECT_GE(withLeaves, 1);

	// Each design's tree alone, far away: its picture, drawn by the batch.
	for (u32 t = 0; t < 4; ++t)
	{
		SCOPED_TRACE("tree " + std::to_string(t + 1));
		CTreeSceneNode* tree = trees[t];
		showAlone(tree, trees);
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		app.camera->setPosition(centre - core::vector3df(0, 0, 1300.0f + tree->getSize() + 200.0f));
		app.camera->setTarget(centre);

		tree->setVisible(false);
		const Frame empty = drawFrames(app.device);
		tree->setVisible(true);
		setBatching(trees, false);
		const Frame own = drawFrames(app.device);
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
		setBatching(trees, true);
		const Frame inBatch = drawFrames(app.device);
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

		EXPECT_GT(differingPixels(empty, own), 500) << "the picture is hardly on screen";
		EXPECT_EQ(differingPixels(own, inBatch), 0);
	}
}

//! A handful of far trees in two rows, each tree half hiding the one behind,
//! drawn with `pictureCount` pictures: the walk-through's designs, and past
//! them copies of their pictures under other names, so that the pictures no
//! longer fit one call and the calls must keep far to near where they meet.
struct SHandful
{
	std::vector<CTreeSceneNode*> trees;
	Frame own, inBatch, empty, loose;
	u32 strictCalls = 0, looseCalls = 0, sets = 0;
	//! As cut-outs: plain; all in the fog's colour; dissolving half way;
	//! faded out beyond every tree.
	Frame cutout, fogged, halfFaded, fadedOut;
	u32 cutoutCalls = 0;
	video::SColor fogColour;
};

SHandful drawHandful(Application& app, u32 pictureCount)
{
	SHandful handful;
	video::IVideoDriver* driver = app.driver;
	scene::CForestPlanter planter;
	for (u32 p = 0; p < pictureCount; ++p)
	{
		const STreeDesign& design = treeDesigns[p % NUM_TREE_DESIGNS];
		video::ITexture* picture = design.BillboardTexture;
		if (p >= (u32)NUM_TREE_DESIGNS)
		{
			video::IImage* image = driver->createImage(picture, core::position2di(0, 0), picture->getSize());
			picture = driver->addTexture(("copy " + std::to_string(p)).c_str(), image);
			image->drop();
		}
		planter.addDesign(design.Generator, picture);
	}
	const core::vector3df base = app.terrainCenter + core::vector3df(0, -250, 0);
	const u32 count = core::max_(7u, pictureCount + 2);
	for (u32 i = 0; i < count; ++i)
		planter.addTree(i % pictureCount, i, base + core::vector3df(i * 90.0f, i * 20.0f, i * 150.0f));
	core::array<CTreeSceneNode*> planted;
	planter.createNodes(nullptr, app.smgr, &planted);
	handful.trees.assign(planted.const_pointer(), planted.const_pointer() + planted.size());
	for (CTreeSceneNode* tree : handful.trees)
		tree->setMaterialTexture(0, treeDesigns[0].BarkTexture);

	app.camera->setPosition(base + core::vector3df(-400, 400, -2600));
	app.camera->setTarget(base + core::vector3df(270, 300, 450));

	scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(app.smgr);
	setBatching(handful.trees, false);
	handful.own = drawFrames(app.device);
	for (CTreeSceneNode* tree : handful.trees)
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	setBatching(handful.trees, true);
	handful.inBatch = drawFrames(app.device);
	handful.strictCalls = batch->getLastCallCount();
	handful.sets = batch->getSetCount();
	for (CTreeSceneNode* tree : handful.trees)
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	batch->setStrictOrder(false);
	handful.loose = drawFrames(app.device);
	handful.looseCalls = batch->getLastCallCount();
	batch->setStrictOrder(true);

	// The trees stand 2600 to 3900 units from the eye.
	batch->setCutout(true);
	handful.cutout = drawFrames(app.device);
	handful.cutoutCalls = batch->getLastCallCount();
	video::SColor fog;
	video::E_FOG_TYPE type;
	f32 start, end, density;
	bool pixel, range;
	driver->getFog(fog, type, start, end, density, pixel, range);
	handful.fogColour = fog;
	driver->setFog(fog, video::EFT_FOG_LINEAR, 0, 1, density, pixel, range);
	batch->setCutoutFog(true);
	handful.fogged = drawFrames(app.device);
	driver->setFog(fog, type, start, end, density, pixel, range);
	batch->setCutoutFog(false);
	batch->setFadeDistances(1000, 6000);
	handful.halfFaded = drawFrames(app.device);
	batch->setFadeDistances(1000, 2000);
	handful.fadedOut = drawFrames(app.device);
	batch->setFadeDistances(INFINITY, INFINITY);
	batch->setCutout(false);
	batch->drop();
	for (CTreeSceneNode* tree : handful.trees)
		tree->setVisible(false);
	handful.empty = drawFrames(app.device);
	for (CTreeSceneNode* tree : handful.trees)
		tree->remove();
	return handful;
}

TEST_F(BatchGLTest, HandfulOfFarTreesInFrontOfEachOther)
{
	startForHandful();
	if (HasFatalFailure())
		return;

	// Two pictures share one call; six take two, which meet on screen.
	for (u32 pictures : {2u, 6u})
	{
		SCOPED_TRACE(std::to_string(pictures) + " pictures");
		const SHandful handful = drawHandful(app, pictures);
		testsupport::writeFrame(app.driver, handful.inBatch,
			LUNADEL_BINARY_DIR "/batch-handful-" + std::to_string(pictures) + ".png");
		const long treePixels = differingPixels(handful.empty, handful.own);
		EXPECT_GT(treePixels, 3000) << "the trees are hardly on screen";
		EXPECT_EQ(differingPixels(handful.own, handful.inBatch), 0);
		EXPECT_EQ(handful.sets, pictures <= 4 ? 1u : 2u);
		if (pictures <= 4)
			EXPECT_EQ(handful.strictCalls, 1u);
		else
			EXPECT_GT(handful.strictCalls, 2u) << "the two calls' pictures meet: they take turns";

		// One call per set: nearer pictures still hide farther ones, only
		// part transparent edges may show the background instead of a tree.
		EXPECT_EQ(handful.looseCalls, handful.sets);
		const long looseDifferences = differingPixels(handful.own, handful.loose);
		std::printf("%u pictures, loose order: %ld of %ld tree pixels differ\n", pictures, looseDifferences, treePixels);
		EXPECT_LT(looseDifferences, treePixels / 10);
	}
	releaseTreeGenerators();
}

TEST_F(BatchGLTest, CutoutsShowTheTreesOpaqueInTheFogAndDissolve)
{
	startForHandful();
	if (HasFatalFailure())
		return;
	// Six pictures: more than one call could pick from, one call each.
	const SHandful handful = drawHandful(app, 6);
	testsupport::writeFrame(app.driver, handful.cutout, LUNADEL_BINARY_DIR "/batch-cutout.png");
	EXPECT_EQ(handful.cutoutCalls, 6u);

	// The same trees, but for their rims: opaque where a blended picture
	// is at least half covering, nothing where it is less; part covered
	// pixels inside differ by a shade.
	const long treePixels = differingPixels(handful.empty, handful.own);
	long rims = 0;
	for (bool d : testsupport::differences(handful.own, handful.cutout, 32))
		rims += d;
	std::printf("cut-outs: %ld of %ld tree pixels differ from the blended pictures\n", rims, treePixels);
	EXPECT_LT(rims, treePixels / 4);
	// Fully in the fog, each tree pixel is the fog's colour.
	const std::vector<bool> trees = testsupport::differences(handful.empty, handful.cutout, 0);
	long fogColoured = 0, treesSeen = 0;
	for (int y = 0; y < testsupport::WINDOW_HEIGHT; ++y)
		for (int x = 0; x < testsupport::WINDOW_WIDTH; ++x)
			if (trees[y * testsupport::WINDOW_WIDTH + x])
			{
				const u8* p = handful.fogged.at(x, y);
				++treesSeen;
				fogColoured += std::abs(p[0] - (int)handful.fogColour.getRed()) <= 1
					&& std::abs(p[1] - (int)handful.fogColour.getGreen()) <= 1
					&& std::abs(p[2] - (int)handful.fogColour.getBlue()) <= 1;
			}
	EXPECT_GT(treesSeen, 3000);
	EXPECT_EQ(fogColoured, treesSeen);
	// Half way through their fade some of each tree's pixels are gone;
	// beyond its end nothing is left of them.
	const long halfLeft = differingPixels(handful.empty, handful.halfFaded);
	EXPECT_GT(halfLeft, treePixels / 10);
	EXPECT_LT(halfLeft, treePixels * 9 / 10);
	EXPECT_EQ(differingPixels(handful.empty, handful.fadedOut), 0);
	releaseTreeGenerators();
}
