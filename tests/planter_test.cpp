// The forest planter with the null driver: the same forest whatever the
// number of threads, shared results for repeated trees, empty and failed
// designs; and the far pictures' batch: one group per picture, the quads
// the trees would have drawn themselves.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CForestCellSceneNode.h"
#include "CForestPlanter.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "NullScene.h"
#include "TreeDesignText.h"
#include "TreeDressing.h"
#include "IWindGenerator.h"

using namespace irr;
using scene::CForestPlanter;
using scene::CTreeSceneNode;
using scene::STreeMesh;

namespace
{

const char* const DESIGNS[] = {"Oak", "Aspen", "Pine", "Willow"};

class PlanterTest : public testsupport::NullSceneTest
{
protected:
	void SetUp() override
	{
		NullSceneTest::SetUp();
		for (const char* name : DESIGNS)
		{
			scene::CTreeGenerator* generator = loadDesign(name);
			ASSERT_TRUE(generator);
			generators.push_back(generator);
			pictures.push_back(smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), name));
		}
	}

	void TearDown() override
	{
		for (scene::CTreeGenerator* generator : generators)
			generator->drop();
		NullSceneTest::TearDown();
	}

	//! Every design, seeds 0 to 9, and each of the first seeds twice.
	void plantMixedForest(CForestPlanter& planter)
	{
		for (u32 d = 0; d < generators.size(); ++d)
			planter.addDesign(generators[d], pictures[d]);
		for (s32 seed = 0; seed < 10; ++seed)
			for (s32 d = 0; d < 4; ++d)
				planter.addTree(d, seed * 7919 - 3, core::vector3df(seed * 600.0f, 0, d * 600.0f));
		for (s32 d = 0; d < 4; ++d)
			planter.addTree(d, -3);
	}

	void frame()
	{
		smgr->getVideoDriver()->beginScene(true, true, 0);
		smgr->drawAll();
		smgr->getVideoDriver()->endScene();
	}

	std::vector<scene::CTreeGenerator*> generators;
	std::vector<video::ITexture*> pictures;
};

std::vector<CTreeSceneNode*> asVector(const core::array<CTreeSceneNode*>& nodes)
{
	return std::vector<CTreeSceneNode*>(nodes.const_pointer(), nodes.const_pointer() + nodes.size());
}

//! Bit for bit: vertices, indices, box, and every field of every leaf.
void expectSameTree(const STreeMesh* a, const STreeMesh* b, const std::string& what)
{
	SCOPED_TRACE(what);
	ASSERT_TRUE(a && b);
	const scene::CMeshBuffer<video::S3DVertex>& ma = *a->MeshBuffer;
	const scene::CMeshBuffer<video::S3DVertex>& mb = *b->MeshBuffer;
	ASSERT_EQ(ma.Vertices.size(), mb.Vertices.size());
	ASSERT_EQ(ma.Indices.size(), mb.Indices.size());
	EXPECT_EQ(0, std::memcmp(ma.Vertices.const_pointer(), mb.Vertices.const_pointer(), ma.Vertices.size() * sizeof(video::S3DVertex)));
	EXPECT_EQ(0, std::memcmp(ma.Indices.const_pointer(), mb.Indices.const_pointer(), ma.Indices.size() * sizeof(u16)));
	EXPECT_EQ(0, std::memcmp(&ma.BoundingBox, &mb.BoundingBox, sizeof(core::aabbox3df)));
	ASSERT_EQ(a->Leaves.size(), b->Leaves.size());
	for (u32 i = 0; i < a->Leaves.size(); ++i)
	{
		const scene::STreeLeaf& la = a->Leaves[i];
		const scene::STreeLeaf& lb = b->Leaves[i];
		const bool same = !std::memcmp(&la.Position, &lb.Position, sizeof(la.Position))
			&& la.Color == lb.Color && !std::memcmp(&la.Axis, &lb.Axis, sizeof(la.Axis))
			&& la.HasAxis == lb.HasAxis && !std::memcmp(&la.Size, &lb.Size, sizeof(la.Size))
			&& !std::memcmp(&la.Roll, &lb.Roll, sizeof(la.Roll));
		ASSERT_TRUE(same) << "leaf " << i;
	}
}

} // namespace

