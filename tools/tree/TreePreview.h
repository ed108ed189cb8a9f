#ifndef LUNADEL_TREEPREVIEW_H
#define LUNADEL_TREEPREVIEW_H

#include <irrlicht.h>
#include <string>
#include "STreeMesh.h"
#include "TreeExport.h"

namespace lunadel
{
namespace tree
{

//! Draws a side view of the tree (looking along +Z, orthographic, fitted to
//! the tree) with the device's video driver and encodes it in the image
//! format that the extension of `nameForFormat` names. With a leaf texture,
//! leaves are drawn with it, tinted by their colours; without one, as plain
//! quads of a mid green. The device must have a real driver; false with the
//! reason when drawing or encoding fails.
bool renderPreview(irr::IrrlichtDevice* device, const irr::scene::STreeMesh* tree,
	const STreeStats& stats, const std::string& nameForFormat, irr::video::ITexture* leafTexture,
	std::string& bytes, std::string& why);

} // end namespace tree
} // end namespace lunadel

#endif
