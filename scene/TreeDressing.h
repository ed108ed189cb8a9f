#ifndef LUNADEL_TREEDRESSING_H
#define LUNADEL_TREEDRESSING_H

// Dressing a grown tree for the scene: bark, leaf texture, leaf shading and
// leaf material, set the same way wherever a tree is shown (the walk-through,
// the far-picture renderer), so that a far picture is taken of exactly the
// tree it stands for.

#include <irrlicht.h>

namespace irr
{
namespace scene
{

class CTreeSceneNode;

//! The textures of one design and how its leaves are shaded and drawn.
struct STreeDressing
{
	video::ITexture* BarkTexture = nullptr;
	video::ITexture* LeafTexture = nullptr;
	//! Darken each leaf by its direction from the tree's foot towards
	//! `LightDir` (see CBillboardGroupSceneNode::applyVertexShadows).
	bool LeafShading = true;
	core::vector3df LightDir = core::vector3df(-0.12f, -1, -0.12f).normalize();
	f32 LightIntensity = 1.0f;
	f32 LightAmbient = 0.25f;
	//! Material type of the leaves: the leaf shader's, or plain alpha blending.
	s32 LeafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	//! Leaves are drawn without bilinear filtering; a modest anisotropic
	//! level keeps them from shimmering at grazing angles.
	u8 LeafAnisotropy = 8;
};

//! The dressing of a design's trees as the walk-through gives it, and as a
//! tool or another program that shows the same trees should: `bark` and
//! `leaf` textures, leaves drawn with `leafMaterialType` (see
//! addLeafShaderMaterial) and, when `leafShading`, darkened on the side of
//! the crown away from a light shining along `lightDir` (made unit length
//! here; the walk-through's is (-0.12, -1, -0.12), nearly overhead, so that
//! a crown is shaded alike from every side and one far picture fits every
//! direction) at full intensity with an
//! ambient share of 0.25. Any texture may be null: the part stays untextured.
STreeDressing getTreeDressing(video::ITexture* bark, video::ITexture* leaf,
	s32 leafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL, bool leafShading = true,
	const core::vector3df& lightDir = core::vector3df(-0.12f, -1, -0.12f));

//! Sets the bark texture of `tree` and, when it has leaves, the leaves'
//! filtering, texture, shading and material type. Materials keep the
//! engine's defaults otherwise: no fog, the branches lit by the scene's
//! lights, the leaves by their own shading.
void dressTree(CTreeSceneNode* tree, const STreeDressing& dressing);

//! The leaf shader material made from the two program files, or
//! EMT_TRANSPARENT_ALPHA_CHANNEL when the driver has no shaders, a program
//! is not a regular file (a folder or a pipe would stop the engine's
//! reader), or the programs do not compile. With OpenGL it also makes the
//! material's twin for trees fading in a smooth switch's band: the same
//! programs with the band's pattern test after the pixel program's own
//! (one more material renderer, named "lunadel dither of N" for material
//! N); where the twin does not compile, such leaves fade through the
//! polygon stipple instead, which costs the software renderer more.
s32 addLeafShaderMaterial(video::IVideoDriver* driver, const io::path& vertexProgram,
	const io::path& pixelProgram);

//! The same from the programs' text, for callers that read the files
//! themselves (behind their own checks, say).
s32 addLeafShaderMaterialFromText(video::IVideoDriver* driver, const c8* vertexProgram,
	const c8* pixelProgram);

} // end namespace scene
} // end namespace irr

#endif