TEST_F(PlanterTest, SameForestOnOneThreadAndOnEight)
{
	CForestPlanter one;
	CForestPlanter eight;
	plantMixedForest(one);
	plantMixedForest(eight);
	EXPECT_EQ(one.grow(1), 1u);
	EXPECT_EQ(eight.grow(8), 8u);
	ASSERT_EQ(one.getTreeCount(), 44u);
	ASSERT_EQ(eight.getTreeCount(), 44u);

	for (u32 t = 0; t < one.getTreeCount(); ++t)
	{
		const std::string what = "tree " + std::to_string(t);
		expectSameTree(one.getHighLOD(t), eight.getHighLOD(t), what + " full");
		expectSameTree(one.getMidLOD(t), eight.getMidLOD(t), what + " mid");
		if (testing::Test::HasFatalFailure())
			return;
	}

	// And the same as a tree node grows for itself, down to the leaf groups
	// that the planter fills on its threads.
	core::array<CTreeSceneNode*> planted;
	eight.createNodes(nullptr, smgr, &planted);
	for (u32 t = 0; t < 8; ++t)
	{
		const CForestPlanter::STreePlacement& tree = one.getTree(t);
		STreeMesh* high = CTreeSceneNode::growHighLOD(generators[tree.Design], tree.Seed);
		STreeMesh* mid = CTreeSceneNode::growMidLOD(generators[tree.Design], tree.Seed);
		expectSameTree(high, eight.getHighLOD(t), "own growth, full");
		expectSameTree(mid, eight.getMidLOD(t), "own growth, mid");

		CTreeSceneNode* own = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1);
		own->setup(high, mid, pictures[tree.Design]);
		own->drop();
		high->drop();
		mid->drop();
		const scene::CBillboardGroupSceneNode* a = own->getLeafNode();
		const scene::CBillboardGroupSceneNode* b = planted[t]->getLeafNode();
		ASSERT_TRUE(a && b);
		ASSERT_EQ(a->getBillboardCount(), b->getBillboardCount());
		EXPECT_EQ(0, std::memcmp(a->getMeshBuffer().Vertices.const_pointer(), b->getMeshBuffer().Vertices.const_pointer(), a->getMeshBuffer().Vertices.size() * sizeof(video::S3DVertex)));
		EXPECT_EQ(0, std::memcmp(a->getMeshBuffer().Indices.const_pointer(), b->getMeshBuffer().Indices.const_pointer(), a->getMeshBuffer().Indices.size() * sizeof(u16)));
		EXPECT_EQ(a->getBoundingBox(), b->getBoundingBox());
		EXPECT_EQ(a->getRadius(), b->getRadius());
		for (s32 i = 0; i < a->getBillboardCount(); ++i)
		{
			const scene::CBillboardGroupSceneNode::SBillboard& ba = a->getBillboards()[i];
			const scene::CBillboardGroupSceneNode::SBillboard& bb = b->getBillboards()[i];
			ASSERT_TRUE(ba.Position == bb.Position && ba.Size == bb.Size && ba.Roll == bb.Roll
				&& ba.Axis == bb.Axis && ba.HasAxis == bb.HasAxis && ba.Color == bb.Color)
				<< "leaf " << i;
		}
	}
}

TEST_F(PlanterTest, TreesOfOneSeedShareTheirLeavesUntilOneIsChanged)
{
	CForestPlanter planter;
	planter.addDesign(generators[0], pictures[0]);
	for (s32 i = 0; i < 3; ++i)
		planter.addTree(0, 5, core::vector3df(i * 600.0f, 0, 0));
	planter.addTree(0, 6, core::vector3df(1800, 0, 0));
	core::array<CTreeSceneNode*> nodes;
	ASSERT_EQ(planter.createNodes(nullptr, smgr, &nodes), 4u);
	std::vector<scene::CBillboardGroupSceneNode*> leaves;
	for (CTreeSceneNode* node : asVector(nodes))
	{
		ASSERT_NE(node->getLeafNode(), nullptr);
		leaves.push_back(node->getLeafNode());
	}

	// One seed, one set of records; another seed has its own.
	EXPECT_TRUE(leaves[0]->sharesBillboards());
	EXPECT_EQ(leaves[0]->getBillboards().const_pointer(), leaves[1]->getBillboards().const_pointer());
	EXPECT_EQ(leaves[0]->getBillboards().const_pointer(), leaves[2]->getBillboards().const_pointer());
	EXPECT_FALSE(leaves[3]->sharesBillboards());
	// No quads until a group is drawn or asked for them.
	for (scene::CBillboardGroupSceneNode* group : leaves)
		EXPECT_FALSE(group->hasQuads());

	// Shaded alike, the colours are the same; shaded otherwise, only that
	// group changes.
	const core::vector3df light = core::vector3df(-1, -1, -1).normalize();
	for (scene::CBillboardGroupSceneNode* group : leaves)
		group->applyVertexShadows(light, 1.0f, 0.25f);
	leaves[2]->applyVertexShadows(core::vector3df(1, 0, 0), 1.0f, 0.0f);
	const scene::CMeshBuffer<video::S3DVertex>& a = leaves[0]->getMeshBuffer();
	const scene::CMeshBuffer<video::S3DVertex>& b = leaves[1]->getMeshBuffer();
	const scene::CMeshBuffer<video::S3DVertex>& c = leaves[2]->getMeshBuffer();
	ASSERT_EQ(a.Vertices.size(), 4u * leaves[0]->getBillboardCount());
	ASSERT_EQ(b.Vertices.size(), a.Vertices.size());
	u32 differ = 0;
	for (u32 v = 0; v < a.Vertices.size(); ++v)
	{
		ASSERT_EQ(a.Vertices[v].Color, b.Vertices[v].Color) << "vertex " << v;
		differ += a.Vertices[v].Color != c.Vertices[v].Color;
	}
	EXPECT_GT(differ, 0u);

	// A billboard added to one group is that group's alone.
	const s32 count = leaves[1]->getBillboardCount();
	leaves[0]->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(1, 1), 0, video::SColor(255, 1, 2, 3));
	EXPECT_EQ(leaves[0]->getBillboardCount(), count + 1);
	EXPECT_EQ(leaves[1]->getBillboardCount(), count);
	EXPECT_EQ(leaves[2]->getBillboardCount(), count);
	EXPECT_EQ(a.Vertices.size(), 4u * (count + 1));
	EXPECT_EQ(b.Vertices.size(), 4u * count);
	// The others still share theirs, with their colours as they were.
	EXPECT_EQ(leaves[1]->getBillboards().const_pointer(), leaves[2]->getBillboards().const_pointer());
	EXPECT_EQ(b.Vertices[0].Color, a.Vertices[0].Color);
}

