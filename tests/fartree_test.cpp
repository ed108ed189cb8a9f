// Far trees hold only what their picture needs, with the null driver: a tree
// grown from a design and seed lets its meshes and leaf records go once far,
// grows the very same ones again ahead of the camera (or at once when the
// camera jumps), and a tree in the wind keeps bent copies only while it
// draws its branches.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cstring>
#include <limits>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "CWindGenerator.h"
#include "NullScene.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;
using scene::CTreeSceneNode;
using scene::CTreeSceneNodeAccess;

namespace
{

//! Vertices and indices of a mesh, to compare bit for bit.
struct SMeshCopy
{
	std::vector<video::S3DVertex> Vertices;
	std::vector<u16> Indices;
};

SMeshCopy copyOf(const scene::IMeshBuffer* mesh)
{
	SMeshCopy copy;
	if (!mesh)
		return copy;
	const video::S3DVertex* v = static_cast<const video::S3DVertex*>(mesh->getVertices());
	copy.Vertices.assign(v, v + mesh->getVertexCount());
	copy.Indices.assign(mesh->getIndices(), mesh->getIndices() + mesh->getIndexCount());
	return copy;
}

::testing::AssertionResult sameMesh(const SMeshCopy& a, const SMeshCopy& b)
{
	if (a.Vertices.empty())
		return ::testing::AssertionFailure() << "no vertices to compare";
	if (a.Vertices.size() != b.Vertices.size() || a.Indices != b.Indices)
		return ::testing::AssertionFailure() << a.Vertices.size() << " vertices against " << b.Vertices.size()
						     << ", or other indices";
	if (std::memcmp(a.Vertices.data(), b.Vertices.data(), a.Vertices.size() * sizeof(video::S3DVertex)))
		return ::testing::AssertionFailure() << "the vertices differ";
	return ::testing::AssertionSuccess();
}

class FarTreeTest : public testsupport::OakInWindTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(OakInWindTest::SetUp());
		picture = smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), "picture");
	}

	//! A tree as the walk-through makes one: grown from a seed of its own,
	//! its leaves shaded; nearer ranges than the defaults.
	CTreeSceneNode* plant(s32 seed)
	{
		CTreeSceneNode* tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
		tree->drop();
		tree->setup(generator, seed, picture);
		tree->setDistances(100, 300);
		shade(tree);
		centre = tree->getBoundingBox().getCenter();
		return tree;
	}

	//! A tree given the meshes of `seed` grown once, as the planter hands
	//! them to trees of one design and seed: it cannot grow them again, so
	//! it keeps them while far. The twin a tree of plant(seed) is held to.
	CTreeSceneNode* plantOnMeshesOf(s32 seed)
	{
		scene::STreeMesh* high = CTreeSceneNode::growHighLOD(generator, seed);
		scene::STreeMesh* mid = CTreeSceneNode::growMidLOD(generator, seed);
		CTreeSceneNode* tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
		tree->drop();
		tree->setup(high, mid, picture);
		tree->setDistances(100, 300);
		high->drop();
		mid->drop();
		return tree;
	}

	//! Its leaves shaded as the walk-through shades them.
	static void shade(CTreeSceneNode* tree)
	{
		if (CBillboardGroupSceneNode* leaves = tree->getLeafNode())
			leaves->applyVertexShadows(core::vector3df(-0.12f, -1, -0.12f), 0.8f, 0.3f);
	}

	//! One frame at scene time t, the camera `distance` in front of the box centre.
	void frameFrom(f32 distance, u32 t = 0)
	{
		camera->setPosition(centre - core::vector3df(0, 0, distance));
		camera->setTarget(centre);
		device->getTimer()->setTime(t);
		smgr->drawAll();
	}

	static f32 farSwitch(const CTreeSceneNode* tree) { return 300 + tree->getSize(); }

	//! What the tree shows near: the mesh drawn and the leaves' quads.
	struct SShown
	{
		SMeshCopy Drawn;
		SMeshCopy Mid;
		SMeshCopy Leaves;
	};

	static SShown shown(CTreeSceneNode* tree)
	{
		SShown s;
		s.Drawn = copyOf(CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
		s.Mid = copyOf(CTreeSceneNodeAccess::getMidLODMeshBuffer(tree));
		s.Leaves = copyOf(&tree->getLeafNode()->getMeshBuffer());
		return s;
	}

	static void expectSame(const SShown& a, const SShown& b)
	{
		EXPECT_TRUE(sameMesh(a.Drawn, b.Drawn)) << "the near mesh";
		EXPECT_TRUE(sameMesh(a.Mid, b.Mid)) << "the mid mesh";
		EXPECT_TRUE(sameMesh(a.Leaves, b.Leaves)) << "the leaves";
	}

	video::ITexture* picture = nullptr;
	core::vector3df centre;
};

} // namespace

