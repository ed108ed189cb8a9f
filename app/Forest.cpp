#include "Forest.h"

// The tree classes are still being written; until then no tree is planted.

bool treeShadingEnabled = true;
irr::s32 leafMaterialType = irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL;
irr::core::vector3df lightDir(-1, -1, -1);
irr::s32 seed = 0;
const char* const treeDesignFiles[NUM_TREE_DESIGNS][4] = {
	{"trees/Oak.xml", "textures/OakBark.png", "textures/leaves/OakLeaf.png", "textures/OakBillboard.png"},
	{"trees/Aspen.xml", "textures/AspenBark.png", "textures/leaves/AspenLeaf.png", "textures/AspenBillboard.png"},
	{"trees/Pine.xml", "textures/PineBark.png", "textures/leaves/PineLeaf.png", "textures/PineBillboard.png"},
	{"trees/Willow.xml", "textures/WillowBark.png", "textures/leaves/WillowLeaf.png", "textures/WillowBillboard.png"},
};
STreeDesign treeDesigns[NUM_TREE_DESIGNS] = {};
irr::s32 currentTreeDesign = 0;
irr::scene::CTreeSceneNode* tree = 0;

void setLeafLightDirection()
{
	lightDir.normalize();
}

void plantForest(irr::IrrlichtDevice*, const irr::core::vector3df&)
{
}

void generateNewTree()
{
}

void releaseTreeGenerators()
{
}