TEST_F(PlanterTest, RepeatedTreesShareOneResultAndOutliveEachOther)
{
	CForestPlanter planter;
	plantMixedForest(planter);
	EXPECT_EQ(planter.getGrownCount(), 40u);

	core::array<CTreeSceneNode*> nodes;
	EXPECT_EQ(planter.createNodes(smgr->getRootSceneNode(), smgr, &nodes), 44u);
	ASSERT_EQ(nodes.size(), 44u);
	// Trees 0 and 40 are the oak of seed -3, planted twice.
	CTreeSceneNode* first = nodes[0];
	CTreeSceneNode* again = nodes[40];
	EXPECT_EQ(planter.getHighLOD(0), planter.getHighLOD(40));
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(first), scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(again));
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getMidLODMeshBuffer(first), scene::CTreeSceneNodeAccess::getMidLODMeshBuffer(again));
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(first), planter.getHighLOD(0)->MeshBuffer);
	EXPECT_NE(scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(nodes[1]), scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(first));
	// Each has its own leaves, placed where it stands.
	ASSERT_TRUE(first->getLeafNode() && again->getLeafNode());
	EXPECT_NE(first->getLeafNode(), again->getLeafNode());
	EXPECT_EQ(first->getLeafNode()->getBillboardCount(), again->getLeafNode()->getBillboardCount());
	EXPECT_EQ(scene::CTreeSceneNodeAccess::getBillboardMaterial(first).getTexture(0), pictures[0]);
	EXPECT_EQ(first->getPosition(), core::vector3df(0, 0, 0));
	EXPECT_EQ(nodes[5]->getPosition(), core::vector3df(600, 0, 600));

	// The planter lets go, one of the two leaves: the other still draws.
	const scene::CMeshBuffer<video::S3DVertex>* shared = scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(again);
	planter.clear();
	EXPECT_EQ(shared->getReferenceCount(), 2);
	first->remove();
	EXPECT_EQ(shared->getReferenceCount(), 1);
	for (u32 i = 1; i < nodes.size(); ++i)
		nodes[i]->setVisible(nodes[i] == again);
	camera->setPosition(core::vector3df(0, 300, -400));
	camera->setTarget(core::vector3df(0, 300, 0));
	frame();
	video::IVideoDriver* driver = smgr->getVideoDriver();
	EXPECT_EQ(again->getLastBand(), CTreeSceneNode::ETB_NEAR);
	EXPECT_GT(driver->getPrimitiveCountDrawn(), shared->getIndexCount() / 3 - 1);
}

TEST_F(PlanterTest, EmptyForestsAndFailedDesigns)
{
	// Nothing to plant.
	{
		CForestPlanter planter;
		EXPECT_EQ(planter.grow(), 0u);
		core::array<CTreeSceneNode*> nodes;
		EXPECT_EQ(planter.createNodes(nullptr, smgr, &nodes), 0u);
		EXPECT_EQ(nodes.size(), 0u);
		EXPECT_EQ(planter.createNodes(nullptr, nullptr), 0u);
	}

	// A design that never loaded (its file missing): trees without branches
	// or leaves, which still stand in the scene and draw nothing.
	CForestPlanter planter;
	EXPECT_EQ(planter.addDesign(nullptr, pictures[0]), -1);
	scene::CTreeGenerator* empty = new scene::CTreeGenerator(smgr);
	empty->loadFromXML(nullptr);
	const s32 design = planter.addDesign(empty, nullptr);
	empty->drop();
	EXPECT_EQ(design, 0);
	EXPECT_FALSE(planter.addTree(1, 0));
	EXPECT_FALSE(planter.addTree(-1, 0));
	for (s32 seed = 0; seed < 5; ++seed)
		EXPECT_TRUE(planter.addTree(design, seed, core::vector3df(seed * 100.0f, 0, 0)));
	core::array<CTreeSceneNode*> nodes;
	EXPECT_EQ(planter.createNodes(nullptr, smgr, &nodes), 5u);
	for (CTreeSceneNode* node : asVector(nodes))
	{
		EXPECT_EQ(node->getParent(), smgr->getRootSceneNode());
		EXPECT_EQ(node->getVertexCount(), 0);
		EXPECT_EQ(node->getLeafNode(), nullptr);
	}
	for (f32 distance : {10.0f, 5000.0f})
	{
		camera->setPosition(core::vector3df(0, 0, -distance));
		frame();
		EXPECT_EQ(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 0u);
	}
}