TEST_F(FarTreeTest, FarTreeHoldsNoMeshOrLeavesAndGrowsTheSameOnesAheadOfTheCamera)
{
	CTreeSceneNode* tree = plant(11);
	CBillboardGroupSceneNode* leaves = tree->getLeafNode();
	ASSERT_NE(leaves, nullptr);
	const f32 far = farSwitch(tree);
	frameFrom(50);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_NEAR);
	const SShown before = shown(tree);
	const s32 vertices = tree->getVertexCount();
	const s32 leafCount = leaves->getBillboardCount();
	const core::aabbox3df box = tree->getBoundingBox();

	// Far a while: only the picture and the place are left.
	for (int i = 0; i < 40; ++i)
		frameFrom(2 * far);
	EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	EXPECT_FALSE(CTreeSceneNodeAccess::holdsMeshes(tree));
	EXPECT_EQ(CTreeSceneNodeAccess::getMidLODMeshBuffer(tree), nullptr);
	EXPECT_EQ(leaves->getBillboardCount(), 0);
	EXPECT_FALSE(leaves->hasQuads());
	EXPECT_EQ(tree->getVertexCount(), vertices);
	EXPECT_EQ(tree->getBoundingBox(), box);
	EXPECT_EQ(tree->getLeafNode(), leaves);

	// The design changes under the far tree: it still grows what it grew.
	generator->setRootIdRef(-1);

	// Within the prefetch band, still beyond the switch: grown on the worker.
	const u32 ahead = CTreeSceneNodeAccess::getRegrownAheadCount();
	const u32 atOnce = CTreeSceneNodeAccess::getRegrownAtOnceCount();
	frameFrom(1.1f * far);
	CTreeSceneNodeAccess::waitForRegrow(tree);
	frameFrom(1.1f * far);
	EXPECT_TRUE(CTreeSceneNodeAccess::holdsMeshes(tree));
	EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	EXPECT_EQ(CTreeSceneNodeAccess::getRegrownAheadCount(), ahead + 1);
	EXPECT_EQ(CTreeSceneNodeAccess::getRegrownAtOnceCount(), atOnce);
	EXPECT_EQ(leaves->getBillboardCount(), leafCount);

	frameFrom(50);
	EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_NEAR);
	expectSame(shown(tree), before);
}

TEST_F(FarTreeTest, CameraJumpingToAFarTreeDrawsItRightInThatFrame)
{
	// Still and in the wind: what the tree draws near is what it drew
	// before it went far, at the same scene time.
	for (bool windy : {false, true})
	{
		SCOPED_TRACE(windy ? "in the wind" : "still");
		CTreeSceneNode* tree = plant(windy ? 5 : 6);
		if (windy)
			tree->setWind(wind);
		const f32 far = farSwitch(tree);
		frameFrom(50, 3000);
		const SShown before = shown(tree);
		if (windy)
		{
			EXPECT_NE(CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree), CTreeSceneNodeAccess::getHighLODMeshBuffer(tree));
		}

		for (u32 i = 0; i < 40; ++i)
			frameFrom(3 * far, 4000 + 30 * i);
		ASSERT_FALSE(CTreeSceneNodeAccess::holdsMeshes(tree));
		EXPECT_FALSE(CTreeSceneNodeAccess::holdsBentMeshes(tree));

		const u32 atOnce = CTreeSceneNodeAccess::getRegrownAtOnceCount();
		frameFrom(50, 3000);
		EXPECT_EQ(CTreeSceneNodeAccess::getRegrownAtOnceCount(), atOnce + 1);
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_NEAR);
		EXPECT_TRUE(tree->getLeafNode()->isVisible());
		expectSame(shown(tree), before);
		tree->remove();
	}
}

TEST_F(FarTreeTest, SharedMeshesStayAndOnlyTreesThatDrawBranchesHoldBentCopies)
{
	// Grown once and handed to the tree, as the planter does for trees of
	// one design and seed: the tree cannot grow them again, so it keeps
	// them, but its bent copies go while it is far.
	CTreeSceneNode* tree = plantOnMeshesOf(9);
	const auto* shared = CTreeSceneNodeAccess::getHighLODMeshBuffer(tree);
	tree->setWind(wind);
	centre = tree->getBoundingBox().getCenter();
	const f32 far = farSwitch(tree);
	EXPECT_FALSE(CTreeSceneNodeAccess::holdsBentMeshes(tree)) << "bent before it was drawn";

	frameFrom(50, 1200);
	EXPECT_TRUE(CTreeSceneNodeAccess::holdsBentMeshes(tree));
	const SShown before = shown(tree);

	for (u32 i = 0; i < 40; ++i)
		frameFrom(3 * far, 2000 + 30 * i);
	EXPECT_TRUE(CTreeSceneNodeAccess::holdsMeshes(tree));
	EXPECT_EQ(CTreeSceneNodeAccess::getHighLODMeshBuffer(tree), shared);
	EXPECT_FALSE(CTreeSceneNodeAccess::holdsBentMeshes(tree));

	frameFrom(50, 1200);
	expectSame(shown(tree), before);
}

