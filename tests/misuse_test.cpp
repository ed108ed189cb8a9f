// Wrong calls into the library from another program, with the null driver:
// each ends in a clear refusal (one line on stderr, however often it is
// made), a documented result or sound behaviour, never in a crash or in
// undefined behaviour. The sanitizer build runs the same table.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
// Set only when the compiler knows __has_feature and builds with AddressSanitizer. The tests are
// nested because a preprocessor without __has_feature could not parse it in the same condition.
// Without this macro keepSanitizerReportsOnTheTerminal() does nothing.
#define LUNADEL_REPORTS_TO_FD 1
#endif
#endif

#include "CImpostorBatchAccess.h"
#include "CTreeSceneNodeAccess.h"
#include "CBillboardGroupSceneNode.h"
#include "CForestPlanter.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CWindGenerator.h"
#include "MisuseReport.h"
#include "NullDevice.h"
#include "TreeDesignText.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;
using scene::CTreeSceneNode;

namespace
{

// NaN compares false with every number, itself included, so a check written as "x < 0" lets it
// pass. That is why the cases feed it in beside plain negative values.
const f32 NaN = std::numeric_limits<f32>::quiet_NaN();
const f32 INF = std::numeric_limits<f32>::infinity();

//! A scene with a camera and the Oak design, as a program would set one up.
struct Scene
{
	// If the design file cannot be opened, the generator stays without a design. The constructor
	// does not report this; the test body checks getLevels() before it runs a case.
	Scene()
	{
		device = testsupport::createQuietNullDevice();
		smgr = device->getSceneManager();
		camera = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 300, -400), core::vector3df(0, 300, 0));
		// Irrlicht's default far plane lies at 3000 units and would cut off trees that the cases
		// look at from 5000 or 6000.
		camera->setFarValue(100000);
		generator = new scene::CTreeGenerator(smgr);
		io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(),
			LUNADEL_MEDIA_DIR "/trees/Oak.xml");
		if (xml)
		{
			generator->loadFromXML(xml);
			xml->drop();
		}
	}

	~Scene()
	{
		// The generator was made with this device's scene manager, so its reference is given up
		// while the device still lives.
		generator->drop();
		device->drop();
	}

	// Returns a borrowed pointer: the root node holds the reference once the tree has dropped its
	// first one, so the tree lasts only while it stays in a scene or is grabbed. It gets no far
	// picture; cases that need one call setup() again.
	CTreeSceneNode* plant(const core::vector3df& at = core::vector3df(0, 0, 0))
	{
		CTreeSceneNode* tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1, at);
		tree->drop();
		tree->setup(generator, 7, nullptr);
		return tree;
	}

	// Billboard i stands at (10 * i, 300, 0) and owns the four vertices from 4 * i on. Cases rely
	// on this, for instance when they expect the first centre at (0, 300, 0). The pointer is
	// borrowed from the root, as with plant().
	CBillboardGroupSceneNode* group(u32 billboards)
	{
		CBillboardGroupSceneNode* g = new CBillboardGroupSceneNode(smgr->getRootSceneNode(), smgr, -1);
		g->drop();
		for (u32 i = 0; i < billboards; ++i)
			g->addBillboard(core::vector3df(10.0f * i, 300, 0), core::dimension2df(20, 20), 15.0f * i,
				video::SColor(255, 200, 180, 160));
		return g;
	}

	void frameAt(u32 timeMs)
	{
		// The clock is set by hand, so a case can jump through the wind's time without waiting for
		// it.
		device->getTimer()->setTime(timeMs);
		smgr->drawAll();
	}

	IrrlichtDevice* device = nullptr;
	scene::ISceneManager* smgr = nullptr;
	scene::ICameraSceneNode* camera = nullptr;
	scene::CTreeGenerator* generator = nullptr;
};