TEST_F(PlanterTest, FarTreesHandTheirOwnQuadsToOneGroupPerPicture)
{
	CForestPlanter planter;
	for (u32 d = 0; d < 2; ++d)
		planter.addDesign(generators[d], pictures[d]);
	for (s32 i = 0; i < 6; ++i)
		planter.addTree(i % 2, i, core::vector3df(i * 400.0f, 0, 0));
	// One tree behind the camera: culled, so never in the batch.
	planter.addTree(0, 99, core::vector3df(1000, 0, -20000));
	core::array<CTreeSceneNode*> nodes;
	planter.createNodes(nullptr, smgr, &nodes);
	CTreeSceneNode* behind = nodes.getLast();
	nodes.erase(nodes.size() - 1);

	camera->setPosition(core::vector3df(1000, 200, -5000));
	camera->setTarget(core::vector3df(1000, 200, 0));
	frame();
	for (CTreeSceneNode* node : asVector(nodes))
		ASSERT_EQ(node->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	EXPECT_EQ(behind->getLastBand(), CTreeSceneNode::ETB_NONE);
	EXPECT_EQ(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 12u);

	// Registration alone fills the batch; a second registration in the same
	// frame adds nothing.
	scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(smgr);
	EXPECT_EQ(batch->getQuadCount(), 0u);
	camera->setPosition(core::vector3df(1000, 200, -6000));
	camera->OnAnimate(0);
	camera->render();
	for (u32 pass = 0; pass < 2; ++pass)
		for (CTreeSceneNode* node : asVector(nodes))
		{
			node->OnAnimate(0);
			node->OnRegisterSceneNode();
		}
	behind->OnRegisterSceneNode();
	EXPECT_EQ(batch->getQuadCount(), 6u);
	EXPECT_EQ(batch->getGroupCount(), 2u);
	// The two pictures' materials differ in nothing else: one call.
	EXPECT_EQ(batch->getSetCount(), 1u);
	// The quads are the node's own, turned towards the new camera place.
	const scene::CMeshBuffer<video::S3DVertex>& own = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(nodes[3]);
	EXPECT_NE(own.Vertices[0].Pos, own.Vertices[3].Pos);
	video::IVideoDriver* driver = smgr->getVideoDriver();
	driver->beginScene(true, true, 0);
	batch->render();
	driver->endScene();
	EXPECT_EQ(batch->getQuadCount(), 0u);
	EXPECT_EQ(driver->getPrimitiveCountDrawn(), 12u);
	EXPECT_EQ(batch->getLastCallCount(), 1u);

	// Past four pictures a second call takes the rest; where the calls'
	// pictures meet, they take turns far to near.
	std::vector<CTreeSceneNode*> more;
	for (u32 p = 0; p < 3; ++p)
	{
		CTreeSceneNode* tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1,
			core::vector3df(p * 400.0f + 200.0f, 0, 100.0f));
		tree->setup(generators[p], 7, smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), ("more " + std::to_string(p)).c_str()));
		tree->drop();
		more.push_back(tree);
	}
	frame();
	EXPECT_EQ(batch->getGroupCount(), 5u);
	EXPECT_EQ(batch->getSetCount(), 2u);
	EXPECT_EQ(driver->getPrimitiveCountDrawn(), 18u);
	EXPECT_GT(batch->getLastCallCount(), 2u);
	EXPECT_LE(batch->getLastCallCount(), 9u);

	// Loosely ordered, one call per set.
	batch->setStrictOrder(false);
	frame();
	EXPECT_EQ(driver->getPrimitiveCountDrawn(), 18u);
	EXPECT_EQ(batch->getLastCallCount(), 2u);
	batch->setStrictOrder(true);
	for (CTreeSceneNode* tree : more)
		tree->remove();

	// Off, each tree draws its own picture again.
	for (CTreeSceneNode* node : asVector(nodes))
		node->setImpostorBatching(false);
	frame();
	EXPECT_EQ(driver->getPrimitiveCountDrawn(), 12u);
	EXPECT_EQ(batch->getQuadCount(), 0u);
	for (CTreeSceneNode* node : asVector(nodes))
		EXPECT_EQ(node->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	batch->drop();
}

