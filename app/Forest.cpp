#include "Forest.h"

#include "MediaGuard.h"
#include "TreeDesignText.h"

#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "TreeDressing.h"

#include <string>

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
scene::CTreeSceneNode* tree = 0;

namespace
{

//! Every tree stands this far below the terrain centre.
const f32 TREE_HEIGHT_OFFSET = -250.0f;

void plantTrees(scene::ISceneManager* smgr, const core::vector3df& terrainCenter)
{
	const s32 sides[2] = {-1, 1};
	const s32 rows[2] = {0, 200};
	const s32 steps[3] = {0, 550, 1100};

	for (s32 i : sides)
		for (s32 j : rows)
			for (s32 k : steps)
			{
				currentTreeDesign = currentTreeDesign > 2 ? 0 : currentTreeDesign + 1;

				tree = new scene::CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1,
					core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1));
				tree->drop();

				generateNewTree();

				tree->setID(i + j + k);
				const s32 x = 2 * k * i - 4000 * i;
				const s32 z = j * i + k;
				tree->setPosition(terrainCenter + core::vector3df((f32)x, TREE_HEIGHT_OFFSET, (f32)z));
			}
}

//! Four trees leave the grid for places nearer the building.
void moveTrees(scene::ISceneManager* smgr, const core::vector3df& terrainCenter)
{
	struct SMove
	{
		s32 id;
		core::vector3df offset;
	};
	const SMove moves[4] = {
		{199, core::vector3df(800, TREE_HEIGHT_OFFSET, 900)},
		{201, core::vector3df(200, TREE_HEIGHT_OFFSET, 100)},
		{751, core::vector3df(-2200, TREE_HEIGHT_OFFSET, -200)},
		{749, core::vector3df(-2600, TREE_HEIGHT_OFFSET, -1200)},
	};

	for (const SMove& move : moves)
	{
		scene::ISceneNode* node = smgr->getSceneNodeFromId(move.id);
		if (node)
			node->setPosition(terrainCenter + move.offset);
	}
}

//! The pictures from every side of design `d`, when they are what the
//! tool makes: as many side by side as there are directions, each of the
//! far picture's size (a picture baked for another tree would show on the
//! wrong quad).
video::ITexture* loadDirectionPictures(video::IVideoDriver* driver, s32 d, video::ITexture* picture)
{
	const char* path = treeDirectionPictureFiles[d];
	video::ITexture* pictures = scene::getGuardedTexture(driver, path);
	if (!pictures || !picture)
		return 0;
	const core::dimension2du one = picture->getOriginalSize();
	const core::dimension2du all = pictures->getOriginalSize();
	if (all.Width == one.Width * TREE_PICTURE_DIRECTIONS && all.Height == one.Height)
		return pictures;
	scene::reportRefusedMedia(path,
		"is " + std::to_string(all.Width) + "x" + std::to_string(all.Height) + ", not "
			+ std::to_string(TREE_PICTURE_DIRECTIONS) + " pictures of " + std::to_string(one.Width) + "x"
			+ std::to_string(one.Height) + " side by side");
	driver->removeTexture(pictures);
	return 0;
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
		io::IXMLReader* xml = 0;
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
		design.DirectionPictures = loadDirectionPictures(driver, d, design.BillboardTexture);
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
	loadTreeDesigns(device);
	if (treeShadingEnabled)
		createLeafShader(device->getVideoDriver());
	plantTrees(device->getSceneManager(), terrainCenter);
	moveTrees(device->getSceneManager(), terrainCenter);
}

void generateNewTree()
{
	if (!tree)
		return;

	const STreeDesign& design = treeDesigns[currentTreeDesign];
	tree->setup(design.Generator, seed, design.BillboardTexture);
	tree->setDirectionPictures(design.DirectionPictures, TREE_PICTURE_DIRECTIONS);

	scene::dressTree(tree, scene::getTreeDressing(design.BarkTexture, design.LeafTexture, leafMaterialType, treeShadingEnabled, lightDir));
}

void releaseTreeGenerators()
{
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		if (treeDesigns[d].Generator)
			treeDesigns[d].Generator->drop();
		treeDesigns[d].Generator = 0;
	}
}
