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
	irr::u32 Vertices;
	irr::u32 Triangles;
	irr::u32 Leaves;
	irr::s32 Levels;
	irr::core::aabbox3df Bounds;	// branches and leaf quads together
	bool HasBounds;

	irr::f32 height() const { return HasBounds ? Bounds.MaxEdge.Y : 0.0f; }
	bool empty() const { return Vertices == 0 && Leaves == 0; }
};

//! The four corners of a leaf quad: top left, top right, bottom right,
//! bottom left as seen from the front. A free leaf faces +Z; a leaf with an
//! axis keeps its height along the axis.
void getLeafCorners(const irr::scene::STreeLeaf& leaf, irr::core::vector3df corners[4]);

STreeStats computeStats(const irr::scene::STreeMesh* tree, irr::s32 levels);

//! Writes the branches as triangles and each leaf as one quad. False when the
//! file cannot be written.
bool writeObj(const std::string& path, const irr::scene::STreeMesh* tree, const std::string& title);

} // end namespace tree
} // end namespace lunadel

#endif