// Dressing and wind in one call, spread over threads, leave every node as
// dressTree and setWind node by node would: materials, shaded leaves, and
// the bent meshes and leaves a frame in the wind draws.
TEST_F(PlanterTest, DressesAndWindsItsNodesAsNodeByNode)
{
	video::ITexture* bark = smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), "bark");
	video::ITexture* leaf = smgr->getVideoDriver()->addTexture(core::dimension2du(4, 4), "leaf");
	scene::IWindGenerator* wind = scene::createWindGenerator(30.0f, 3.0f);
	scene::IWindGenerator* gale = scene::createWindGenerator(90.0f, 1.0f);
	const scene::STreeDressing dressings[2] = {scene::getTreeDressing(bark, leaf, video::EMT_SOLID),
		scene::getTreeDressing(leaf, bark, video::EMT_TRANSPARENT_ALPHA_CHANNEL, true, core::vector3df(1, -2, 0))};

	CForestPlanter together;
	CForestPlanter alone;
	for (CForestPlanter* p : {&together, &alone})
	{
		plantMixedForest(*p);
		// Designs 0 and 1 dressed, 2 and 3 left as they are.
		EXPECT_TRUE(p->setDressing(0, dressings[0]));
		EXPECT_TRUE(p->setDressing(1, dressings[1]));
	}
	EXPECT_FALSE(together.setDressing(4, dressings[0]));
	EXPECT_FALSE(together.setDressing(-1, dressings[0]));
	core::array<CTreeSceneNode*> a, b;
	together.createNodes(nullptr, smgr, &a);
	alone.createNodes(nullptr, smgr, &b);

	// A list that is not the planter's nodes is refused whole.
	core::array<CTreeSceneNode*> short_ = a;
	short_.erase(0);
	EXPECT_EQ(together.dressNodes(short_, wind, 8), 0u);
	core::array<CTreeSceneNode*> holed = a;
	holed[3] = nullptr;
	EXPECT_EQ(together.dressNodes(holed, wind, 8), 0u);
	EXPECT_EQ(a[0]->getWind(), nullptr);

	// Still, in the wind, in another wind, still again.
	scene::IWindGenerator* const steps[] = {nullptr, wind, gale, nullptr};
	u32 timeMs = 1000;
	for (scene::IWindGenerator* w : steps)
	{
		SCOPED_TRACE(w == wind ? "wind" : w == gale ? "gale"
							    : "still");
		EXPECT_EQ(together.dressNodes(a, w, 8), a.size());
		for (u32 i = 0; i < b.size(); ++i)
		{
			const s32 design = alone.getTree(i).Design;
			if (design < 2)
				scene::dressTree(b[i], dressings[design]);
			b[i]->setWind(w);
		}
		device->getTimer()->setTime(timeMs += 700);
		camera->setPosition(core::vector3df(3000, 150, -1500));
		camera->setTarget(core::vector3df(3000, 150, 1000));
		frame();
		for (u32 i = 0; i < a.size(); ++i)
		{
			SCOPED_TRACE("tree " + std::to_string(i));
			ASSERT_EQ(a[i]->getWind(), w);
			ASSERT_EQ(a[i]->getMaterial(0), b[i]->getMaterial(0));
			ASSERT_EQ(a[i]->getLastBand(), b[i]->getLastBand());
			const scene::IMeshBuffer* ma = scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(a[i]);
			const scene::IMeshBuffer* mb = scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(b[i]);
			ASSERT_TRUE(ma && mb);
			ASSERT_EQ(ma->getVertexCount(), mb->getVertexCount());
			ASSERT_EQ(0, std::memcmp(ma->getVertices(), mb->getVertices(), ma->getVertexCount() * sizeof(video::S3DVertex)));
			scene::CBillboardGroupSceneNode* la = a[i]->getLeafNode();
			scene::CBillboardGroupSceneNode* lb = b[i]->getLeafNode();
			ASSERT_TRUE(la && lb);
			ASSERT_EQ(la->getMaterial(0), lb->getMaterial(0));
			ASSERT_EQ(0, std::memcmp(la->getMeshBuffer().Vertices.const_pointer(), lb->getMeshBuffer().Vertices.const_pointer(), la->getMeshBuffer().Vertices.size() * sizeof(video::S3DVertex)));
		}
	}
	wind->drop();
	gale->drop();
}

