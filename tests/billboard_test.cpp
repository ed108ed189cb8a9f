// The leaf billboard group with the null driver: quads built from the camera,
// the shared far orientation and its freeze, and the vertex shading.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cmath>

#include "CBillboardGroupSceneNode.h"
#include "NullDevice.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;

namespace
{

class BillboardGroupTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = testsupport::createQuietNullDevice();
		ASSERT_TRUE(device);
		smgr = device->getSceneManager();
		camera = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, -100), core::vector3df(0, 0, 0));
		group = new CBillboardGroupSceneNode(smgr->getRootSceneNode(), smgr, -1);
		group->drop();
	}

	void TearDown() override
	{
		if (device)
			device->drop();
	}

	void placeCamera(const core::vector3df& pos, const core::vector3df& rotation = core::vector3df(0, 0, 0))
	{
		camera->setPosition(pos);
		camera->setRotation(rotation);
		camera->updateAbsolutePosition();
	}

	void draw()
	{
		group->updateAbsolutePosition();
		group->render();
	}

	const video::S3DVertex& vertex(u32 i) const { return group->getMeshBuffer().Vertices[i]; }

	IrrlichtDevice* device = nullptr;
	scene::ISceneManager* smgr = nullptr;
	scene::ICameraSceneNode* camera = nullptr;
	CBillboardGroupSceneNode* group = nullptr;
};

void expectNear(const core::vector3df& actual, const core::vector3df& expected, f32 tolerance = 1e-4f)
{
	EXPECT_NEAR(actual.X, expected.X, tolerance);
	EXPECT_NEAR(actual.Y, expected.Y, tolerance);
	EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

const video::SColor WHITE(255, 255, 255, 255);

} // namespace

TEST_F(BillboardGroupTest, NewGroupIsEmptyWithUnitBoxAndOneUnlitMaterial)
{
	EXPECT_EQ(group->getBillboardCount(), 0);
	EXPECT_EQ(group->getBoundingBox().MinEdge, core::vector3df(-1, -1, -1));
	EXPECT_EQ(group->getBoundingBox().MaxEdge, core::vector3df(1, 1, 1));
	EXPECT_EQ(group->getRadius(), 0.0f);
	EXPECT_EQ(group->getMaterialCount(), 1u);
	EXPECT_EQ(&group->getMaterial(0), &group->getMaterial(7));
	EXPECT_FALSE(group->getMaterial(0).Lighting);

	// Drawing an empty group is harmless.
	draw();
	EXPECT_EQ(group->getMeshBuffer().getVertexCount(), 0u);
}

TEST_F(BillboardGroupTest, AddGrowsBoxByFullSizeAndLaysOutOneQuad)
{
	group->addBillboard(core::vector3df(10, 0, 0), core::dimension2df(4, 2), 0, video::SColor(200, 10, 20, 30));

	EXPECT_EQ(group->getBoundingBox().MinEdge, core::vector3df(-1, -4, -4));
	EXPECT_EQ(group->getBoundingBox().MaxEdge, core::vector3df(14, 4, 4));
	EXPECT_NEAR(group->getRadius(), 9.394f, 1e-3f);

	const scene::CMeshBuffer<video::S3DVertex>& mb = group->getMeshBuffer();
	ASSERT_EQ(mb.getVertexCount(), 4u);
	const core::vector2df tcoords[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	for (u32 i = 0; i < 4; ++i)
	{
		// Collapsed onto its centre until the first rebuild.
		EXPECT_EQ(vertex(i).Pos, core::vector3df(10, 0, 0));
		EXPECT_EQ(vertex(i).Normal, core::vector3df(0, 1, 0));
		EXPECT_EQ(vertex(i).Color, video::SColor(200, 10, 20, 30));
		EXPECT_EQ(vertex(i).TCoords, tcoords[i]);
	}

	group->addBillboardWithAxis(core::vector3df(0, 5, 0), core::dimension2df(1, 1),
		core::vector3df(0, 2, 0), 30, WHITE);
	ASSERT_EQ(mb.getIndexCount(), 12u);
	const u16 expected[12] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
	for (u32 i = 0; i < 12; ++i)
		EXPECT_EQ(mb.Indices[i], expected[i]) << "index " << i;

	const CBillboardGroupSceneNode::SBillboard& bound = group->getBillboards()[1];
	EXPECT_TRUE(bound.HasAxis);
	EXPECT_EQ(bound.Axis, core::vector3df(0, 2, 0));
	EXPECT_EQ(bound.Roll, 30.0f);
	EXPECT_FALSE(group->getBillboards()[0].HasAxis);
}

TEST_F(BillboardGroupTest, FullGroupRefusesFurtherBillboards)
{
	for (s32 i = 0; i < CBillboardGroupSceneNode::MAX_BILLBOARDS; ++i)
		group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(1, 1), 0, WHITE);
	ASSERT_EQ(group->getBillboardCount(), CBillboardGroupSceneNode::MAX_BILLBOARDS);

	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(1, 1), 0, WHITE);
	group->addBillboardWithAxis(core::vector3df(0, 0, 0), core::dimension2df(1, 1),
		core::vector3df(0, 1, 0), 0, WHITE);

	const scene::CMeshBuffer<video::S3DVertex>& mb = group->getMeshBuffer();
	EXPECT_EQ(group->getBillboardCount(), CBillboardGroupSceneNode::MAX_BILLBOARDS);
	EXPECT_EQ(mb.getVertexCount(), 65536u);
	EXPECT_FALSE(group->getBillboards().getLast().HasAxis);
	// The last index still addresses the last vertex: nothing wrapped.
	EXPECT_EQ(mb.Indices[mb.getIndexCount() - 2], 65535);
}

