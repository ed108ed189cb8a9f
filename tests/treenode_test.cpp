// The tree node with the null driver: the three bands and their limits, the
// leaf group's visibility, the impostor quad, and setup on hand-built meshes.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "STreeMesh.h"
#include "NullScene.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;
using scene::CTreeSceneNode;
using scene::STreeMesh;

namespace
{

//! A tree mesh whose box is (-12, 0, 0) to (12, 32, 0): diagonal 40, so the
//! tree's Size is exactly 20 and its box centre is (0, 16, 0).
STreeMesh* makeMesh(u32 vertices, u32 leaves)
{
	STreeMesh* mesh = new STreeMesh();
	scene::CMeshBuffer<video::S3DVertex>* buffer = new scene::CMeshBuffer<video::S3DVertex>();
	for (u32 i = 0; i < vertices; ++i)
		buffer->Vertices.push_back(video::S3DVertex(0, (f32)i, 0, 0, 1, 0, video::SColor(255, 255, 255, 255), 0, 0));
	buffer->BoundingBox = core::aabbox3df(-12, 0, 0, 12, 32, 0);
	mesh->setMeshBuffer(buffer);
	buffer->drop();

	for (u32 i = 0; i < leaves; ++i)
	{
		scene::STreeLeaf leaf;
		leaf.Position.set(0, 20 + (f32)i, 0);
		leaf.Color = video::SColor(255, 40, 120, 30);
		leaf.HasAxis = (i % 2 == 1);
		leaf.Axis = leaf.HasAxis ? core::vector3df(0, 1, 0) : core::vector3df(0, 0, 0);
		leaf.Size.set(3, 4);
		leaf.Roll = 10.0f * i;
		mesh->Leaves.push_back(leaf);
	}
	return mesh;
}

class TreeNodeTest : public testsupport::NullSceneTest
{
protected:
	void SetUp() override
	{
		NullSceneTest::SetUp();
		impostorTexture = smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), "impostor");

		high = makeMesh(30, 5);
		mid = makeMesh(12, 0);
		tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
		tree->drop();
	}

	void TearDown() override
	{
		if (high)
			high->drop();
		if (mid)
			mid->drop();
		NullSceneTest::TearDown();
	}

	//! Draws one frame with the camera `distance` in front of the box centre.
	void drawFrom(f32 distance)
	{
		drawAt(core::vector3df(0, 16, -distance));
	}

	void drawAt(const core::vector3df& cameraPos)
	{
		camera->setPosition(cameraPos);
		camera->setTarget(core::vector3df(0, 16, 0));
		smgr->drawAll();
	}

	video::ITexture* impostorTexture = nullptr;
	STreeMesh* high = nullptr;
	STreeMesh* mid = nullptr;
	CTreeSceneNode* tree = nullptr;
};

void expectNear(const core::vector3df& actual, const core::vector3df& expected, f32 tolerance = 1e-3f)
{
	EXPECT_NEAR(actual.X, expected.X, tolerance);
	EXPECT_NEAR(actual.Y, expected.Y, tolerance);
	EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

} // namespace

TEST_F(TreeNodeTest, NodeWithoutTreeDrawsNothingAndDoesNotCrash)
{
	EXPECT_EQ(tree->getVertexCount(), 0);
	EXPECT_EQ(tree->getLeafNode(), nullptr);
	EXPECT_EQ(tree->getBoundingBox().MinEdge, core::vector3df(-1, -1, -1));

	drawFrom(10);
	EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_NONE);
	tree->render();
	EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_NONE);
	EXPECT_EQ(tree->getChildren().size(), 0u);
}

