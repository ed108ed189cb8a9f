#ifndef LUNADEL_TREEEXPORT_H
#define LUNADEL_TREEEXPORT_H

// What the tree tool tells a designer about a generated tree, and how it
// writes one out. The leaf quads are laid out as the leaf billboards lay them
// out for a viewer looking along +Z.

#include <irrlicht.h>
#include <string>
#include "STreeMesh.h"

namespace lunadel
{
namespace tree
{

struct STreeStats
{
	irr::u32 Vertices = 0;
	irr::u32 Triangles = 0;
	irr::u32 Leaves = 0;
	irr::s32 Levels = 0;
	irr::core::aabbox3df Bounds; // branches and leaf quads together
	bool HasBounds = false;

	irr::f32 height() const { return HasBounds ? Bounds.MaxEdge.Y : 0.0f; }
	bool empty() const { return Vertices == 0 && Leaves == 0; }
};

//! The four corners of a leaf quad: top left, top right, bottom right,
//! bottom left as seen from the front. A free leaf faces +Z; a leaf with an
//! axis keeps its height along the axis.
void getLeafCorners(const irr::scene::STreeLeaf& leaf, irr::core::vector3df corners[4]);

STreeStats computeStats(const irr::scene::STreeMesh* tree, irr::s32 levels);

//! Paths of the textures that the exported materials name or embed; an
//! empty path leaves that material with a plain colour.
struct SExportTextures
{
	std::string Bark;
	std::string Leaf;
};

//! A Wavefront OBJ of the branches as triangles and each leaf as one quad,
//! with materials "bark" and "leaf" from the material file `mtlName`
//! (a name beside the OBJ; empty for none). Texture V runs up, as OBJ
//! readers expect.
std::string objText(const irr::scene::STreeMesh* tree, const std::string& title, const std::string& mtlName);

//! The material file for objText: bark and leaf with their textures, named
//! relative to the folder `mtlFolder` the file is written to.
std::string mtlText(const SExportTextures& textures, const std::string& mtlFolder);

//! The material file that goes with an OBJ: its name with .mtl for its
//! extension.
std::string mtlPathFor(const std::string& objPath);

//! `target` as a path relative to `folder` (both resolved through links);
//! the absolute path when that cannot be worked out.
std::string relativePath(const std::string& target, const std::string& folder);

} // end namespace tree
} // end namespace lunadel

#endif