TEST_F(BillboardGroupTest, NearQuadFacesCameraAndRollTurnsCounterClockwise)
{
	// Camera on -Z looking along +Z: right is +X and up is +Y.
	struct Case
	{
		f32 roll;
		core::vector3df corner0; // texture (0,0)
		core::vector3df corner1; // texture (1,0)
	};
	const Case cases[] = {
		{0, {-2, 1, 0}, {2, 1, 0}},
		// A quarter turn counter-clockwise: the top edge now runs down the left.
		{90, {-1, -2, 0}, {-1, 2, 0}},
		{180, {2, -1, 0}, {-2, -1, 0}},
	};
	placeCamera(core::vector3df(0, 0, -100));
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.roll);
		const u32 first = group->getBillboardCount() * 4;
		group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(4, 2), c.roll, WHITE);
		draw();
		expectNear(vertex(first).Pos, c.corner0);
		expectNear(vertex(first + 1).Pos, c.corner1);
		expectNear(vertex(first + 2).Pos, -c.corner0);
		expectNear(vertex(first + 3).Pos, -c.corner1);
	}
}

TEST_F(BillboardGroupTest, NearQuadsFollowNodeTransformAndCamera)
{
	group->setPosition(core::vector3df(50, 0, 0));
	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	group->addBillboardWithAxis(core::vector3df(0, 0, 0), core::dimension2df(2, 2),
		core::vector3df(0, 1, 0), 0, WHITE);

	// Camera right above-behind the leaves, looking down at 45 degrees.
	placeCamera(core::vector3df(50, 100, -100));
	draw();

	// The free quad leans back to face up at the camera ...
	const core::vector3df freeUp = vertex(0).Pos - vertex(3).Pos;
	expectNear(freeUp, core::vector3df(0, 1, 1));
	// ... the axis-bound one stays upright on the node's position. Its right
	// vector is axis x view, not normalised: sin 45 degrees wide.
	const f32 halfWidth = 0.70710678f;
	expectNear(vertex(4).Pos, core::vector3df(50 - halfWidth, 1, 0));
	expectNear(vertex(7).Pos, core::vector3df(50 - halfWidth, -1, 0));

	// Turning the node turns the axis with it.
	group->setRotation(core::vector3df(0, 0, 90));
	draw();
	const core::vector3df axisEdge = vertex(4).Pos - vertex(7).Pos;
	EXPECT_NEAR(axisEdge.Y, 0.0f, 1e-4f);
	EXPECT_NEAR(std::fabs(axisEdge.X), 2.0f, 1e-4f);
}

TEST_F(BillboardGroupTest, CameraAtBillboardCollapsesQuad)
{
	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	placeCamera(core::vector3df(0, 0, 0));
	draw();
	for (u32 i = 0; i < 4; ++i)
		expectNear(vertex(i).Pos, core::vector3df(0, 0, 0));
}