bool finite(const core::vector3df& v)
{
	return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

::testing::AssertionResult allFinite(const scene::IMeshBuffer& mesh)
{
	// The cast holds only for buffers of standard vertices; another vertex type has a different
	// size and would be read out of step. Only positions are looked at, and an empty buffer
	// passes.
	const video::S3DVertex* v = static_cast<const video::S3DVertex*>(mesh.getVertices());
	for (u32 i = 0; i < mesh.getVertexCount(); ++i)
		if (!finite(v[i].Pos))
			return ::testing::AssertionFailure() << "vertex " << i << " is not finite";
	return ::testing::AssertionSuccess();
}

std::vector<u32> colours(const CBillboardGroupSceneNode& g)
{
	// One packed ARGB value per vertex, in vertex order, so two snapshots can be compared as a
	// whole with ==.
	std::vector<u32> out;
	for (u32 i = 0; i < g.getMeshBuffer().Vertices.size(); ++i)
		out.push_back(g.getMeshBuffer().Vertices[i].Color.color);
	return out;
}

//! A wind of no number, as a program's own generator might blow.
class CBrokenWind : public scene::IWindGenerator
{
public:
	void setStrength(f32) override {}
	void setRegularity(f32) override {}
	f32 getStrength() const override { return 30; }
	f32 getRegularity() const override { return 3; }
	// Strength and regularity above are ordinary numbers, so the bad values show up only in the
	// wind vector itself.
	core::vector2df getWind(const core::vector3df&, u32) const override { return core::vector2df(NaN, INF); }
};

//! Takes the tree's leaf group away in one of the ways the engine offers.
void takeLeavesAway(Scene& s, const std::function<void(CTreeSceneNode*, CBillboardGroupSceneNode*)>& how)
{
	// `how` is called between two frames, after the wind has already moved the leaves once. The
	// leaves pointer may be dangling afterwards, so from then on only the tree is asked.
	CTreeSceneNode* tree = s.plant();
	CBillboardGroupSceneNode* leaves = tree->getLeafNode();
	ASSERT_TRUE(leaves);
	tree->setWind(scene::createWindGenerator(30, 3));
	// createWindGenerator hands its caller a reference. It is given up here through getWind(), and
	// the tree's own reference keeps the wind alive.
	tree->getWind()->drop();
	s.frameAt(1000);
	how(tree, leaves);
	EXPECT_EQ(nullptr, tree->getLeafNode());
	// Frames with the tree near and far, in the wind, then a new tree.
	s.frameAt(1100);
	EXPECT_EQ(CTreeSceneNode::ETB_NEAR, tree->getLastBand());
	s.camera->setPosition(core::vector3df(0, 300, -5000));
	s.frameAt(1200);
	// A second setup() has to make a new leaf group, though the old one left by a way the tree did
	// not choose.
	tree->setup(s.generator, 8, nullptr);
	ASSERT_TRUE(tree->getLeafNode());
	s.camera->setPosition(core::vector3df(0, 300, -400));
	s.frameAt(1300);
	EXPECT_EQ(CTreeSceneNode::ETB_NEAR, tree->getLastBand());
}

// One row of the table. The message is the start of the expected line without its "lunadel: "
// prefix, and a null message demands that stderr stays empty. Each run gets a fresh Scene.
struct SCase
{
	const char* name;
	//! What stderr says (once), or null for a call that is sound as it is.
	const char* message;
	std::function<void(Scene&)> run;
};

// A failed ASSERT_ inside a row returns only from the function or lambda it stands in; the test
// body still goes on to compare stderr.
const SCase CASES[] = {
	{"leaf_group_removed_then_drawn", nullptr,
		[](Scene& s) { takeLeavesAway(s, [](CTreeSceneNode*, CBillboardGroupSceneNode* l) { l->remove(); }); }},
	{"leaf_group_given_another_parent", nullptr,
		[](Scene& s) {
			takeLeavesAway(s, [&](CTreeSceneNode*, CBillboardGroupSceneNode* l) {
				// The group lives on and is drawn under the root, so the tree has to notice that
				// it lost the child even though the node itself still exists.
				l->setParent(s.smgr->getRootSceneNode());
			});
		}},
	{"tree_children_all_removed", nullptr,
		[](Scene& s) { takeLeavesAway(s, [](CTreeSceneNode* t, CBillboardGroupSceneNode*) { t->removeAll(); }); }},
	{"leaf_group_removed_while_held", nullptr,
		[](Scene& s) {
			takeLeavesAway(s, [&](CTreeSceneNode*, CBillboardGroupSceneNode* l) {
				// Held, removed and drawn on its own beside the tree.
				l->grab();
				l->remove();
				s.smgr->getRootSceneNode()->addChild(l);
				// remove() gave up the parent's reference and the grab bridged the gap. Now the
				// root holds the group, so the extra reference can go.
				l->drop();
			});
		}},
	{"billboards_added_to_a_tree_in_the_wind", nullptr,
		[](Scene& s) {
			CTreeSceneNode* tree = s.plant();
			tree->setWind(scene::createWindGenerator(30, 3));
			tree->getWind()->drop();
			s.frameAt(1000);
			CBillboardGroupSceneNode* leaves = tree->getLeafNode();
			// Also the index of the first late billboard, whose vertices therefore start at 4 *
			// before.
			const s32 before = leaves->getBillboardCount();
			const core::vector3df late(5, 400, 5);
			for (u32 i = 0; i < 100; ++i)
				leaves->addBillboard(late, core::dimension2df(10, 10), 0, video::SColor(255, 255, 255, 255));
			s.frameAt(1100);
			// A second frame at another time gives the wind a chance to carry the late leaves off,
			// if it moved them at all.
			s.frameAt(1700);
			ASSERT_EQ(before + 100, leaves->getBillboardCount());
			EXPECT_TRUE(allFinite(leaves->getMeshBuffer()));
			// The late leaves hold still around their place; a new wind
			// takes them in like the others.
			const video::S3DVertex* quad = &leaves->getMeshBuffer().Vertices[4 * before];
			// Corners 0 and 2 lie opposite each other, so their midpoint is the billboard's centre
			// whichever way the quad is turned to the camera.
			const core::vector3df centre = (quad[0].Pos + quad[2].Pos) * 0.5f;
			EXPECT_LT(centre.getDistanceFrom(late), 1e-3f);
			tree->setWind(scene::createWindGenerator(40, 3));
			tree->getWind()->drop();
			s.frameAt(2000);
			EXPECT_TRUE(allFinite(leaves->getMeshBuffer()));
		}},
	{"billboards_added_after_sway_weights", nullptr,
		[](Scene& s) {
			CBillboardGroupSceneNode* g = s.group(4);
			const CBillboardGroupSceneNode::SSwayWeight w = {1, 1, 1, 0};
			core::array<CBillboardGroupSceneNode::SSwayWeight> weights;
			for (u32 i = 0; i < 4; ++i)
				weights.push_back(w);
			g->setSwayWeights(weights);
			// These come after the weights were set, so the group then has 1004 billboards but
			// only four weights. Reading a weight for each billboard would run past the end of the
			// array.
			for (u32 i = 0; i < 1000; ++i)
				g->addBillboardWithAxis(core::vector3df(0, 200, 1.0f * i), core::dimension2df(5, 5),
					core::vector3df(0, 1, 0), 0, video::SColor(255, 255, 255, 255));
			g->setSway(core::vector3df(3, 0, 0), core::vector3df(0, 0, 2), core::vector3df(1, 1, 1), 0.5f);
			s.frameAt(100);
			EXPECT_TRUE(g->isSwaying());
			EXPECT_TRUE(allFinite(g->getMeshBuffer()));
			// The first four move by their weights, the rest do not.
			const video::S3DVertex* v = g->getMeshBuffer().Vertices.const_pointer();
			// Billboard 0 started at (0, 300, 0) and must move more than 3 units, the length of
			// the first offset alone. Vertex 16 is 4 * 4, the first corner of the first late
			// billboard, which must stay at (0, 200, 0).
			EXPECT_GT(((v[0].Pos + v[2].Pos) * 0.5f).getDistanceFrom(core::vector3df(0, 300, 0)), 3.0f);
			EXPECT_LT(((v[16].Pos + v[18].Pos) * 0.5f).getDistanceFrom(core::vector3df(0, 200, 0)), 1e-3f);
		}},
	{"sway_weights_of_another_length", "setSwayWeights needs one finite weight per billboard",
		[](Scene& s) {
			CBillboardGroupSceneNode* g = s.group(4);
			core::array<CBillboardGroupSceneNode::SSwayWeight> weights;
			const CBillboardGroupSceneNode::SSwayWeight w = {1, 1, 1, 0};
			// One weight for four billboards is the wrong length. Further down the length is right
			// but one value is NaN. Both refusals share one message, which may appear only once.
			weights.push_back(w);
			g->setSwayWeights(weights);
			EXPECT_FALSE(g->isSwaying());
			// Empties the array so that it can be filled again with exactly four weights.
			weights.set_used(0);
			for (u32 i = 0; i < 4; ++i)
				weights.push_back(w);
			weights[2].Trunk = NaN;
			g->setSwayWeights(weights);
			EXPECT_FALSE(g->isSwaying());
		}},
	{"sway_that_is_no_number", "setSway needs finite offsets and angle",
		[](Scene& s) {
			CBillboardGroupSceneNode* g = s.group(4);
			core::array<CBillboardGroupSceneNode::SSwayWeight> weights;
			const CBillboardGroupSceneNode::SSwayWeight w = {1, 1, 1, 0};
			for (u32 i = 0; i < 4; ++i)
				weights.push_back(w);
			g->setSwayWeights(weights);
			// The sound call comes first so that there is something to keep. Billboard 0 stands at
			// X = 0 and has weight 1, so it must end at X = 1. Had the last call been taken with
			// its zero offsets, it would be back at 0.
			g->setSway(core::vector3df(1, 0, 0), core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), 0);
			g->setSway(core::vector3df(NaN, 0, 0), core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), 0);
			g->setSway(core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), INF);
			s.frameAt(100);
			EXPECT_TRUE(allFinite(g->getMeshBuffer()));
			// The last sound sway holds: one unit along X.
			const video::S3DVertex* v = g->getMeshBuffer().Vertices.const_pointer();
			EXPECT_NEAR(((v[0].Pos + v[2].Pos) * 0.5f).X, 1.0f, 1e-4f);
		}},
	{"shadows_that_are_no_number", "applyVertexShadows needs a finite light direction, intensity and ambient",
		[](Scene& s) {
			CBillboardGroupSceneNode* g = s.group(6);
			g->applyVertexShadows(core::vector3df(-1, -1, -1).normalize(), 0.5f, 0.25f);
			// The baseline is the shaded state, not the original colours, so a refused call may
			// neither shade anew nor undo the shading already there.
			const std::vector<u32> shaded = colours(*g);
			const struct
			{
				core::vector3df light;
				f32 intensity, ambient;
			} calls[] = {
				{core::vector3df(-1, -1, -1), NaN, 0.25f},
				{core::vector3df(NaN, 0, 0), 1, 0.25f},
				{core::vector3df(0, INF, 0), 1, 0.25f},
				{core::vector3df(0, -1, 0), 1, -INF},
			};
			for (const auto& c : calls)
			{
				g->applyVertexShadows(c.light, c.intensity, c.ambient);
				EXPECT_EQ(shaded, colours(*g));
			}
		}},
	{"shadows_that_overflow", nullptr,
		[](Scene& s) {
			// Finite, but the dot product overflows to infinity, and infinity
			// times a zero intensity is no number: the leaf goes dark.
			CBillboardGroupSceneNode* g = s.group(0);
			g->addBillboard(core::vector3df(100, 100, 100), core::dimension2df(20, 20), 0,
				video::SColor(200, 200, 180, 160));
			// f32 ends near 3.4e38, so each component is finite by itself while a sum of products
			// of this size leaves the range.
			const core::vector3df huge(-3e38f, -3e38f, -3e38f);
			g->applyVertexShadows(huge, 0, 0);
			for (u32 c : colours(*g))
				EXPECT_EQ(video::SColor(200, 0, 0, 0).color, c);
			// And lit fully where the light's side overflows.
			g->applyVertexShadows(huge, 3e38f, 3e38f);
			// The full colour comes back after the leaf went black, so shading has to start from
			// the billboard's own colour and not from what the last call left in the vertices.
			// Alpha stays at 200 both times.
			for (u32 c : colours(*g))
				EXPECT_EQ(video::SColor(200, 200, 180, 160).color, c);
		}},
	{"billboards_that_are_no_number", "a billboard whose position, size, roll or axis is not a finite number",
		[](Scene& s) {
			CBillboardGroupSceneNode* g = s.group(2);
			// A copy taken before the bad calls. NaN or infinity let into the box would spoil the
			// bounds of the whole group, not just of one leaf.
			const core::aabbox3df box = g->getBoundingBox();
			const video::SColor white(255, 255, 255, 255);
			g->addBillboard(core::vector3df(NaN, 0, 0), core::dimension2df(1, 1), 0, white);
			g->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(INF, 1), 0, white);
			g->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(1, 1), NaN, white);
			g->addBillboardWithAxis(core::vector3df(0, 0, 0), core::dimension2df(1, 1), core::vector3df(0, NaN, 0), 0,
				white);
			// Two billboards with four vertices each make 8. A refused one must leave no trace in
			// the count, the vertices, the box or the radius.
			EXPECT_EQ(2, g->getBillboardCount());
			EXPECT_EQ(8u, g->getMeshBuffer().getVertexCount());
			EXPECT_EQ(box.MinEdge, g->getBoundingBox().MinEdge);
			EXPECT_EQ(box.MaxEdge, g->getBoundingBox().MaxEdge);
			EXPECT_TRUE(std::isfinite(g->getRadius()));
		}},
	{"group_past_its_limit", "a billboard group holds at most 16384 billboards",
		[](Scene& s) {
			CBillboardGroupSceneNode* g = s.group(0);
			// The largest u32 there is. Times four vertices it would wrap in 32 bits to
			// 0xfffffffc, so the request cannot be used as it stands.
			g->reserveBillboards(0xffffffffu);
			for (s32 i = 0; i < CBillboardGroupSceneNode::MAX_BILLBOARDS + 10; ++i)
				g->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(1, 1), 0, video::SColor(255, 0, 0, 0));
			EXPECT_EQ(CBillboardGroupSceneNode::MAX_BILLBOARDS, g->getBillboardCount());
			// 4 * 16384 is 65536 vertices, numbered 0 to 65535, which is just what a 16-bit index
			// can reach. The ten billboards past the limit must add none.
			EXPECT_EQ(4u * CBillboardGroupSceneNode::MAX_BILLBOARDS, g->getMeshBuffer().getVertexCount());
			s.frameAt(100);
		}},
	{"tree_setup_without_meshes", "CTreeSceneNode::setup needs",
		[](Scene& s) {
			CTreeSceneNode* tree = s.plant();
			const s32 vertices = tree->getVertexCount();
			// Grown here and owned by this case until the drop below, so that each setup() call
			// lacks only one thing: the first mesh, the second mesh or the generator.
			scene::STreeMesh* mid = CTreeSceneNode::growMidLOD(s.generator, 7);
			tree->setup(nullptr, mid, nullptr);
			tree->setup(mid, nullptr, nullptr);
			tree->setup(static_cast<scene::CTreeGenerator*>(nullptr), 3, nullptr);
			mid->drop();
			// A refused setup() must leave the earlier tree whole: same vertices, leaf group still
			// there, and still drawn as near.
			EXPECT_EQ(vertices, tree->getVertexCount());
			EXPECT_TRUE(tree->getLeafNode());
			s.frameAt(100);
			EXPECT_EQ(CTreeSceneNode::ETB_NEAR, tree->getLastBand());
		}},
	{"tree_grown_without_generator", "a tree grown without a generator is empty",
		[](Scene& s) {
			// Growing without a generator gives back an empty mesh, not null, so callers can go on
			// to use and drop it. Both growths together may print only one line.
			scene::STreeMesh* high = CTreeSceneNode::growHighLOD(nullptr, 1);
			scene::STreeMesh* mid = CTreeSceneNode::growMidLOD(nullptr, 1);
			ASSERT_TRUE(high);
			ASSERT_TRUE(mid);
			CTreeSceneNode* tree = new CTreeSceneNode(s.smgr->getRootSceneNode(), s.smgr, -1);
			tree->drop();
			tree->setup(high, mid, nullptr);
			// The case gives up its references before the first frame, so the tree has to hold the
			// meshes itself.
			high->drop();
			mid->drop();
			tree->setWind(scene::createWindGenerator(30, 3));
			tree->getWind()->drop();
			s.frameAt(100);
			EXPECT_EQ(0, tree->getVertexCount());
			EXPECT_EQ(nullptr, tree->getLeafNode());
			// With no vertices and no leaves there is nothing to draw, so no band is chosen, even
			// in the wind.
			EXPECT_EQ(CTreeSceneNode::ETB_NONE, tree->getLastBand());
		}},
	{"tree_distances_that_are_no_number", "CTreeSceneNode::setDistances needs ranges of 0 or more",
		[](Scene& s) {
			CTreeSceneNode* tree = s.plant();
			// Some of these calls pair a bad range with a sound one, so a refusal has to cover the
			// pair.
			tree->setDistances(NaN, 1300);
			tree->setDistances(500, -1);
			tree->setDistances(-INF, INF);
			// The default ranges hold: near, then the far picture's band
			// (drawn as the mid mesh, without a picture).
			s.frameAt(100);
			EXPECT_EQ(CTreeSceneNode::ETB_NEAR, tree->getLastBand());
			s.camera->setPosition(core::vector3df(0, 300, -1500));
			s.frameAt(200);
			EXPECT_EQ(CTreeSceneNode::ETB_MID, tree->getLastBand());
			// Infinity is a range: never far.
			tree->setDistances(INF, INF);
			// The camera has not moved since the frame that drew the mid mesh, so the change to
			// near comes from the new ranges alone.
			s.frameAt(300);
			EXPECT_EQ(CTreeSceneNode::ETB_NEAR, tree->getLastBand());
		}},
	{"tree_in_a_wind_of_no_number", nullptr,
		[](Scene& s) {
			CTreeSceneNode* tree = s.plant();
			CBrokenWind* wind = new CBrokenWind;
			tree->setWind(wind);
			wind->drop();
			s.frameAt(1000);
			// The bad wind could spread to three places: the tree mesh as last drawn, the leaf
			// vertices and the bounding box. Each is checked by itself.
			ASSERT_TRUE(scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree));
			EXPECT_TRUE(allFinite(*scene::CTreeSceneNodeAccess::getLastDrawnMeshBuffer(tree)));
			EXPECT_TRUE(allFinite(tree->getLeafNode()->getMeshBuffer()));
			EXPECT_TRUE(finite(tree->getBoundingBox().MinEdge));
		}},
	{"far_pictures_that_are_no_number", "a far picture needs four finite corners",
		[](Scene& s) {
			// grabBatch() hands out a reference, which each case gives back with drop().
			scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(s.smgr);
			video::SMaterial material;
			material.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
			core::vector3df corners[4] = {core::vector3df(0, 0, 0), core::vector3df(0, 10, 0),
				core::vector3df(10, 10, 0), core::vector3df(10, 0, 0)};
			u32 stamp = 0, group = 0;
			scene::CImpostorBatchAccess::addQuad(batch, material, nullptr, 100, stamp, group);
			// The number after the corners is a squared distance: the fade case below passes 201 *
			// 201 for 201 units. A negative one is therefore as impossible as NaN.
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, NaN, stamp, group);
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, -4, stamp, group);
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, INF, stamp, group);
			// Only one coordinate of the third corner is spoilt, so looking at the first corner
			// would not be enough.
			corners[2].Y = NaN;
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, 100, stamp, group);
			corners[2].Y = INF;
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, 100, stamp, group);
			EXPECT_EQ(0u, batch->getQuadCount());
			// A sound quad after them all is taken.
			corners[2].Y = 10;
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, 100, stamp, group);
			EXPECT_EQ(1u, batch->getQuadCount());
			batch->render();
			batch->drop();
		}},
	{"far_pictures_far_off_the_screen", nullptr,
		[](Scene& s) {
			// Two sets, so that the batch works out which screen cells each
			// quad covers; quads reaching beyond the integers on screen.
			s.camera->updateAbsolutePosition();
			// These calls do by hand the camera's part of drawAll(), so that the driver has the
			// view and projection by which the batch finds the quads' places on screen.
			s.camera->OnAnimate(0);
			s.camera->OnRegisterSceneNode();
			s.camera->render();
			scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(s.smgr);
			video::SMaterial plain, fogged;
			plain.MaterialType = fogged.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
			// The fog flag is the only difference between the two materials, and it is enough to
			// put the quads into separate sets, hence the two calls expected below.
			fogged.FogEnable = true;
			// On screen this lies far beyond an s32, which ends near 2.1e9. Converting such a
			// float to an integer is undefined behaviour in C++, so the value has to be limited
			// before it is converted.
			const f32 huge = 1e30f;
			const core::vector3df a[4] = {core::vector3df(-huge, 0, 10), core::vector3df(-huge, huge, 10),
				core::vector3df(huge, huge, 10), core::vector3df(huge, 0, 10)};
			const core::vector3df b[4] = {core::vector3df(-5, 290, 1), core::vector3df(-5, 310, 1),
				core::vector3df(5, 310, 1), core::vector3df(5, 290, 1)};
			u32 stampA = 0, groupA = 0, stampB = 0, groupB = 0;
			scene::CImpostorBatchAccess::addQuad(batch, plain, a, 1e6f, stampA, groupA);
			scene::CImpostorBatchAccess::addQuad(batch, fogged, b, 1e5f, stampB, groupB);
			EXPECT_EQ(2u, batch->getQuadCount());
			batch->render();
			EXPECT_EQ(2u, batch->getLastCallCount());
			batch->drop();
		}},
	{"far_picture_fades_out_of_order", "far pictures fade between two distances of 0 or more",
		[](Scene& s) {
			scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(s.smgr);
			batch->setCutout(true);
			batch->setFadeDistances(100, 200);
			// Each pair breaks the rule in its own way: no number, below zero, end before start
			// (300 to 250), or an infinite start with a finite end. The pair 100 to 200 set before
			// must survive them all.
			const f32 refused[][2] = {{NaN, 300}, {-1, 300}, {300, 250}, {100, NaN}, {INF, 300}};
			for (const auto& fade : refused)
				batch->setFadeDistances(fade[0], fade[1]);
			EXPECT_EQ(100.0f, batch->getFadeStart());
			EXPECT_EQ(200.0f, batch->getFadeEnd());
			// Beyond the end a cut-out is left out; within it, and without
			// cut-outs anywhere, it is taken.
			video::SMaterial material;
			material.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
			const core::vector3df corners[4] = {core::vector3df(0, 0, 0), core::vector3df(0, 10, 0),
				core::vector3df(10, 10, 0), core::vector3df(10, 0, 0)};
			u32 farStamp = 0, nearStamp = 0, group = 0;
			// 201 * 201 is 40401, past the fade's end at 200 * 200 = 40000, so this quad is left
			// out. The one at 150 units lies inside the fade and is the only one counted.
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, 201.0f * 201.0f, farStamp, group);
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, 150.0f * 150.0f, nearStamp, group);
			EXPECT_EQ(1u, batch->getQuadCount());
			batch->render();
			EXPECT_EQ(1u, batch->getLastCallCount());
			batch->setCutout(false);
			scene::CImpostorBatchAccess::addQuad(batch, material, corners, 201.0f * 201.0f, farStamp, group);
			// Still 1 and not 2, although a quad was taken before: render() has emptied the batch,
			// and counting starts again.
			EXPECT_EQ(1u, batch->getQuadCount());
			batch->render();
			// No distance lies beyond infinity, so this pair turns the fading off again.
			batch->setFadeDistances(INF, INF);
			batch->drop();
		}},
	{"far_tree_moved_to_another_scene", nullptr,
		[](Scene& s) {
			// Far and batched in one scene, then moved into another whose
			// first scene is gone.
			Scene* first = new Scene;
			CTreeSceneNode* tree = first->plant();
			video::ITexture* picture = first->device->getVideoDriver()->addTexture(core::dimension2du(4, 4), "p");
			// Set up again, now with a picture: without one the tree would be drawn as a mesh from
			// far away and would not enter the batch.
			tree->setup(first->generator, 7, picture);
			first->camera->setPosition(core::vector3df(0, 300, -6000));
			first->frameAt(100);
			ASSERT_EQ(CTreeSceneNode::ETB_IMPOSTOR, tree->getLastBand());
			// The picture is kept for the tree (a texture dies with its driver).
			picture->grab();
			tree->grab();
			s.smgr->getRootSceneNode()->addChild(tree);
			// Takes the first device down with its scene manager. The tree must by now have let go
			// of that scene's batch and join the one of the scene it stands in.
			delete first;
			tree->drop();
			s.camera->setPosition(core::vector3df(0, 300, -6000));
			s.frameAt(200);
			EXPECT_EQ(CTreeSceneNode::ETB_IMPOSTOR, tree->getLastBand());
			scene::CImpostorBatchSceneNode* batch = scene::CImpostorBatchSceneNode::grabBatch(s.smgr);
			// The batch belongs to the scene manager, so this grab reaches the same one the tree
			// drew through. One call means that the picture was drawn there, and once.
			EXPECT_EQ(1u, batch->getLastCallCount());
			batch->drop();
			tree->remove();
			picture->drop();
		}},
	{"far_picture_corner_past_the_fourth", nullptr,
		[](Scene&) {
			for (u32 k = 0; k < 8; ++k)
			{
				// Corner numbers wrap around after four: corner 5 must have the texture
				// coordinates of corner 1.
				const video::S3DVertex v = scene::CImpostorBatchSceneNode::pictureCorner(k, core::vector3df(1, 2, 3));
				EXPECT_EQ(scene::CImpostorBatchSceneNode::pictureCorner(k % 4, core::vector3df(1, 2, 3)).TCoords, v.TCoords);
			}
		}},
	{"planter_with_null_and_unknown_arguments", nullptr,
		[](Scene& s) {
			scene::CForestPlanter planter;
			EXPECT_EQ(-1, planter.addDesign(nullptr, nullptr));
			// The refused design got no number, so even design 0 does not exist yet.
			EXPECT_FALSE(planter.addTree(0, 1));
			const s32 oak = planter.addDesign(s.generator, nullptr);
			EXPECT_FALSE(planter.addTree(oak + 1, 1));
			EXPECT_FALSE(planter.addTree(-1, 1));
			EXPECT_TRUE(planter.addTree(oak, 1));
			// The refused trees were not stored, so the only tree has index 0. Asking past it
			// gives an entry with design -1 and reads nothing beyond the array.
			EXPECT_EQ(-1, planter.getTree(1).Design);
			EXPECT_EQ(-1, planter.getTree(0xffffffffu).Design);
			EXPECT_EQ(nullptr, planter.getHighLOD(5));
			EXPECT_EQ(0u, planter.createNodes(nullptr, nullptr));
			// No parent: the root.
			core::array<CTreeSceneNode*> nodes;
			// Without a parent the scene manager's root takes the nodes. The array receives one
			// pointer, for the single tree that was accepted.
			EXPECT_EQ(1u, planter.createNodes(nullptr, s.smgr, &nodes));
			ASSERT_EQ(1u, nodes.size());
			EXPECT_EQ(s.smgr->getRootSceneNode(), nodes[0]->getParent());
		}},
};

