#include "Forest.h"

#include "MediaGuard.h"
#include "TreeDesignText.h"

#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "TreeDressing.h"
#include "TreePicture.h"

#include <string>
#include <utility>
#include <vector>

using namespace irr;

bool treeShadingEnabled = true;
s32 leafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
// The moon almost straight above: the leaves are shaded by where they sit on
// the crown the same from every side, so that the far picture, one for all
// sides, matches the tree from wherever the walker comes.
core::vector3df lightDir(-0.12f, -1, -0.12f);
s32 seed = 0;
const char* const treeDesignFiles[NUM_TREE_DESIGNS][4] = {
	{"trees/Oak.xml", "textures/OakBark.png", "textures/leaves/OakLeaf.png", "textures/OakBillboard.png"},
	{"trees/Aspen.xml", "textures/AspenBark.png", "textures/leaves/AspenLeaf.png", "textures/AspenBillboard.png"},
	{"trees/Pine.xml", "textures/PineBark.png", "textures/leaves/PineLeaf.png", "textures/PineBillboard.png"},
	{"trees/Willow.xml", "textures/WillowBark.png", "textures/leaves/WillowLeaf.png", "textures/WillowBillboard.png"},
};
const char* const treeDirectionPictureFiles[NUM_TREE_DESIGNS] = {"textures/OakBillboards8.png",
	"textures/AspenBillboards8.png", "textures/PineBillboards8.png", "textures/WillowBillboards8.png"};
STreeDesign treeDesigns[NUM_TREE_DESIGNS] = {};
s32 currentTreeDesign = 0;
scene::CTreeSceneNode* tree = nullptr;

namespace
{

//! Every tree stands this far below the terrain centre.
const f32 TREE_HEIGHT_OFFSET = -250.0f;

//! Where the walk-through's trees stand, as offsets from the terrain's
//! centre, in the order they are grown: their designs take turns in this
//! order. Two rows of three on each side of the building, of which four
//! stand nearer it (the first two on each side of the second row). The ids
//! are the ones the scene has always known them by.
struct STreePlace
{
	s32 Id;
	f32 X;
	f32 Z;
};
const STreePlace TREE_PLACES[] = {
	{-1, 4000, 0},
	{549, 2900, 550},
	{1099, 1800, 1100},
	{199, 800, 900},
	{749, -2600, -1200},
	{1299, 1800, 900},
	{1, -4000, 0},
	{551, -2900, 550},
	{1101, -1800, 1100},
	{201, 200, 100},
	{751, -2200, -200},
	{1301, -1800, 1300},
};

//! The trees plantTrees planted, with their designs, until the generators
//! are released. Only compared with the scene's trees, never followed: a
//! tree removed from the scene meanwhile is simply not found there.
std::vector<std::pair<const scene::ISceneNode*, s32>> plantedDesigns;

void plantTrees(scene::ISceneManager* smgr, const core::vector3df& terrainCenter)
{
	for (const STreePlace& place : TREE_PLACES)
	{
		currentTreeDesign = currentTreeDesign > 2 ? 0 : currentTreeDesign + 1;

		tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1,
			core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1));
		tree->drop();

		generateNewTree();

		tree->setID(place.Id);
		plantedDesigns.emplace_back(tree, currentTreeDesign);
		tree->setPosition(terrainCenter + core::vector3df(place.X, TREE_HEIGHT_OFFSET, place.Z));
	}
}

//! The pictures from every side of design `d`, when they are what the
//! tool makes of `sample`, a tree of the design: as many side by side as
//! there are directions and rows as there are heights, each of the size the
//! frame of such pictures gives the tree (a picture baked for another tree,
//! or framed as the one far picture, would show on the wrong quad).
video::ITexture* loadDirectionPictures(video::IVideoDriver* driver, s32 d, const scene::CTreeSceneNode* sample)
{
	const char* path = treeDirectionPictureFiles[d];
	video::ITexture* pictures = scene::getGuardedTexture(driver, path);
	if (!pictures)
		return nullptr;
	const scene::STreePictureFrame frame = scene::getTreePicturesFrame(sample, TREE_PICTURE_EYE_HEIGHTS, TREE_PICTURE_ROWS);
	const core::dimension2du all = pictures->getOriginalSize();
	// The null driver's textures have no size: nothing to check, and
	// nothing is drawn.
	if (all.Width == 0 && all.Height == 0)
		return pictures;
	if (!frame.Width)
	{
		scene::reportRefusedMedia(path, "has no grown tree of its design to frame it");
		driver->removeTexture(pictures);
		return nullptr;
	}
	if (all.Width == frame.Width * TREE_PICTURE_DIRECTIONS
		&& all.Height == frame.Height * TREE_PICTURE_ROWS)
		return pictures;
	scene::reportRefusedMedia(path,
		"is " + std::to_string(all.Width) + "x" + std::to_string(all.Height) + ", not "
			+ std::to_string(TREE_PICTURE_DIRECTIONS) + " x " + std::to_string(TREE_PICTURE_ROWS) + " pictures of "
			+ std::to_string(frame.Width) + "x" + std::to_string(frame.Height));
	driver->removeTexture(pictures);
	return nullptr;
}

} // namespace

