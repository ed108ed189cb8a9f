// The forest as the application plants it, through the real start-up with
// the null driver: designs, ids, places, materials and leaf shading.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Application.h"
#include "CBillboardGroupSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "Forest.h"
#include "NullDevice.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;
using scene::CTreeSceneNode;

namespace
{

// Expected values for one tree. The tests compare entry t of the table with the t-th tree found in
// the scene, so the table order matters.
struct SPlantedTree
{
	// Index into treeDesigns and treeDesignFiles, and into the vector designShapes() returns.
	s32 design;
	s32 id;
	core::vector3df offset; // from the terrain centre, after the four moves
};

// Trees in the order they are planted.
const SPlantedTree FOREST[12] = {
	{1, -1, {4000, -250, 0}},
	{2, 549, {2900, -250, 550}},
	{3, 1099, {1800, -250, 1100}},
	{0, 199, {800, -250, 900}},
	{1, 749, {-2600, -250, -1200}},
	{2, 1299, {1800, -250, 900}},
	{3, 1, {-4000, -250, 0}},
	{0, 551, {-2900, -250, 550}},
	{1, 1101, {-1800, -250, 1100}},
	{2, 201, {200, -250, 100}},
	{3, 751, {-2200, -250, -200}},
	{0, 1301, {-1800, -250, 1300}},
};

// Walks the scene graph depth first and appends each tree before the nodes below it. Sibling order
// is kept, which is what lets the tests match trees[t] with FOREST[t]. The vector is not cleared
// first.
void collectTrees(scene::ISceneNode* node, std::vector<CTreeSceneNode*>& trees)
{
	for (scene::ISceneNode* child : node->getChildren())
	{
		if (CTreeSceneNode* t = dynamic_cast<CTreeSceneNode*>(child))
			trees.push_back(t);
		collectTrees(child, trees);
	}
}

// Counts the node itself as well as everything below it, so passing the root searches the whole
// scene.
int countWithId(scene::ISceneNode* node, s32 id)
{
	int count = node->getID() == id;
	for (scene::ISceneNode* child : node->getChildren())
		count += countWithId(child, id);
	return count;
}

//! What applyVertexShadows gives one channel of a leaf at `position`.
u32 shadedChannel(u32 channel, const core::vector3df& position)
{
	// The leaf's position within the tree, scaled to length one, stands in for its surface normal.
	core::vector3df normal = position;
	normal.normalize();
	// For a leaf straight out along +X the dot product is lightDir.X, about -0.118, so light is
	// 0.118 + 0.25 = 0.368. Leaves facing the light go above 1 and are clamped, which leaves their
	// colour unchanged.
	f32 light = -lightDir.dotProduct(normal) * 1.0f + 0.25f;
	light = core::clamp(light, 0.0f, 1.0f);
	// The cast drops the fraction: channel 200 at light 0.368 gives 73, not 74. The tests compare
	// for exact equality, so rounding here would break them.
	return (u32)(channel * light);
}

struct SDesignShape
{
	s32 vertices;
	s32 leaves;
};

class ForestTest : public ::testing::Test
{
protected:
	// Media paths are relative, so the working folder has to be set before anything loads. The
	// globals are set here too because start-up reads them and some tests change them.
	void SetUp() override
	{
		ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
		addTrees = true;
		treeShadingEnabled = true;
		leafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	}

	void TearDown() override
	{
		// Tests that never call start() have no device to shut down.
		if (app.device)
			shutDown(app);
		// These globals outlive the fixture, so a test that switched them off must not affect the
		// next one.
		addTrees = true;
		treeShadingEnabled = true;
	}

	void start()
	{
		StartOptions options;
		options.driverType = video::EDT_NULL;
		options.music = false;
		options.grass = false;
		// A failed assertion only leaves start(), not the calling test. The tests that need trees
		// therefore check the vector again before indexing it.
		ASSERT_TRUE(startUp(app, options));
		collectTrees(app.smgr->getRootSceneNode(), trees);
	}

