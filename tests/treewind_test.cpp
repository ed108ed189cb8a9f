// Trees in the wind, with the null driver: the bent meshes and leaves follow
// the wind at the tree's place and the scene time, the base stays put, the
// mid mesh bends like the full one, and without wind nothing changes.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <map>
#include <tuple>

#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "CWindGenerator.h"
#include "NullScene.h"
#include "TreeDesignText.h"

using namespace irr;
using scene::CTreeSceneNode;

namespace
{

class TreeWindTest : public testsupport::OakInWindTest
{
protected:
	CTreeSceneNode* plant(const core::vector3df& at, s32 seed = 7)
	{
		CTreeSceneNode* tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1, at);
		tree->drop();
		tree->setup(generator, seed, nullptr);
		tree->updateAbsolutePosition();
		return tree;
	}

	//! One frame at scene time t, the camera `distance` from the tree's base.
	void frameAt(u32 t, const core::vector3df& tree, f32 distance)
	{
		camera->setPosition(tree + core::vector3df(0, 300, -distance));
		camera->setTarget(tree + core::vector3df(0, 300, 0));
		device->getTimer()->setTime(t);
		smgr->drawAll();
	}

	static std::vector<core::vector3df> positions(const scene::IMeshBuffer* mesh)
	{
		std::vector<core::vector3df> out;
		const video::S3DVertex* v = static_cast<const video::S3DVertex*>(mesh->getVertices());
		for (u32 i = 0; i < mesh->getVertexCount(); ++i)
			out.push_back(v[i].Pos);
		return out;
	}
};

bool same(const core::vector3df& a, const core::vector3df& b)
{
	return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

TEST_F(TreeWindTest, WithoutWindTheGrownMeshIsDrawn)
{
	const core::vector3df at(1000, 0, 2000);
	CTreeSceneNode* tree = plant(at);
	frameAt(1000, at, 200);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_NEAR);
	const scene::IMeshBuffer* grown = scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree);
	const std::vector<core::vector3df> leavesBefore = positions(&tree->getLeafNode()->getMeshBuffer());

	// Wind on and off again: the same buffer, the same leaves.
	tree->setWind(wind);
	frameAt(1300, at, 200);
	EXPECT_NE(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree), grown);
	tree->setWind(nullptr);
	frameAt(1000, at, 200);
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree), grown);
	const std::vector<core::vector3df> leavesAfter = positions(&tree->getLeafNode()->getMeshBuffer());
	ASSERT_EQ(leavesAfter.size(), leavesBefore.size());
	for (size_t i = 0; i < leavesAfter.size(); ++i)
		ASSERT_TRUE(same(leavesAfter[i], leavesBefore[i])) << i;
}

TEST_F(TreeWindTest, CrownMovesBaseStaysAndTheSameTimeGivesTheSameTree)
{
	const core::vector3df at(1000, 0, 2000);
	CTreeSceneNode* tree = plant(at);
	frameAt(1000, at, 200);
	const std::vector<core::vector3df> still = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
	tree->setWind(wind);
	frameAt(1000, at, 200);
	const std::vector<core::vector3df> first = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
	const std::vector<core::vector3df> firstLeaves = positions(&tree->getLeafNode()->getMeshBuffer());
	frameAt(1300, at, 200);
	const std::vector<core::vector3df> later = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
	const std::vector<core::vector3df> laterLeaves = positions(&tree->getLeafNode()->getMeshBuffer());
	ASSERT_EQ(first.size(), still.size());

	f32 top = 0;
	for (const core::vector3df& p : still)
		top = core::max_(top, p.Y);
	u32 crownMoved = 0, crown = 0;
	for (size_t i = 0; i < still.size(); ++i)
	{
		// Nothing at the foot of the trunk moves, and no vertex moves up or down.
		if (still[i].Y <= 0)
		{
			ASSERT_TRUE(same(first[i], still[i]) && same(later[i], still[i])) << i;
		}
		EXPECT_EQ(first[i].Y, still[i].Y);
		if (still[i].Y > 0.8f * top)
		{
			++crown;
			crownMoved += !same(first[i], later[i]);
		}
	}
	EXPECT_GT(crown, 0u);
	EXPECT_EQ(crownMoved, crown) << "the crown moves between frames 300 ms apart";
	u32 leavesMoved = 0;
	for (size_t i = 0; i < firstLeaves.size(); ++i)
		leavesMoved += !same(firstLeaves[i], laterLeaves[i]);
	EXPECT_GT(leavesMoved, firstLeaves.size() / 2);

	// A twin at the same place, at the same time, is bent the same.
	tree->remove();
	CTreeSceneNode* twin = plant(at);
	twin->setWind(wind);
	frameAt(1300, at, 200);
	const std::vector<core::vector3df> again = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(twin));
	for (size_t i = 0; i < again.size(); ++i)
		ASSERT_TRUE(same(again[i], later[i])) << i;
}

TEST_F(TreeWindTest, MidMeshBendsLikeTheFullMesh)
{
	const core::vector3df at(1000, 0, 2000);
	CTreeSceneNode* tree = plant(at);
	tree->setDistances(500, 1300);
	// The distance is measured from the box's centre, about half the tree up.
	const f32 midDistance = 500 + tree->getSize() + 300;

	// Rest positions of both meshes, drawn still; then both bent at one time.
	tree->setWind(nullptr);
	frameAt(1000, at, 200);
	const std::vector<core::vector3df> nearRest = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
	frameAt(1000, at, midDistance);
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID);
	const std::vector<core::vector3df> midRest = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
	tree->setWind(wind);
	frameAt(2000, at, 200);
	const std::vector<core::vector3df> nearBent = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
	frameAt(2005, at, midDistance); // the same step of the sway
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_MID);
	const std::vector<core::vector3df> midBent = positions(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));

	// Where the two meshes share a point, it moves the same in both.
	std::map<std::tuple<f32, f32, f32>, core::vector3df> nearMove;
	for (size_t i = 0; i < nearRest.size(); ++i)
		nearMove[std::make_tuple(nearRest[i].X, nearRest[i].Y, nearRest[i].Z)] = nearBent[i] - nearRest[i];
	u32 shared = 0, movedShared = 0;
	for (size_t i = 0; i < midRest.size(); ++i)
	{
		auto found = nearMove.find(std::make_tuple(midRest[i].X, midRest[i].Y, midRest[i].Z));
		if (found == nearMove.end())
			continue;
		++shared;
		const core::vector3df move = midBent[i] - midRest[i];
		EXPECT_NEAR(move.X, found->second.X, 1e-4f);
		EXPECT_NEAR(move.Z, found->second.Z, 1e-4f);
		movedShared += move.getLengthSQ() > 0;
	}
	EXPECT_GT(shared, 10u);
	EXPECT_GT(movedShared, 0u);
}

} // namespace