TEST_F(BillboardGroupTest, FarGroupSharesOrientationAndFreezesUntilCameraMovesEnough)
{
	// Two leaves far apart: near, each faces the camera on its own; far, both
	// take the orientation towards the group centre.
	group->addBillboard(core::vector3df(-50, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	group->addBillboard(core::vector3df(50, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	const f32 farLimit = 256.0f + group->getRadius();

	placeCamera(core::vector3df(0, 0, -farLimit - 10));
	draw();
	const core::vector3df right0 = vertex(1).Pos - vertex(0).Pos;
	const core::vector3df right1 = vertex(5).Pos - vertex(4).Pos;
	expectNear(right0, right1);
	expectNear(right0, core::vector3df(2, 0, 0));

	// Moved by less than the square root of 1000: nothing is rebuilt.
	const core::vector3df frozen = vertex(0).Pos;
	placeCamera(core::vector3df(31, 0, -farLimit - 10));
	draw();
	EXPECT_EQ(vertex(0).Pos, frozen);

	// Beyond it the quads turn.
	placeCamera(core::vector3df(32, 0, -farLimit - 10));
	draw();
	EXPECT_NE(vertex(0).Pos, frozen);
	expectNear(vertex(1).Pos - vertex(0).Pos, vertex(5).Pos - vertex(4).Pos);
}

TEST_F(BillboardGroupTest, CrossingIntoFarRangeDoesNotForceRebuild)
{
	// Off centre, so that its own near view differs from the far one.
	group->addBillboard(core::vector3df(100, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	const f32 farLimit = 256.0f + group->getRadius();
	const core::vector3df center = group->getBoundingBox().getCenter();

	// The last near frame keeps the offset current ...
	placeCamera(center + core::vector3df(0, 0, -farLimit + 5));
	draw();
	const core::vector3df nearCorner = vertex(0).Pos;

	// ... so stepping just across the limit keeps the near quad.
	placeCamera(center + core::vector3df(0, 0, -farLimit - 5));
	draw();
	EXPECT_EQ(vertex(0).Pos, nearCorner);

	// Once the offset has moved far enough since that near rebuild, the
	// shared far orientation is taken.
	placeCamera(center + core::vector3df(0, 0, -farLimit - 40));
	draw();
	EXPECT_NE(vertex(0).Pos, nearCorner);
	expectNear(vertex(1).Pos - vertex(0).Pos, core::vector3df(2, 0, 0));
}

TEST_F(BillboardGroupTest, HiddenGroupIsNeitherRegisteredNorRebuilt)
{
	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	placeCamera(core::vector3df(0, 0, -100));
	camera->setTarget(core::vector3df(0, 0, 0));

	group->setVisible(false);
	smgr->drawAll();
	EXPECT_EQ(vertex(0).Pos, vertex(2).Pos);

	group->setVisible(true);
	smgr->drawAll();
	expectNear(vertex(0).Pos, core::vector3df(-1, 1, 0));
}

TEST_F(BillboardGroupTest, NoActiveCameraLeavesQuadsAlone)
{
	group->addBillboard(core::vector3df(3, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	smgr->setActiveCamera(nullptr);
	draw();
	for (u32 i = 0; i < 4; ++i)
		EXPECT_EQ(vertex(i).Pos, core::vector3df(3, 0, 0));
}

TEST_F(BillboardGroupTest, RebuildAndShadingMarkVerticesChanged)
{
	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(2, 2), 0, WHITE);
	const scene::CMeshBuffer<video::S3DVertex>& mb = group->getMeshBuffer();

	u32 changed = mb.getChangedID_Vertex();
	draw();
	EXPECT_NE(mb.getChangedID_Vertex(), changed);

	changed = mb.getChangedID_Vertex();
	group->applyVertexShadows(core::vector3df(0, -1, 0), 1, 0.25f);
	EXPECT_NE(mb.getChangedID_Vertex(), changed);

	changed = mb.getChangedID_Vertex();
	group->resetVertexShadows();
	EXPECT_NE(mb.getChangedID_Vertex(), changed);
}

TEST_F(BillboardGroupTest, VertexShadowsClampAndStartFromBaseColour)
{
	struct Case
	{
		const char* what;
		core::vector3df position;
		video::SColor expected;
	};
	const video::SColor base(128, 200, 100, 50);
	// Light straight down; intensity 1, ambient 0.25.
	const Case cases[] = {
		{"facing the light clamps at 1", {0, 10, 0}, base},
		{"facing away clamps at 0", {0, -10, 0}, video::SColor(128, 0, 0, 0)},
		{"at the origin gets the ambient", {0, 0, 0}, video::SColor(128, 50, 25, 12)},
		{"sideways gets the ambient", {5, 0, 0}, video::SColor(128, 50, 25, 12)},
		{"half way", {0, 1, 1}, video::SColor(128, 191, 95, 47)},
	};
	for (const Case& c : cases)
		group->addBillboard(c.position, core::dimension2df(1, 1), 0, base);

	group->applyVertexShadows(core::vector3df(0, -1, 0), 1.0f, 0.25f);
	// Again, to show that shading replaces rather than compounds.
	group->applyVertexShadows(core::vector3df(0, -1, 0), 1.0f, 0.25f);

	for (u32 i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
		for (u32 v = 4 * i; v < 4 * i + 4; ++v)
			EXPECT_EQ(vertex(v).Color, cases[i].expected) << cases[i].what << ", vertex " << v;

	group->resetVertexShadows();
	for (u32 v = 0; v < group->getMeshBuffer().getVertexCount(); ++v)
		EXPECT_EQ(vertex(v).Color, base) << "vertex " << v;
}