TEST_F(TreeNodeTest, SetupHoldsBuffersAndTurnsLeavesIntoOneGroup)
{
	tree->setup(high, mid, impostorTexture);

	EXPECT_EQ(tree->getVertexCount(), 30);
	EXPECT_EQ(tree->getSize(), 20.0f);
	EXPECT_EQ(&tree->getBoundingBox(), &high->MeshBuffer->getBoundingBox());
	EXPECT_EQ(high->MeshBuffer->getReferenceCount(), 2);
	EXPECT_EQ(mid->MeshBuffer->getReferenceCount(), 2);

	CBillboardGroupSceneNode* leaves = tree->getLeafNode();
	ASSERT_NE(leaves, nullptr);
	EXPECT_EQ(leaves->getParent(), tree);
	ASSERT_EQ(leaves->getBillboardCount(), 5);
	for (u32 i = 0; i < 5; ++i)
	{
		const CBillboardGroupSceneNode::SBillboard& b = leaves->getBillboards()[i];
		const scene::STreeLeaf& leaf = high->Leaves[i];
		EXPECT_EQ(b.Position, leaf.Position);
		EXPECT_EQ(b.HasAxis, leaf.HasAxis);
		EXPECT_EQ(b.Axis, leaf.Axis);
		EXPECT_EQ(b.Roll, leaf.Roll);
		EXPECT_EQ(b.Color, leaf.Color);
		EXPECT_EQ(b.Size, leaf.Size);
	}

	// The node's one material is the bark; the impostor keeps its texture.
	EXPECT_EQ(tree->getMaterialCount(), 1u);
	EXPECT_EQ(&tree->getMaterial(0), &tree->getMaterial(3));
	video::ITexture* bark = smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), "bark");
	tree->setMaterialTexture(0, bark);
	EXPECT_EQ(tree->getMaterial(0).getTexture(0), bark);
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getBillboardMaterial(tree).getTexture(0), impostorTexture);
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getBillboardMaterial(tree).MaterialType, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	EXPECT_FALSE(scene::CTreeSceneNodeAccess::getBillboardMaterial(tree).Lighting);
}

TEST_F(TreeNodeTest, SecondSetupReplacesTreeAndKeepsOneLeafGroup)
{
	tree->setup(high, mid, impostorTexture);
	STreeMesh* other = makeMesh(8, 2);
	tree->setup(other, mid, impostorTexture);

	EXPECT_EQ(tree->getChildren().size(), 1u);
	ASSERT_NE(tree->getLeafNode(), nullptr);
	EXPECT_EQ(tree->getLeafNode()->getBillboardCount(), 2);
	EXPECT_EQ(tree->getVertexCount(), 8);
	EXPECT_EQ(high->MeshBuffer->getReferenceCount(), 1);
	EXPECT_EQ(mid->MeshBuffer->getReferenceCount(), 2);

	// A leafless tree takes the group away.
	tree->setup(mid, mid, nullptr);
	EXPECT_EQ(tree->getLeafNode(), nullptr);
	EXPECT_EQ(tree->getChildren().size(), 0u);
	EXPECT_EQ(other->MeshBuffer->getReferenceCount(), 1);
	other->drop();

	// Removing the node gives back its references.
	tree->remove();
	EXPECT_EQ(mid->MeshBuffer->getReferenceCount(), 1);
}

TEST_F(TreeNodeTest, BandsFollowDistanceWithStrictLimits)
{
	// Size 20 with the default ranges: mid beyond 520, impostor beyond 1320.
	struct Case
	{
		f32 distance;
		CTreeSceneNode::E_TREE_BAND band;
		bool leavesShown;
	};
	const Case cases[] = {
		{0, CTreeSceneNode::ETB_NEAR, true},
		{520, CTreeSceneNode::ETB_NEAR, true},
		{521, CTreeSceneNode::ETB_MID, true},
		{1320, CTreeSceneNode::ETB_MID, true},
		{1321, CTreeSceneNode::ETB_IMPOSTOR, false},
		{5000, CTreeSceneNode::ETB_IMPOSTOR, false},
		{100, CTreeSceneNode::ETB_NEAR, true},
	};
	tree->setup(high, mid, impostorTexture);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.distance);
		drawFrom(c.distance);
		EXPECT_EQ(scene::CTreeSceneNodeAccess::getDistanceSQ(tree), (f64)c.distance * c.distance);
		EXPECT_EQ(tree->getLastBand(), c.band);
		EXPECT_EQ(tree->getLeafNode()->isVisible(), c.leavesShown);
	}
}

