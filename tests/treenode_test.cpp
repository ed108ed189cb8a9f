// The tree node with the null driver: the three bands and their limits, the
// leaf group's visibility, the impostor quad, and setup on hand-built meshes.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "STreeMesh.h"
#include "NullScene.h"
#include "TreePicture.h"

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

// The pictures from every side are taken of the tree turned every way, from
// each eye height at the switch distance: their quad holds every corner of
// the tree's box so seen, however wide the crown or high the eye; it is
// never smaller than the one picture's and keeps its texels per unit.
TEST(TreePicturesFrame, HoldsTheBoxTurnedAnyWayFromEveryHeight)
{
	const f32 walk[] = {-175.0f, 10.0f, 56.25f, 380.0f};
	const f32 above[] = {2500.0f};
	const f32 beside[] = {-12.0f, 0.0f, 12.0f};
	const struct
	{
		const char* name;
		core::aabbox3df box;
		const f32* heights;
		u32 rows;
		f32 farRange;
	} cases[] = {
		{"a wide flat crown from the walker's heights", core::aabbox3df(-740, 0, -740, 740, 877, 740), walk, 4, 1300},
		{"a tall narrow tree", core::aabbox3df(-280, 0, -280, 280, 1204, 280), walk, 4, 1300},
		{"a box off the foot", core::aabbox3df(-100, -30, 50, 600, 500, 400), walk, 4, 1300},
		{"seen from far above", core::aabbox3df(-740, 0, -740, 740, 877, 740), above, 1, 1300},
		{"an eye inside the crown's reach", core::aabbox3df(-12, 0, 0, 12, 32, 0), beside, 3, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const f32 size = (c.box.MaxEdge - c.box.MinEdge).getLength() / 2.0f;
		scene::STreePictureView view;
		view.FarRange = c.farRange;
		const scene::STreePictureFrame frame = scene::getTreePicturesFrame(c.box, size, c.heights, c.rows, view);
		ASSERT_GT(frame.Width, 0u);
		ASSERT_GT(frame.Height, 0u);
		const f32 left = -frame.QuadWidth / 2, right = frame.QuadWidth / 2;
		const f32 bottom = frame.QuadBottom, top = frame.QuadBottom + frame.QuadHeight;
		// Never smaller than the one picture's quad, at its density.
		const f32 extentY = c.box.MaxEdge.Y - c.box.MinEdge.Y;
		const f32 diagonal = core::vector2df(c.box.MaxEdge.X - c.box.MinEdge.X, c.box.MaxEdge.Z - c.box.MinEdge.Z).getLength();
		EXPECT_LE(bottom, 0.0f);
		EXPECT_GE(top, extentY);
		EXPECT_GE(frame.QuadWidth, diagonal * 1.41421356f / 1.4f * 0.9999f);
		const f32 texelsPerUnit = 480.0f / (2.0f * std::tan(core::PI / 5.0f) * -frame.Eye.Z);
		EXPECT_NEAR(f32(frame.Height), frame.QuadHeight * texelsPerUnit, 1.0f);
		EXPECT_NEAR(f32(frame.Width), frame.QuadWidth * texelsPerUnit, 1.0f);

		const core::vector3df centre = c.box.getCenter();
		const f32 switchDistance = c.farRange + size;
		bool eyeFar = true;
		f32 reach = 0;
		core::vector3df corners[8];
		c.box.getEdges(corners);
		for (const core::vector3df& p : corners)
			reach = std::max(reach, core::vector2df(p.X, p.Z).getLength());
		for (u32 r = 0; r < c.rows; ++r)
		{
			const f32 h = c.heights[r];
			const f32 ahead = std::sqrt(std::max(switchDistance * switchDistance - (centre.Y - h) * (centre.Y - h), 1.0f));
			const core::vector3df eye(0, h, centre.Z - ahead);
			eyeFar = eyeFar && -eye.Z >= 2.0f * reach;
			for (int a = 0; a < 32; ++a)
			{
				core::matrix4 turn;
				turn.setRotationDegrees(core::vector3df(0, 360.0f * a / 32.0f, 0));
				for (core::vector3df p : corners)
				{
					turn.rotateVect(p);
					// Where the corner shows on the quad's plane z = 0, from the eye.
					if (p.Z <= eye.Z)
						continue;
					const f32 t = -eye.Z / (p.Z - eye.Z);
					const f32 x = eye.X + (p.X - eye.X) * t, y = eye.Y + (p.Y - eye.Y) * t;
					if (!eyeFar)
						continue;
					EXPECT_TRUE(x >= left - 0.01f && x <= right + 0.01f && y >= bottom - 0.01f && y <= top + 0.01f)
						<< "corner " << p.X << ", " << p.Y << ", " << p.Z << " from height " << h << " shows at " << x
						<< ", " << y << ", outside " << left << ".." << right << " x " << bottom << ".." << top;
				}
			}
		}
		// Nearer than twice the reach, the quad is twice the reach at most.
		if (!eyeFar)
		{
			EXPECT_TRUE(std::isfinite(frame.QuadHeight) && std::isfinite(frame.QuadBottom));
			EXPECT_LE(frame.QuadWidth, 4.0f * reach / std::sqrt(3.0f) + 0.01f);
		}
	}

	// Heights missing, too many or of no number, and a box of no number,
	// frame nothing.
	const core::aabbox3df box(-12, 0, 0, 12, 32, 0);
	const f32 none[2] = {0.0f, std::nanf("")};
	f32 many[scene::MAX_TREE_PICTURE_ROWS + 1] = {};
	const core::aabbox3df broken(-12, 0, 0, std::nanf(""), 32, 0);
	EXPECT_EQ(scene::getTreePicturesFrame(box, 20, nullptr, 1).Width, 0u);
	EXPECT_EQ(scene::getTreePicturesFrame(box, 20, walk, 0).Width, 0u);
	EXPECT_EQ(scene::getTreePicturesFrame(box, 20, none, 2).Width, 0u);
	EXPECT_EQ(scene::getTreePicturesFrame(box, 20, many, scene::MAX_TREE_PICTURE_ROWS + 1).Width, 0u);
	EXPECT_EQ(scene::getTreePicturesFrame(broken, std::nanf(""), walk, 4).Width, 0u);
	EXPECT_EQ(scene::getTreePicturesFrame(static_cast<const CTreeSceneNode*>(nullptr), walk, 4).Width, 0u);
}

// With smooth switches and pictures taken from given heights, the far quad
// the node hands the batch is that frame's; off, or without heights, it is
// the one picture's as it always was.
TEST_F(TreeNodeTest, FarQuadIsTheFrameOfThePicturesItShows)
{
	tree->setup(high, mid, impostorTexture);
	const f32 heights[2] = {-175.0f, 380.0f};
	tree->setDirectionPictures(impostorTexture, 8, 2, heights);
	const scene::CMeshBuffer<video::S3DVertex>& quad = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(tree);
	auto corners = [&]() {
		std::vector<core::vector3df> c;
		for (u32 k = 0; k < 4; ++k)
			c.push_back(quad.Vertices[k].Pos);
		return c;
	};
	drawFrom(5000);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	const std::vector<core::vector3df> off = corners();
	// The one quad: on the foot, as high as the box (32), 40 * sqrt(2) / 1.4 wide.
	EXPECT_NEAR(off[0].Y, 0.0f, 1e-4f);
	EXPECT_NEAR(off[1].Y, 32.0f, 1e-4f);
	EXPECT_NEAR(off[0].getDistanceFrom(off[3]), 24.0f * 1.41421356f / 1.4f, 1e-3f);

	tree->setSmoothSwitches(true);
	drawFrom(5000);
	const scene::STreePictureFrame frame = scene::getTreePicturesFrame(tree, heights, 2);
	const std::vector<core::vector3df> on = corners();
	EXPECT_NEAR(on[0].Y, frame.QuadBottom, 1e-3f);
	EXPECT_NEAR(on[1].Y, frame.QuadBottom + frame.QuadHeight, 1e-3f);
	EXPECT_NEAR(on[0].getDistanceFrom(on[3]), frame.QuadWidth, 1e-3f);
	EXPECT_LT(frame.QuadBottom, 0.0f);
	EXPECT_GT(frame.QuadHeight, 32.0f);

	// Without heights, the one quad again.
	tree->setDirectionPictures(impostorTexture, 8);
	drawFrom(5000);
	const std::vector<core::vector3df> without = corners();
	for (u32 k = 0; k < 4; ++k)
		EXPECT_EQ(without[k], off[k]) << "corner " << k;
	tree->setSmoothSwitches(false);
	tree->setDirectionPictures(impostorTexture, 8, 2, heights);
	drawFrom(5000);
	for (u32 k = 0; k < 4; ++k)
		EXPECT_EQ(corners()[k], off[k]) << "corner " << k;
}
