// Far trees drawn in one batch per picture, by OpenGL under Xvfb: every frame
// is the same, bit for bit, as when each tree draws its own picture, for
// the walk-through's trees from the start and one by one far away, and for a
// handful of far trees standing in front of each other.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Application.h"
#include "CForestPlanter.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "FrameCapture.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::Frame;

namespace
{

const int WIDTH = 640;
const int HEIGHT = 480;

std::vector<CTreeSceneNode*> treesUnder(scene::ISceneNode* root)
{
	std::vector<CTreeSceneNode*> trees;
	for (scene::ISceneNode* child : root->getChildren())
		if (CTreeSceneNode* t = dynamic_cast<CTreeSceneNode*>(child))
			trees.push_back(t);
	return trees;
}

void setBatching(const std::vector<CTreeSceneNode*>& trees, bool batched)
{
	for (CTreeSceneNode* tree : trees)
		tree->setImpostorBatching(batched);
}

//! Draws a few frames and reads the last one back before it is shown.
Frame capture(IrrlichtDevice* device, int frames = 3)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	Frame frame;
	for (int i = 0; i < frames; ++i)
	{
		device->run();
		driver->beginScene(true, true, video::SColor(255, 100, 120, 160));
		device->getSceneManager()->drawAll();
		if (i == frames - 1)
			frame = testsupport::readBackBuffer(WIDTH, HEIGHT);
		driver->endScene();
	}
	return frame;
}

long differingPixels(const Frame& a, const Frame& b)
{
	long n = 0;
	for (bool d : testsupport::differences(a, b, 0))
		n += d;
	return n;
}

class BatchGLTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
		addTrees = true;
		addGrass = false; // it sways between frames
	}

	void TearDown() override
	{
		if (app.device)
			shutDown(app);
		addGrass = true;
	}

	Application app;
};

} // namespace

TEST_F(BatchGLTest, WalkThroughTreesLookAsWhenEachDrawsItself)
{
	StartOptions options;
	options.music = false;
	ASSERT_TRUE(startUp(app, options)) << "no OpenGL window: run under a display (Xvfb)";
	app.camera->removeAnimators();
	std::vector<CTreeSceneNode*> trees = treesUnder(app.smgr->getRootSceneNode());
	ASSERT_EQ(trees.size(), 12u);

	// From the start: the near and mid trees, and whatever is far.
	setBatching(trees, false);
	const Frame alone = capture(app.device);
	setBatching(trees, true);
	const Frame batched = capture(app.device);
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
		for (CTreeSceneNode* other : trees)
			other->setVisible(other == tree);
		tree->updateAbsolutePosition();
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		app.camera->setPosition(centre - core::vector3df(0, 0, 1300.0f + tree->getSize() + 200.0f));
		app.camera->setTarget(centre);

		tree->setVisible(false);
		const Frame empty = capture(app.device);
		tree->setVisible(true);
		setBatching(trees, false);
		const Frame own = capture(app.device);
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
		setBatching(trees, true);
		const Frame inBatch = capture(app.device);
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

		EXPECT_GT(differingPixels(empty, own), 500) << "the picture is hardly on screen";
		EXPECT_EQ(differingPixels(own, inBatch), 0);
	}
}

TEST_F(BatchGLTest, HandfulOfFarTreesInFrontOfEachOther)
{
	StartOptions options;
	options.music = false;
	addTrees = false;
	ASSERT_TRUE(startUp(app, options)) << "no OpenGL window: run under a display (Xvfb)";
	app.camera->removeAnimators();
	// The walk-through's designs, its leaf shading aside: far trees show no leaves.
	loadTreeDesigns(app.device);

	// Two rows of trees of two designs, each tree half hiding the one behind.
	scene::CForestPlanter planter;
	for (s32 d = 0; d < 2; ++d)
		planter.addDesign(treeDesigns[d].Generator, treeDesigns[d].BillboardTexture);
	const core::vector3df base = app.terrainCenter + core::vector3df(0, -250, 0);
	for (s32 i = 0; i < 7; ++i)
		planter.addTree(i % 2, i, base + core::vector3df(i * 90.0f, i * 20.0f, i * 150.0f));
	core::array<CTreeSceneNode*> planted;
	planter.createNodes(0, app.smgr, &planted);
	std::vector<CTreeSceneNode*> trees(planted.const_pointer(), planted.const_pointer() + planted.size());
	for (CTreeSceneNode* tree : trees)
		tree->setMaterialTexture(0, treeDesigns[0].BarkTexture);

	app.camera->setPosition(base + core::vector3df(-400, 400, -2600));
	app.camera->setTarget(base + core::vector3df(270, 300, 450));

	setBatching(trees, false);
	const Frame own = capture(app.device);
	for (CTreeSceneNode* tree : trees)
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	setBatching(trees, true);
	const Frame inBatch = capture(app.device);
	for (CTreeSceneNode* tree : trees)
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	for (CTreeSceneNode* tree : trees)
		tree->setVisible(false);
	const Frame empty = capture(app.device);
	testsupport::writeFrame(app.driver, inBatch, LUNADEL_BINARY_DIR "/batch-handful.png");

	EXPECT_GT(differingPixels(empty, own), 3000) << "the trees are hardly on screen";
	EXPECT_EQ(differingPixels(own, inBatch), 0);

	// One call per design: nearer pictures still hide farther ones, only
	// part transparent edges may show the background instead of a tree.
	for (CTreeSceneNode* tree : trees)
		tree->setVisible(true);
	scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(app.smgr);
	batch->setStrictOrder(false);
	const Frame loose = capture(app.device);
	batch->setStrictOrder(true);
	EXPECT_EQ(batch->getLastCallCount(), 2u);
	batch->drop();
	testsupport::writeFrame(app.driver, loose, LUNADEL_BINARY_DIR "/batch-handful-loose.png");
	const long treePixels = differingPixels(empty, own);
	const long looseDifferences = differingPixels(own, loose);
	std::printf("loose order: %ld of %ld tree pixels differ\n", looseDifferences, treePixels);
	EXPECT_LT(looseDifferences, treePixels / 10);
	releaseTreeGenerators();
}