TEST_F(TreeNodeTest, BandFallbacks)
{
	struct Case
	{
		const char* what;
		bool texture;
		bool midBuffer;
		f32 midRange;
		f32 farRange;
		f32 distance;
		CTreeSceneNode::E_TREE_BAND band;
		bool leavesShown;
	};
	const Case cases[] = {
		{"no impostor texture: the mid mesh goes on", false, true, 500, 1300, 2000, CTreeSceneNode::ETB_MID, false},
		{"no impostor texture, mid band further out: the near mesh goes on", false, true, 3000, 1300, 2000, CTreeSceneNode::ETB_NEAR, false},
		{"mid range at far range removes the mid band", true, true, 1300, 1300, 1320, CTreeSceneNode::ETB_NEAR, true},
		{"mid range beyond far range removes the mid band", true, true, 2000, 1300, 1000, CTreeSceneNode::ETB_NEAR, true},
		{"... and the impostor still starts beyond far", true, true, 2000, 1300, 1321, CTreeSceneNode::ETB_IMPOSTOR, false},
		{"no mid buffer: the near mesh in the mid band", true, false, 500, 1300, 800, CTreeSceneNode::ETB_NEAR, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		STreeMesh* noBuffer = new STreeMesh();
		tree->setup(high, c.midBuffer ? mid : noBuffer, c.texture ? impostorTexture : nullptr);
		noBuffer->drop();
		tree->setDistances(c.midRange, c.farRange);
		drawFrom(c.distance);
		EXPECT_EQ(tree->getLastBand(), c.band);
		EXPECT_EQ(tree->getLeafNode()->isVisible(), c.leavesShown);
	}
}

TEST_F(TreeNodeTest, DistanceIsMeasuredFromTheBoxCentreInWorldSpace)
{
	tree->setup(high, mid, impostorTexture);
	tree->setPosition(core::vector3df(1000, 0, 0));
	tree->setScale(core::vector3df(1, 2, 1));
	tree->updateAbsolutePosition();

	// Box centre (0, 16, 0) scaled to (0, 32, 0), then moved.
	camera->setPosition(core::vector3df(1000, 32, -300));
	camera->setTarget(core::vector3df(1000, 32, 0));
	smgr->drawAll();
	EXPECT_NEAR(scene::CTreeSceneNodeAccess::getDistanceSQ(tree), 300.0 * 300.0, 1e-3);

	// Without a camera the tree counts as right there.
	smgr->setActiveCamera(nullptr);
	tree->OnRegisterSceneNode();
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getDistanceSQ(tree), 0.0);
}

TEST_F(TreeNodeTest, LeafGroupRegistersInTheFrameItIsShownAgain)
{
	tree->setup(high, mid, impostorTexture);
	const scene::CMeshBuffer<video::S3DVertex>& quads = tree->getLeafNode()->getMeshBuffer();

	drawFrom(2000);
	// Hidden: never drawn, so still collapsed.
	EXPECT_EQ(quads.Vertices[0].Pos, quads.Vertices[2].Pos);

	drawFrom(200);
	EXPECT_TRUE(tree->getLeafNode()->isVisible());
	EXPECT_NE(quads.Vertices[0].Pos, quads.Vertices[2].Pos);
}

TEST_F(TreeNodeTest, ImpostorQuadStandsOnTheNodeAndFacesTheCamera)
{
	struct Case
	{
		const char* what;
		core::vector3df scale;
		f32 height;    // box height times vertical scale
		f32 halfWidth; // horizontal diagonal * length(xz) / 1.4 / 2
	};
	const f32 diagonal = 24.0f;
	const Case cases[] = {
		{"unit scale", {1, 1, 1}, 32, diagonal * 1.41421356f / 1.4f / 2},
		{"tall", {1, 2, 1}, 64, diagonal * 1.41421356f / 1.4f / 2},
		{"wide", {2, 1, 2}, 32, diagonal * 2.82842712f / 1.4f / 2},
	};
	const core::vector3df pos(100, 0, 50);
	tree->setup(high, mid, impostorTexture);
	tree->setPosition(pos);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		tree->setScale(c.scale);
		tree->setup(high, mid, impostorTexture); // forget the last impostor
		drawAt(core::vector3df(pos.X, 0, pos.Z - 3000));
		ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

		// Looking along +Z the viewer's left is -X; texture u = 0 lies on
		// the right, so the image is seen mirrored.
		const scene::CMeshBuffer<video::S3DVertex>& quad = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(tree);
		expectNear(quad.Vertices[0].Pos, pos + core::vector3df(c.halfWidth, 0, 0));
		expectNear(quad.Vertices[1].Pos, pos + core::vector3df(c.halfWidth, c.height, 0));
		expectNear(quad.Vertices[2].Pos, pos + core::vector3df(-c.halfWidth, c.height, 0));
		expectNear(quad.Vertices[3].Pos, pos + core::vector3df(-c.halfWidth, 0, 0));
		EXPECT_EQ(quad.Vertices[1].TCoords, core::vector2df(0, 0));
		EXPECT_EQ(quad.Vertices[3].TCoords, core::vector2df(1, 1));
	}
}