void loadTreeDesigns(IrrlichtDevice* device)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	io::IFileSystem* fileSystem = device->getFileSystem();

	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		STreeDesign& design = treeDesigns[d];
		design.Generator = new scene::CTreeGenerator(device->getSceneManager());

		// A design the engine's reader could not read safely is treated like a
		// missing one: its trees stand without branches and leaves.
		// A folder or pipe in its place is one too.
		std::string problem;
		io::IXMLReader* xml = nullptr;
		if (scene::isRegularFile(treeDesignFiles[d][0], &problem))
			xml = scene::createTreeDesignReader(fileSystem, treeDesignFiles[d][0]);
		else
			scene::reportRefusedMedia(treeDesignFiles[d][0], problem);
		design.Generator->loadFromXML(xml);
		if (xml)
			xml->drop();

		design.BarkTexture = scene::getGuardedTexture(driver, treeDesignFiles[d][1]);
		design.LeafTexture = scene::getGuardedTexture(driver, treeDesignFiles[d][2]);
		design.BillboardTexture = scene::getGuardedTexture(driver, treeDesignFiles[d][3]);
		// The pictures from every side wait for the first smooth switch.
		design.DirectionPictures = nullptr;
		design.DirectionPicturesTried = false;
	}
}

void loadTreeDirectionPictures(scene::ISceneManager* smgr)
{
	if (!smgr)
		return;
	video::IVideoDriver* driver = smgr->getVideoDriver();
	core::array<scene::ISceneNode*> nodes;
	smgr->getSceneNodesFromType(scene::CTreeSceneNode::TYPE, nodes);
	// A tree of each design still in the scene, grown as the tool grows the
	// design, tells the pictures' size.
	const scene::CTreeSceneNode* samples[NUM_TREE_DESIGNS] = {};
	for (u32 i = 0; i < nodes.size(); ++i)
		for (const auto& planted : plantedDesigns)
			if (planted.first == nodes[i] && !samples[planted.second])
				samples[planted.second] = static_cast<const scene::CTreeSceneNode*>(nodes[i]);
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		STreeDesign& design = treeDesigns[d];
		// Without the far picture a tree never switches; without a tree
		// there is nothing to show them on yet.
		if (design.DirectionPicturesTried || !design.Generator || !design.BillboardTexture || !samples[d])
			continue;
		design.DirectionPicturesTried = true;
		design.DirectionPictures = loadDirectionPictures(driver, d, samples[d]);
	}
	for (u32 i = 0; i < nodes.size(); ++i)
	{
		scene::CTreeSceneNode* node = static_cast<scene::CTreeSceneNode*>(nodes[i]);
		if (node->getDirectionPictures())
			continue;
		for (const auto& planted : plantedDesigns)
			if (planted.first == node)
			{
				const STreeDesign& design = treeDesigns[planted.second];
				if (design.DirectionPictures)
					node->setDirectionPictures(design.DirectionPictures, TREE_PICTURE_DIRECTIONS,
						TREE_PICTURE_ROWS, TREE_PICTURE_EYE_HEIGHTS);
				break;
			}
	}
}

void createLeafShader(video::IVideoDriver* driver)
{
	// The programs are read here, behind the guard; one that cannot be read
	// is left out, as the engine leaves out a missing file.
	std::string vertexProgram, pixelProgram;
	const bool haveVertex = scene::readGuardedText("shaders/leaves.vert", vertexProgram);
	const bool havePixel = scene::readGuardedText("shaders/leaves.frag", pixelProgram);
	// A driver without shaders, or programs that cannot be read or do not
	// compile, leave the leaves with the plain alpha-blended material.
	leafMaterialType = haveVertex && havePixel
		? scene::addLeafShaderMaterialFromText(driver, vertexProgram.c_str(), pixelProgram.c_str())
		: (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL;
}

void setLeafLightDirection()
{
	lightDir.normalize();
}

void plantForest(IrrlichtDevice* device, const core::vector3df& terrainCenter)
{
	plantedDesigns.clear();
	loadTreeDesigns(device);
	if (treeShadingEnabled)
		createLeafShader(device->getVideoDriver());
	plantTrees(device->getSceneManager(), terrainCenter);
}

void generateNewTree()
{
	if (!tree)
		return;

	const STreeDesign& design = treeDesigns[currentTreeDesign];
	tree->setup(design.Generator, seed, design.BillboardTexture);
	tree->setDirectionPictures(design.DirectionPictures, TREE_PICTURE_DIRECTIONS, TREE_PICTURE_ROWS, TREE_PICTURE_EYE_HEIGHTS);

	scene::dressTree(tree, scene::getTreeDressing(design.BarkTexture, design.LeafTexture, leafMaterialType, treeShadingEnabled, lightDir));
}

void releaseTreeGenerators()
{
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		if (treeDesigns[d].Generator)
			treeDesigns[d].Generator->drop();
		treeDesigns[d].Generator = nullptr;
	}
	plantedDesigns.clear();
}