	//! The full tree of each design, grown again from its generator.
	std::vector<SDesignShape> designShapes()
	{
		// Needs the generators that start-up loads, so call it only after start() with trees
		// enabled and every design file present.
		std::vector<SDesignShape> shapes;
		for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
		{
			// The counts match the planted trees only if these arguments match those used for
			// planting. The mesh belongs to this function and is dropped once its counts are read.
			scene::STreeMesh* mesh = treeDesigns[d].Generator->generateTree(8, 0, true, 0);
			shapes.push_back({(s32)mesh->MeshBuffer->getVertexCount(), (s32)mesh->Leaves.size()});
			mesh->drop();
		}
		return shapes;
	}

	Application app;
	std::vector<CTreeSceneNode*> trees;
};

} // namespace

TEST_F(ForestTest, TwelveTreesWithTheirDesignsIdsAndPlaces)
{
	start();
	ASSERT_EQ(trees.size(), 12u);
	const std::vector<SDesignShape> shapes = designShapes();

	for (u32 t = 0; t < 12; ++t)
	{
		SCOPED_TRACE("tree " + std::to_string(t + 1));
		CTreeSceneNode* node = trees[t];
		const SPlantedTree& expected = FOREST[t];
		const STreeDesign& design = treeDesigns[expected.design];

		EXPECT_EQ(node->getParent(), app.smgr->getRootSceneNode());
		EXPECT_EQ(node->getID(), expected.id);
		EXPECT_EQ(node->getPosition(), app.terrainCenter + expected.offset);
		EXPECT_EQ(node->getRotation(), core::vector3df(0, 0, 0));
		EXPECT_EQ(node->getScale(), core::vector3df(1, 1, 1));

		// The design shows in the shape and in every texture.
		EXPECT_EQ(node->getVertexCount(), shapes[expected.design].vertices);
		// Without this, two empty meshes would pass the comparison above.
		EXPECT_GT(node->getVertexCount(), 0);
		EXPECT_EQ(node->getMaterial(0).getTexture(0), design.BarkTexture);
		// Trees are drawn without fog, the far picture as the branches.
		EXPECT_FALSE(node->getMaterial(0).FogEnable);
		EXPECT_EQ(scene::CTreeSceneNodeAccess::getBillboardMaterial(node).getTexture(0), design.BillboardTexture);
		EXPECT_FALSE(scene::CTreeSceneNodeAccess::getBillboardMaterial(node).FogEnable);

		CBillboardGroupSceneNode* leaves = node->getLeafNode();
		ASSERT_NE(leaves, nullptr);
		EXPECT_EQ(leaves->getBillboardCount(), shapes[expected.design].leaves);
		const video::SMaterial& material = leaves->getMaterial(0);
		EXPECT_EQ(material.getTexture(0), design.LeafTexture);
		EXPECT_EQ(material.TextureLayer[0].AnisotropicFilter, 8);
		EXPECT_FALSE(material.TextureLayer[0].BilinearFilter);
		// The null driver has no shaders: the plain alpha-blended material.
		EXPECT_EQ(material.MaterialType, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	}

	// Design 0 is also the design of the last entry in FOREST.
	EXPECT_EQ(currentTreeDesign, 0);
	EXPECT_EQ(tree, trees.back());
	EXPECT_EQ(leafMaterialType, (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	// These ids belong to trees 4, 10, 11 and 5. Each may occur only once in the whole scene,
	// other node types included.
	for (s32 id : {199, 201, 751, 749})
		EXPECT_EQ(countWithId(app.smgr->getRootSceneNode(), id), 1) << "id " << id;

	// All trees of a design are the same tree.
	for (u32 t = 4; t < 12; ++t)
		EXPECT_EQ(trees[t]->getBoundingBox(), trees[t - 4]->getBoundingBox()) << "tree " << t + 1;
}

TEST_F(ForestTest, LeavesAreShadedFromTheNormalisedLightDirection)
{
	start();
	ASSERT_FALSE(trees.empty());
	// The moon stands almost straight above: the shading is the same from
	// every side, and darkens only the low leaves of the broad crowns.
	EXPECT_NEAR(lightDir.X, -0.118308f, 1e-5f);
	EXPECT_NEAR(lightDir.Z, -0.118308f, 1e-5f);
	EXPECT_NEAR(lightDir.getLength(), 1.0f, 1e-5f);

	int darkened = 0;
	for (CTreeSceneNode* tree : trees)
	{
		CBillboardGroupSceneNode* leaves = tree->getLeafNode();
		ASSERT_NE(leaves, nullptr);
		for (s32 i = 0; i < leaves->getBillboardCount(); ++i)
		{
			const CBillboardGroupSceneNode::SBillboard& b = leaves->getBillboards()[i];
			// Each billboard owns four consecutive vertices, so leaf 3 starts at vertex 12. Only
			// the first corner of each leaf is compared.
			const video::SColor& shaded = leaves->getMeshBuffer().Vertices[4 * i].Color;
			ASSERT_EQ(shaded.getRed(), shadedChannel(b.Color.getRed(), b.Position)) << "leaf " << i;
			ASSERT_EQ(shaded.getGreen(), shadedChannel(b.Color.getGreen(), b.Position)) << "leaf " << i;
			// Shading scales the colour channels but must leave alpha alone, or dark leaves would
			// also turn transparent.
			ASSERT_EQ(shaded.getAlpha(), b.Color.getAlpha()) << "leaf " << i;
			darkened += shaded.getGreen() < b.Color.getGreen();
		}
	}
	// If every leaf were fully lit, the comparisons above would hold even with shading skipped.
	EXPECT_GT(darkened, 0);
}

TEST_F(ForestTest, WithoutShadingLeavesKeepTheirColoursAndThePlainMaterial)
{
	// Must come before start(), since the leaves get their colours during start-up.
	treeShadingEnabled = false;
	leafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	start();
	ASSERT_EQ(trees.size(), 12u);

	for (CTreeSceneNode* node : trees)
	{
		CBillboardGroupSceneNode* leaves = node->getLeafNode();
		ASSERT_NE(leaves, nullptr);
		EXPECT_EQ(leaves->getMaterial(0).MaterialType, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
		for (s32 i = 0; i < leaves->getBillboardCount(); ++i)
			ASSERT_EQ(leaves->getMeshBuffer().Vertices[4 * i].Color, leaves->getBillboards()[i].Color);
	}
}

TEST_F(ForestTest, WithoutTreesNothingIsLoadedOrPlanted)
{
	addTrees = false;
	start();
	EXPECT_TRUE(trees.empty());
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
		EXPECT_EQ(treeDesigns[d].Generator, nullptr);
}

TEST_F(ForestTest, MissingDesignFilePlantsBareTreesOfThatDesign)
{
	// A media folder like the real one, but without the oak's design file.
	char dirTemplate[] = "/tmp/lunadel-forest-XXXXXX";
	// mkdtemp replaces the X's in place, which is why the template is a writable array and not a
	// string literal.
	const std::string dir = mkdtemp(dirTemplate);
	const std::string media = LUNADEL_MEDIA_DIR;
	for (const char* entry : {"textures", "shaders", "skybox", "models"})
		symlink((media + "/" + entry).c_str(), (dir + "/" + entry).c_str());
	mkdir((dir + "/trees").c_str(), 0755);
	// Oak is left out of this list; it is design 0, used by trees 4, 8 and 12.
	for (const char* design : {"Aspen", "Pine", "Willow"})
		symlink((media + "/trees/" + design + ".xml").c_str(), (dir + "/trees/" + design + ".xml").c_str());
	ASSERT_EQ(chdir(dir.c_str()), 0);

	start();
	ASSERT_EQ(trees.size(), 12u);
	for (u32 t = 0; t < 12; ++t)
	{
		SCOPED_TRACE("tree " + std::to_string(t + 1));
		const bool oak = FOREST[t].design == 0;
		// Comparing two booleans checks both directions: oaks must have no leaves, and all other
		// trees must have them.
		EXPECT_EQ(trees[t]->getLeafNode() == nullptr, oak);
		EXPECT_EQ(trees[t]->getVertexCount() == 0, oak);
		EXPECT_EQ(trees[t]->getMaterial(0).getTexture(0), treeDesigns[FOREST[t].design].BarkTexture);
		EXPECT_EQ(trees[t]->getID(), FOREST[t].id);
	}

	// Drawing the bare trees is harmless.
	app.smgr->drawAll();

	shutDown(app);
	// Step out of the temporary folder before deleting it. remove_all deletes the symbolic links
	// themselves and does not follow them into the real media folder.
	ASSERT_EQ(chdir(LUNADEL_MEDIA_DIR), 0);
	std::filesystem::remove_all(dir);
}

TEST_F(ForestTest, ImpostorTexturesHaveClearBackgroundAndNoDarkRims)
{
	// Only image loading is needed, so a bare null device replaces the full start-up. The relative
	// paths still rely on the folder chosen in SetUp.
	IrrlichtDevice* device = testsupport::createQuietNullDevice();
	ASSERT_TRUE(device);

	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		SCOPED_TRACE(treeDesignFiles[d][3]);
		video::IImage* image = device->getVideoDriver()->createImageFromFile(treeDesignFiles[d][3]);
		ASSERT_NE(image, nullptr);
		const core::dimension2du size = image->getDimension();

		// The quad's corners show nothing; the tree covers a fair part.
		EXPECT_EQ(image->getPixel(0, 0).getAlpha(), 0u);
		EXPECT_EQ(image->getPixel(size.Width - 1, 0).getAlpha(), 0u);
		// Sums alpha as a fraction, so a half-transparent texel counts as about half covered.
		double coverage = 0;
		for (u32 y = 0; y < size.Height; ++y)
			for (u32 x = 0; x < size.Width; ++x)
				coverage += image->getPixel(x, y).getAlpha() / 255.0;
		coverage /= size.Width * size.Height;
		EXPECT_GT(coverage, 0.05);
		EXPECT_LT(coverage, 0.8);

		// Empty texels next to the tree carry the colour of the covered
		// texels around them, not black, so that filtering draws no dark rim.
		int rimTexels = 0;
		// The outermost rows and columns are skipped so that the 3 by 3 neighbourhood stays inside
		// the image.
		for (u32 y = 1; y + 1 < size.Height; ++y)
			for (u32 x = 1; x + 1 < size.Width; ++x)
			{
				const video::SColor c = image->getPixel(x, y);
				if (c.getAlpha() != 0)
					continue;
				// Start values outside the 0 to 255 range: the first covered neighbour replaces
				// both, and high stays at -1 if there is none.
				int low = 256;
				int high = -1;
				for (int dy = -1; dy <= 1; ++dy)
					for (int dx = -1; dx <= 1; ++dx)
					{
						const video::SColor n = image->getPixel(x + dx, y + dy);
						if (n.getAlpha() == 0)
							continue;
						low = std::min(low, (int)n.getGreen());
						high = std::max(high, (int)n.getGreen());
					}
				// No covered neighbour, so this texel lies away from the rim and its colour is not
				// checked.
				if (high < 0)
					continue;
				++rimTexels;
				// With neighbours' green from 90 to 120, values from 88 to 122 pass, while a black
				// texel fails.
				EXPECT_GE((int)c.getGreen(), low - 2) << "at " << x << ", " << y;
				EXPECT_LE((int)c.getGreen(), high + 2) << "at " << x << ", " << y;
			}
		// Makes sure the rim checks really ran on a fair number of texels.
		EXPECT_GT(rimTexels, 20);
		image->drop();
	}
	device->drop();
}