TEST_F(TreeNodeTest, ImpostorMaterialIsOutOfReachOfTheNodesMaterialCalls)
{
	tree->setup(high, mid, impostorTexture);
	tree->setMaterialFlag(video::EMF_FOG_ENABLE, true);
	tree->setMaterialFlag(video::EMF_LIGHTING, true);
	tree->setMaterialTexture(0, nullptr);
	drawFrom(3000);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

	const video::SMaterial& impostor = scene::CTreeSceneNodeAccess::getBillboardMaterial(tree);
	EXPECT_FALSE(impostor.FogEnable);
	EXPECT_FALSE(impostor.Lighting);
	EXPECT_EQ(impostor.MaterialType, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	EXPECT_EQ(impostor.getTexture(0), impostorTexture);
}

TEST_F(TreeNodeTest, ImpostorTurnsOnlyAfterTheCameraMovedHundredUnits)
{
	tree->setup(high, mid, impostorTexture);
	const scene::CMeshBuffer<video::S3DVertex>& quad = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(tree);

	// On a new tree the corners wait at the origin until the first rebuild.
	for (u32 i = 0; i < 4; ++i)
		EXPECT_EQ(quad.Vertices[i].Pos, core::vector3df(0, 0, 0));

	drawAt(core::vector3df(0, 0, -2000));
	const core::vector3df first = quad.Vertices[0].Pos;
	u32 changed = quad.getChangedID_Vertex();
	EXPECT_NE(first, core::vector3df(0, 0, 0));

	drawAt(core::vector3df(99, 0, -2000));
	EXPECT_EQ(quad.Vertices[0].Pos, first);
	EXPECT_EQ(quad.getChangedID_Vertex(), changed);

	drawAt(core::vector3df(100, 0, -2000));
	EXPECT_NE(quad.Vertices[0].Pos, first);
	EXPECT_NE(quad.getChangedID_Vertex(), changed);
}

TEST_F(TreeNodeTest, ImpostorCollapsesWithCameraStraightAbove)
{
	tree->setup(high, mid, impostorTexture);
	camera->setPosition(core::vector3df(0, 3000, 0));
	camera->setUpVector(core::vector3df(0, 0, 1));
	camera->setTarget(core::vector3df(0, 0, 0));
	smgr->drawAll();

	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	const scene::CMeshBuffer<video::S3DVertex>& quad = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(tree);
	EXPECT_EQ(quad.Vertices[0].Pos, quad.Vertices[3].Pos);
	EXPECT_EQ(quad.Vertices[1].Pos, quad.Vertices[2].Pos);
}

TEST_F(TreeNodeTest, FarTreeGivesItsLeafQuadsBackAndGetsThemBackAsTheyWere)
{
	tree->setup(high, mid, impostorTexture);
	CBillboardGroupSceneNode* leaves = tree->getLeafNode();
	ASSERT_NE(leaves, nullptr);

	// Far enough for the leaves to share one orientation, near enough to be shown.
	drawFrom(1000);
	ASSERT_TRUE(leaves->hasQuads());
	const scene::CMeshBuffer<video::S3DVertex>& quads = leaves->getMeshBuffer();
	const std::vector<video::S3DVertex> built(quads.Vertices.const_pointer(),
		quads.Vertices.const_pointer() + quads.Vertices.size());
	ASSERT_EQ(built.size(), 20u);

	// A tree beyond its far range keeps its quads a little, then lets them go.
	drawFrom(2000);
	EXPECT_TRUE(leaves->hasQuads());
	for (int i = 0; i < 40; ++i)
		drawFrom(2000);
	EXPECT_FALSE(leaves->hasQuads());
	EXPECT_FALSE(leaves->isVisible());

	// Back within range but too little moved for a far rebuild: the quads
	// are the very ones last built, colours and corners.
	drawFrom(1010);
	ASSERT_TRUE(leaves->hasQuads());
	ASSERT_EQ(quads.Vertices.size(), built.size());
	EXPECT_EQ(0, std::memcmp(quads.Vertices.const_pointer(), built.data(), built.size() * sizeof(video::S3DVertex)));
	ASSERT_EQ(quads.Indices.size(), 30u);
	for (u32 i = 0; i < 30; ++i)
		EXPECT_EQ(quads.Indices[i], 4 * (i / 6) + (u32) "\0\1\2\2\3\0"[i % 6]) << "index " << i;
}

TEST_F(TreeNodeTest, MovesEvenWhenItsRelativeMatrixWasAskedForFirst)
{
	tree->setup(high, mid, impostorTexture);
	drawFrom(200);
	tree->setPosition(core::vector3df(50, 0, 0));
	// Asked for in between (as a forest cell does for its box).
	EXPECT_EQ(tree->getRelativeTransformation().getTranslation(), core::vector3df(50, 0, 0));
	drawFrom(200);
	EXPECT_EQ(tree->getAbsolutePosition(), core::vector3df(50, 0, 0));
}

TEST_F(TreeNodeTest, SmoothSwitchesPickThePictureOfTheNearestHeightAndFadeBeforeEachSwitch)
{
	tree->setup(high, mid, impostorTexture);
	tree->setSmoothSwitches(true);
	const f32 centreY = tree->getBoundingBox().getCenter().Y;
	const f32 switchDistance = 1300.0f + tree->getSize();
	const f32 heights[3] = {centreY - 0.5f * switchDistance, centreY, centreY + 0.5f * switchDistance};
	tree->setDirectionPictures(impostorTexture, 8, 3, heights);
	ASSERT_EQ(tree->getElevationCount(), 3u);
	// From 5000 in front: below the centre, level with it, and 30 degrees
	// above it.
	const struct
	{
		f32 rise;
		u32 row;
	} far[] = {{-2887.0f, 0}, {0.0f, 1}, {2887.0f, 2}, {-100.0f, 1}};
	for (const auto& c : far)
	{
		SCOPED_TRACE(c.rise);
		drawAt(core::vector3df(0, centreY + c.rise, -5000));
		EXPECT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
		EXPECT_EQ(tree->getLastElevation(), c.row);
		EXPECT_EQ(tree->getLastDirection(), 0u);
	}

	// Before the mid switch at 520 the mid mesh takes over over the 10 %
	// before it, and before the far switch at 1320 the picture over the
	// 10 % before that; beyond each switch the tree draws what it draws
	// without smooth switches: the mid mesh, or the batch's picture.
	const struct
	{
		f32 distance;
		f32 midFade, fade;
		CTreeSceneNode::E_TREE_BAND band;
	} bands[] = {{400, 0, 0, CTreeSceneNode::ETB_NEAR}, {466, 0, 0, CTreeSceneNode::ETB_NEAR},
		{494, 0.5f, 0, CTreeSceneNode::ETB_NEAR}, {507, 0.75f, 0, CTreeSceneNode::ETB_NEAR},
		{525, 1, 0, CTreeSceneNode::ETB_MID}, {700, 1, 0, CTreeSceneNode::ETB_MID}, {1254, 1, 0.5f, CTreeSceneNode::ETB_MID},
		{1315, 1, 0.96f, CTreeSceneNode::ETB_MID}, {1325, 1, 1, CTreeSceneNode::ETB_IMPOSTOR}};
	for (const auto& c : bands)
	{
		SCOPED_TRACE(c.distance);
		drawFrom(c.distance);
		EXPECT_NEAR(tree->getLastMidFade(), c.midFade, 0.01f);
		EXPECT_NEAR(tree->getLastFade(), c.fade, 0.01f);
		EXPECT_EQ(tree->getLastBand(), c.band);
	}

	// Heights missing or of no number leave the one picture.
	const f32 bad[2] = {0.0f, std::nanf("")};
	tree->setDirectionPictures(impostorTexture, 8, 2, nullptr);
	EXPECT_EQ(tree->getElevationCount(), 0u);
	tree->setDirectionPictures(impostorTexture, 8, 2, bad);
	EXPECT_EQ(tree->getElevationCount(), 0u);
	tree->setDirectionPictures(impostorTexture, 8, 17, heights);
	EXPECT_EQ(tree->getElevationCount(), 0u);
}