TEST_F(FarTreeTest, LeavesShadedAnewWhileFarComeBackAsLastShaded)
{
	// A twin given the same meshes keeps its leaves: the reference.
	CTreeSceneNode* twin = plantOnMeshesOf(12);
	CTreeSceneNode* tree = plant(12);
	const f32 far = farSwitch(tree);
	for (int i = 0; i < 40; ++i)
		frameFrom(2 * far);
	ASSERT_FALSE(CTreeSceneNodeAccess::holdsMeshes(tree));

	const core::vector3df light(0.5f, -0.5f, 0.2f);
	tree->getLeafNode()->applyVertexShadows(light, 0.7f, 0.2f);
	twin->getLeafNode()->applyVertexShadows(light, 0.7f, 0.2f);
	frameFrom(50);
	EXPECT_TRUE(sameMesh(copyOf(&tree->getLeafNode()->getMeshBuffer()), copyOf(&twin->getLeafNode()->getMeshBuffer())));

	// Unshaded while far: back without shading.
	for (int i = 0; i < 40; ++i)
		frameFrom(2 * far);
	ASSERT_FALSE(CTreeSceneNodeAccess::holdsMeshes(tree));
	tree->getLeafNode()->resetVertexShadows();
	twin->getLeafNode()->resetVertexShadows();
	frameFrom(50);
	EXPECT_TRUE(sameMesh(copyOf(&tree->getLeafNode()->getMeshBuffer()), copyOf(&twin->getLeafNode()->getMeshBuffer())));
}

TEST_F(FarTreeTest, WindSetWhileFarMovesTheTreeAsOneGivenItNear)
{
	// The reference: a twin given the same meshes, in the wind all along.
	CTreeSceneNode* twin = plantOnMeshesOf(13);
	shade(twin);
	twin->setWind(wind);
	CTreeSceneNode* tree = plant(13);
	const f32 far = farSwitch(tree);
	for (u32 i = 0; i < 40; ++i)
		frameFrom(2 * far, 100 + 30 * i);
	ASSERT_FALSE(CTreeSceneNodeAccess::holdsMeshes(tree));

	tree->setWind(wind);
	frameFrom(50, 2500);
	EXPECT_TRUE(tree->getLeafNode()->isSwaying());
	expectSame(shown(tree), shown(twin));
}

TEST_F(FarTreeTest, LeavesHiddenInTheWindSwayAsIfToldEveryStepWhenShownAgain)
{
	// A far tree's hidden leaves are not told each step of the wind; shown
	// again they must sway as those of a twin that never hid them (its far
	// switch out of reach), near and where the leaves take their far sway
	// (beyond the group's far distance, inside the tree's far switch, moved
	// out for that). The tree stays within the prefetch band meanwhile, its
	// meshes held. The times come back between two of the steps the far
	// leaves move at, and on one.
	struct SCase
	{
		const char* Name;
		f32 BackDistance;
		u32 BackTime;
	};
	const f32 farRange = 600;
	CTreeSceneNode* sizer = plant(13);
	const f32 size = sizer->getSize();
	const f32 leafFar = 256 + sizer->getLeafNode()->getBoundingBox().getExtent().getLength() / 2;
	sizer->remove();
	ASSERT_LT(leafFar + 50, farRange + size);
	const SCase cases[] = {
		{"near", 50, 2500},
		{"just inside the far switch", farRange + size - 50, 2590},
		{"on a step the far leaves move at", farRange + size - 50, 2640},
	};
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.Name);
		CTreeSceneNode* twin = plantOnMeshesOf(13);
		twin->setDistances(100, std::numeric_limits<f32>::infinity());
		shade(twin);
		CTreeSceneNode* tree = plant(13);
		tree->setDistances(100, farRange);
		tree->setWind(wind);
		twin->setWind(wind);
		frameFrom(50, 100);
		for (u32 i = 0; i < 40; ++i)
			frameFrom(1.1f * (farRange + size), 130 + 30 * i);
		ASSERT_FALSE(tree->getLeafNode()->isVisible());
		ASSERT_TRUE(CTreeSceneNodeAccess::holdsMeshes(tree));
		ASSERT_TRUE(twin->getLeafNode()->isVisible());

		frameFrom(c.BackDistance, c.BackTime);
		ASSERT_TRUE(tree->getLeafNode()->isVisible());
		EXPECT_TRUE(sameMesh(copyOf(&tree->getLeafNode()->getMeshBuffer()), copyOf(&twin->getLeafNode()->getMeshBuffer())));
		tree->remove();
		twin->remove();
	}
}
