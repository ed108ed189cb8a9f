#pragma once

#include <irrlicht.h>

namespace irr
{
namespace scene
{
class CTreeGenerator;
class CTreeSceneNode;
}
}

//! One loaded tree design with the textures of its trees.
struct STreeDesign
{
	irr::scene::CTreeGenerator* Generator;
	irr::video::ITexture* BarkTexture;
	irr::video::ITexture* LeafTexture;
	irr::video::ITexture* BillboardTexture;
	//! Its pictures from TREE_PICTURE_DIRECTIONS sides, side by side, in a
	//! row for each of the TREE_PICTURE_EYE_HEIGHTS, for smooth switches;
	//! null until loadTreeDirectionPictures, and when missing or not of the
	//! size getTreePicturesFrame gives the design's tree.
	irr::video::ITexture* DirectionPictures;
	//! Whether loadTreeDirectionPictures has tried to read them since the
	//! design was loaded (a file that failed is not read again).
	bool DirectionPicturesTried;
};

const irr::s32 NUM_TREE_DESIGNS = 4;

extern bool treeShadingEnabled;
extern irr::s32 leafMaterialType;
extern irr::core::vector3df lightDir;
extern irr::s32 seed;
//! Per design: XML file, bark texture, leaf texture, billboard texture.
extern const char* const treeDesignFiles[NUM_TREE_DESIGNS][4];
//! Per design: its pictures from eight sides (lunadel-impostors makes them),
//! each from the walker's eye at these heights above the tree's foot, which
//! span what the walk-through's ground gives (the eye is 175 units below to
//! 380 above a tree's foot where it switches), 46.25 units apart.
const irr::u32 TREE_PICTURE_DIRECTIONS = 8;
const irr::u32 TREE_PICTURE_ROWS = 13;
const irr::f32 TREE_PICTURE_EYE_HEIGHTS[TREE_PICTURE_ROWS] = {-175.00f, -128.75f, -82.50f, -36.25f, 10.00f, 56.25f, 102.50f, 148.75f, 195.00f, 241.25f, 287.50f, 333.75f, 380.00f};
extern const char* const treeDirectionPictureFiles[NUM_TREE_DESIGNS];
extern STreeDesign treeDesigns[NUM_TREE_DESIGNS];
extern irr::s32 currentTreeDesign;
extern irr::scene::CTreeSceneNode* tree;

void setLeafLightDirection();

//! The four generators with their bark, leaf and billboard textures.
void loadTreeDesigns(irr::IrrlichtDevice* device);

//! Sets `leafMaterialType` to the leaf shader material, or to the plain
//! alpha-blended material when the shader cannot be made.
void createLeafShader(irr::video::IVideoDriver* driver);

//! Loads the designs, creates the leaf shader and plants the twelve trees.
void plantForest(irr::IrrlichtDevice* device, const irr::core::vector3df& terrainCenter);

//! For smooth switches, on their first use: reads each design's pictures
//! from every side (12 to 42 MB a design, which a walk that never turns
//! smooth switches on does not hold), once after loadTreeDesigns, and
//! gives them to every tree plantForest planted that is still in `smgr`'s
//! scene and has none, by its design. Their eye heights are taken with the far
//! range the trees have then, the one they were planted with in the
//! walk-through. A design's pictures are read once a tree of it stands in
//! the scene, and taken only when their size is the one getTreePicturesFrame
//! gives that tree (else refused with one line, and its trees keep the one
//! far picture).
void loadTreeDirectionPictures(irr::scene::ISceneManager* smgr);

//! Makes `tree` a tree of design `currentTreeDesign` and dresses its materials.
void generateNewTree();

void releaseTreeGenerators();