// GoogleTest finds this by name and uses it to print a failed case. Without it the struct would be
// dumped as raw bytes.
void PrintTo(const SCase& c, std::ostream* out)
{
	*out << c.name;
}

//! While the test holds stderr, a sanitizer's report still reaches the
//! terminal (else it would die with the captured text).
void keepSanitizerReportsOnTheTerminal()
{
#ifdef LUNADEL_REPORTS_TO_FD
	// Must run before stderr is captured, or the copy would point at the capture file. Being
	// static, the descriptor is duplicated once per process and not once per case.
	static const int terminal = dup(2);
	// The sanitizer takes the descriptor as a void pointer, hence the cast by way of an integer of
	// pointer size.
	__sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(terminal)));
#endif
}

class Misuse : public ::testing::TestWithParam<SCase>
{
};

// Runs one row: build a scene, capture stderr, make the calls, then compare the text. The capture
// ends before the scene is destroyed, so what its destructor prints is not judged.
TEST_P(Misuse, EndsSoundlyAndSaysSoOnce)
{
	const SCase& c = GetParam();
	// A report is printed only once until this reset. Without it, a line already printed in this
	// process would be missing from the case that expects it.
	scene::detail::resetMisuseReports();
	keepSanitizerReportsOnTheTerminal();
	Scene s;
	// Checked before the capture begins, since returning early after that would leave stderr
	// captured for the tests that follow.
	ASSERT_GT(s.generator->getLevels(), 0) << "the Oak design did not load";
	::testing::internal::CaptureStderr();
	c.run(s);
	const std::string err = ::testing::internal::GetCapturedStderr();
	if (!c.message)
	{
		EXPECT_EQ("", err);
		return;
	}
	const std::string line = std::string("lunadel: ") + c.message;
	// If the line is missing, `at` is npos and at + 1 wraps to 0. The second search then finds
	// nothing either, so only the first check fails.
	const size_t at = err.find(line);
	EXPECT_NE(std::string::npos, at) << "stderr: " << err;
	// However often the call was made, one line.
	EXPECT_EQ(std::string::npos, err.find(line, at + 1)) << "stderr: " << err;
}

// The row's name becomes part of the test's name, so it has to be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Misuse, ::testing::ValuesIn(CASES),
	[](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

} // namespace