// Pictures for designs without one: the null driver draws none and says so,
// and those trees stay in the mid band however far away they are.
TEST_F(PlanterTest, PicturesThatCannotBeMadeAreToldAndLeaveTreesInTheMidBand)
{
	CForestPlanter planter;
	const s32 pictured = planter.addDesign(generators[0], pictures[0]);
	const s32 bare = planter.addDesign(generators[1], nullptr, scene::getTreeDressing(nullptr, nullptr));
	planter.addTree(pictured, 1, core::vector3df(0, 0, 20000));
	planter.addTree(bare, 1, core::vector3df(600, 0, 20000));
	core::array<core::stringc> problems;
	EXPECT_EQ(planter.makePictures(smgr, scene::STreePictureLight(), scene::STreePictureView(), &problems), 0u);
	ASSERT_EQ(problems.size(), 1u);
	EXPECT_NE(std::string(problems[0].c_str()).find("design 1: the driver cannot render to a texture"), std::string::npos)
		<< problems[0].c_str();
	EXPECT_EQ(planter.getPicture(pictured), pictures[0]);
	EXPECT_EQ(planter.getPicture(bare), nullptr);
	EXPECT_EQ(planter.getPicture(2), nullptr);

	core::array<CTreeSceneNode*> nodes;
	planter.createNodes(nullptr, smgr, &nodes);
	camera->setPosition(core::vector3df(300, 150, 0));
	camera->setTarget(core::vector3df(300, 150, 20000));
	frame();
	EXPECT_EQ(nodes[0]->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	EXPECT_EQ(nodes[1]->getLastBand(), CTreeSceneNode::ETB_MID);
}

namespace
{

//! Counts the frames it is run in.
class CCountingAnimator : public scene::ISceneNodeAnimator
{
public:
	void animateNode(scene::ISceneNode*, u32) override { ++Calls; }
	scene::ISceneNodeAnimator* createClone(scene::ISceneNode*, scene::ISceneManager*) override { return nullptr; }
	int Calls = 0;
};

//! Puts the node at a place of its own in the first frame it is run in.
class CPlaceAnimator : public scene::ISceneNodeAnimator
{
public:
	explicit CPlaceAnimator(const core::vector3df& place)
		: Place(place) {}
	void animateNode(scene::ISceneNode* node, u32) override
	{
		if (!Placed)
			node->setPosition(Place);
		Placed = true;
	}
	scene::ISceneNodeAnimator* createClone(scene::ISceneNode*, scene::ISceneManager*) override { return nullptr; }
	core::vector3df Place;
	bool Placed = false;
};

} // namespace

TEST_F(PlanterTest, TreesInCellsDrawAsWithoutAndOnlyCellsInViewAreSwept)
{
	// The same forest twice, side by side in one scene: once in cells, once
	// each tree a child of the root, 100,000 units apart.
	CForestPlanter inCells, loose;
	// Sizes that are not positive and finite mean no cells.
	for (f32 size : {-5.0f, 0.0f, std::nanf(""), INFINITY})
	{
		inCells.setCellSize(size);
		EXPECT_EQ(inCells.getCellSize(), 0.0f) << size;
	}
	inCells.setCellSize(1800);
	EXPECT_EQ(inCells.getCellSize(), 1800.0f);
	const core::vector3df apart(100000, 0, 0);
	for (u32 d = 0; d < 2; ++d)
	{
		inCells.addDesign(generators[d], pictures[d]);
		loose.addDesign(generators[d], pictures[d]);
	}
	for (s32 i = 0; i < 64; ++i)
	{
		const core::vector3df at((i % 8) * 600.0f, 0, (i / 8) * 600.0f);
		inCells.addTree(i % 2, i % 5, at);
		loose.addTree(i % 2, i % 5, at + apart);
	}
	core::array<CTreeSceneNode*> a, b;
	ASSERT_EQ(inCells.createNodes(nullptr, smgr, &a), 64u);
	ASSERT_EQ(loose.createNodes(nullptr, smgr, &b), 64u);
	EXPECT_NE(a[0]->getParent(), smgr->getRootSceneNode());
	EXPECT_EQ(a[0]->getParent()->getParent(), smgr->getRootSceneNode());
	EXPECT_EQ(a[0]->getParent(), a[1]->getParent());
	EXPECT_NE(a[0]->getParent(), a[63]->getParent());
	EXPECT_EQ(b[0]->getParent(), smgr->getRootSceneNode());

	// From every place, each tree of one forest draws what its twin draws.
	const core::vector3df places[] = {{2100, 150, -300}, {2100, 150, 2100}, {-3000, 150, 1000}, {9000, 150, 2100}, {2100, 3000, 2100}};
	for (const core::vector3df& place : places)
		for (const core::vector3df& offset : {core::vector3df(0, 0, 0), apart})
		{
			camera->setPosition(place + offset);
			camera->setTarget(core::vector3df(2100, 0, 2100) + offset + (place.Y > 1000 ? core::vector3df(1, 0, 0) : core::vector3df(0, 0, 0)));
			frame();
		}
	// (Drawn in turns, so compare the bands of each forest's own frames.)
	for (const core::vector3df& place : places)
	{
		std::vector<int> bands[2];
		for (int f = 0; f < 2; ++f)
		{
			const core::vector3df offset = f ? apart : core::vector3df(0, 0, 0);
			camera->setPosition(place + offset);
			camera->setTarget(core::vector3df(2100, 0, 2100) + offset + (place.Y > 1000 ? core::vector3df(1, 0, 0) : core::vector3df(0, 0, 0)));
			frame();
			for (CTreeSceneNode* tree : asVector(f ? b : a))
				bands[f].push_back(tree->getLastBand());
		}
		EXPECT_EQ(bands[0], bands[1]) << "from " << place.X << " " << place.Y << " " << place.Z;
	}

	// Looking away from the forest, its cells are out of view: the trees'
	// animators wait, and run again in the frame the cell is seen.
	CCountingAnimator* counter = new CCountingAnimator;
	a[9]->addAnimator(counter);
	counter->drop();
	camera->setPosition(core::vector3df(2100, 150, -3000));
	camera->setTarget(core::vector3df(2100, 150, -10000));
	frame();
	frame();
	const int away = counter->Calls;
	frame();
	EXPECT_EQ(counter->Calls, away);
	EXPECT_EQ(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 0u);
	camera->setTarget(core::vector3df(2100, 150, 10000));
	frame();
	EXPECT_EQ(counter->Calls, away + 1);
	EXPECT_GT(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 0u);

	// Near trees hold their leaf quads; once their cell has been out of view
	// a while, they go back to the pool, and come back when seen again.
	camera->setPosition(core::vector3df(0, 150, -700));
	camera->setTarget(core::vector3df(0, 150, 600));
	frame();
	ASSERT_TRUE(a[0]->getLeafNode()->hasQuads());
	ASSERT_TRUE(a[0]->getLeafNode()->isVisible());
	const core::array<video::S3DVertex> seen = a[0]->getLeafNode()->getMeshBuffer().Vertices;
	camera->setTarget(core::vector3df(0, 150, -10000));
	for (int i = 0; i < 40; ++i)
		frame();
	EXPECT_FALSE(a[0]->getLeafNode()->hasQuads());
	camera->setTarget(core::vector3df(0, 150, 600));
	frame();
	ASSERT_TRUE(a[0]->getLeafNode()->hasQuads());
	ASSERT_EQ(a[0]->getLeafNode()->getMeshBuffer().Vertices.size(), seen.size());
	EXPECT_EQ(0, std::memcmp(a[0]->getLeafNode()->getMeshBuffer().Vertices.const_pointer(), seen.const_pointer(), seen.size() * sizeof(video::S3DVertex)));

	// A tree moved while its cell is out of view takes the cell's box along.
	camera->setPosition(core::vector3df(2100, 150, -3000));
	camera->setTarget(core::vector3df(2100, 150, -10000));
	frame();
	EXPECT_EQ(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 0u);
	a[0]->setPosition(core::vector3df(2100, 0, -6000));
	frame();
	// Its far picture, two triangles.
	EXPECT_EQ(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 2u);
	EXPECT_EQ(a[0]->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

	// The camera turns from a cell in view to where an animator moves one
	// of its trees in that frame: the cell is culled by where the tree
	// stands after it, and the tree shows in that very frame.
	const scene::CForestCellSceneNode* cell = static_cast<const scene::CForestCellSceneNode*>(a[4]->getParent());
	camera->setPosition(core::vector3df(4000, 150, -3000));
	const core::vector3df turned(10000, 150, -3000);
	camera->setTarget(turned);
	frame();
	ASSERT_FALSE(cell->wasInView());
	camera->setTarget(core::vector3df(4000, 150, 10000));
	frame();
	ASSERT_TRUE(cell->wasInView());
	CPlaceAnimator* mover = new CPlaceAnimator(core::vector3df(6000, 0, -3000));
	a[4]->addAnimator(mover);
	mover->drop();
	camera->setTarget(turned);
	frame();
	EXPECT_TRUE(cell->wasInView());
}

namespace
{

//! A wind that counts what it is asked, passing on another's.
class CCountingWind : public scene::IWindGenerator
{
public:
	explicit CCountingWind(scene::IWindGenerator* wind)
		: Wind(wind) { Wind->grab(); }
	~CCountingWind() override { Wind->drop(); }
	void setStrength(f32 strength) override { Wind->setStrength(strength); }
	void setRegularity(f32 regularity) override { Wind->setRegularity(regularity); }
	f32 getStrength() const override { return Wind->getStrength(); }
	f32 getRegularity() const override { return Wind->getRegularity(); }
	core::vector2df getWind(const core::vector3df& pos, u32 timeMs) const override
	{
		++Calls;
		return Wind->getWind(pos, timeMs);
	}
	scene::IWindGenerator* Wind;
	mutable int Calls = 0;
};

} // namespace

TEST_F(PlanterTest, CellsPassOverFarTreesOutOfViewAndShowThemSwayingWhenSeen)
{
	// Three trees in one cell, each in a wind of its own that counts what it
	// is asked, and a twin of each beside the cell's (at the very place,
	// under the root) in the same wind uncounted. The camera looks at the
	// first; the second stands far off beside the view, the third near
	// behind the camera, where it may need its meshes as soon as the camera
	// turns.
	scene::IWindGenerator* air = scene::createWindGenerator(30.0f, 3.0f);
	const core::vector3df eye(10000, 150, 10000);
	const core::vector3df places[3] = {{10000, 0, 16000}, {16000, 0, 10000}, {10000, 0, 9400}};
	CForestPlanter inCell, loose;
	inCell.setCellSize(100000);
	for (CForestPlanter* p : {&inCell, &loose})
	{
		p->addDesign(generators[0], pictures[0]);
		for (const core::vector3df& at : places)
			p->addTree(0, 7, at);
	}
	core::array<CTreeSceneNode*> a, b;
	ASSERT_EQ(inCell.createNodes(nullptr, smgr, &a), 3u);
	ASSERT_EQ(loose.createNodes(nullptr, smgr, &b), 3u);
	CCountingWind* winds[3];
	for (u32 i = 0; i < 3; ++i)
	{
		winds[i] = new CCountingWind(air);
		a[i]->setWind(winds[i]);
		b[i]->setWind(air);
	}
	// The far switch, and the bands beyond it, are well short of the
	// second tree and beyond the third.
	ASSERT_LT(scene::CTreeSceneNodeAccess::getMeshlessDistance(a[1]), 3000.0);
	ASSERT_GT(scene::CTreeSceneNodeAccess::getMeshlessDistance(a[2]), 700.0);

	u32 timeMs = 1000;
	const auto frameAt = [&](const core::vector3df& towards) {
		device->getTimer()->setTime(timeMs += 100);
		camera->setPosition(eye);
		camera->setTarget(eye + towards);
		frame();
	};
	ASSERT_EQ(a[0]->getParent(), a[2]->getParent());
	for (int f = 0; f < 5; ++f)
		frameAt(core::vector3df(0, 0, 1000));
	EXPECT_GT(winds[0]->Calls, 0);
	EXPECT_EQ(winds[1]->Calls, 0) << "the far tree beside the view is animated";
	EXPECT_GT(winds[2]->Calls, 0) << "the near tree behind the camera waits";
	EXPECT_EQ(a[0]->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

	// Turned to the second: it is animated and drawn in that very frame,
	// leaning as its twin that was animated all along.
	frameAt(core::vector3df(1000, 0, 0));
	EXPECT_GT(winds[1]->Calls, 0);
	ASSERT_EQ(a[1]->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	ASSERT_EQ(b[1]->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	const auto& pa = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(a[1]).Vertices;
	const auto& pb = scene::CTreeSceneNodeAccess::getBillboardMeshBuffer(b[1]).Vertices;
	ASSERT_EQ(pa.size(), pb.size());
	EXPECT_EQ(0, std::memcmp(pa.const_pointer(), pb.const_pointer(), pa.size() * sizeof(video::S3DVertex)));

	// Turned to the third, near: it draws its branches as its twin does.
	frameAt(core::vector3df(0, 0, -1000));
	const scene::IMeshBuffer* ma = scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(a[2]);
	const scene::IMeshBuffer* mb = scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(b[2]);
	ASSERT_TRUE(ma && mb);
	EXPECT_NE(a[2]->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);
	ASSERT_EQ(ma->getVertexCount(), mb->getVertexCount());
	EXPECT_EQ(0, std::memcmp(ma->getVertices(), mb->getVertices(), ma->getVertexCount() * sizeof(video::S3DVertex)));

	// With cut-outs gone by 5,000 units, the batch would leave the first
	// tree's picture out: the cell passes over it, until the fade reaches
	// it again.
	scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(smgr);
	batch->setCutout(true);
	batch->setFadeDistances(4000, 5000);
	frameAt(core::vector3df(0, 0, 1000));
	const int faded = winds[0]->Calls;
	for (int f = 0; f < 3; ++f)
		frameAt(core::vector3df(0, 0, 1000));
	EXPECT_EQ(winds[0]->Calls, faded) << "a tree beyond the fade is animated";
	batch->setFadeDistances(8000, 9000);
	frameAt(core::vector3df(0, 0, 1000));
	EXPECT_GT(winds[0]->Calls, faded);
	// In the very frame: the first tree's picture, its twin's, and that of
	// the second's twin (beside the view, but within its bounding box).
	EXPECT_EQ(smgr->getVideoDriver()->getPrimitiveCountDrawn(), 6u);
	batch->drop();

	for (CCountingWind* w : winds)
		w->drop();
	air->drop();
}
