#ifndef LUNADEL_TREEEXPORT_H
#define LUNADEL_TREEEXPORT_H

// What the tree tool tells a designer about a generated tree, and how it
// writes one out. The leaf quads are laid out as the leaf billboards lay them
// out for a viewer looking along +Z.

#include <irrlicht.h>
#include <string>
#include <vector>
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

//! The corners of a leaf quad as an export shows it, standing still: a leaf
//! with an axis hangs along it as in the scene; a free leaf faces one of a
//! fixed spread of directions picked by `index`, so that the crown is full
//! from every side. `normal` is the front's; both sides are meant to be
//! seen. The order of the corners is that of getLeafCorners.
void getExportLeafCorners(const irr::scene::STreeLeaf& leaf, irr::u32 index,
	irr::core::vector3df corners[4], irr::core::vector3df& normal);

//! False for a triangle of no area (two corners in one place, or all three
//! on a line), which other programs draw as a line or a speck.
bool hasArea(const irr::core::vector3df& a, const irr::core::vector3df& b, const irr::core::vector3df& c);

//! Paths of the textures that the exported materials name or embed; an
//! empty path leaves that material with a plain colour.
struct SExportTextures
{
	std::string Bark;
	std::string Leaf;
};

//! A Wavefront OBJ of the branches as triangles (those of no area left
//! out) and each leaf as a quad seen from both sides, every position times
//! `scale`, with materials "bark" and "leaf" from the material file
//! `mtlName` (a name beside the OBJ; empty for none). Texture V runs up, as
//! OBJ readers expect. Control characters in `title` are escaped.
std::string objText(const irr::scene::STreeMesh* tree, const std::string& title, const std::string& mtlName,
	irr::f32 scale = 1.0f);

//! The material file for objText: bark and leaf with the textures of the
//! given names, as they are written beside it (see textureCopyName).
std::string mtlText(const SExportTextures& names);

//! The material file that goes with an OBJ: beside it, its name with .mtl
//! for its extension, made safe with safeFileName.
std::string mtlPathFor(const std::string& objPath);

//! The name under which a texture is copied beside the OBJ at `objPath`:
//! the OBJ's name, "-" and `role` ("bark", "leaf"), and the texture's
//! extension; safe to write into the material file.
std::string textureCopyName(const std::string& objPath, const std::string& role, const std::string& texturePath);

//! A texture an OBJ names, written beside it under a safe name.
struct STextureCopy
{
	std::string Role;   //!< "bark" or "leaf"
	std::string Source; //!< the texture's path
	std::string Target; //!< the copy's path
	std::string Name;   //!< the copy's name, as the material file names it
	bool Kept = false;  //!< the texture already is the file at Target: no copy
};

//! The copies of the textures that an OBJ at `objPath` names; none for an
//! empty path.
std::vector<STextureCopy> textureCopies(const std::string& objPath, const SExportTextures& textures);

//! The bytes of a texture to copy: a regular file of at most 64 MB. False
//! with the reason otherwise.
bool readTextureBytes(const std::string& path, std::string& bytes, std::string& why);

//! `name` with every character that an OBJ or MTL reader would split on or
//! stumble over (white space, control characters, quotes, backslashes, '#'
//! and bytes beyond ASCII) turned into '_'. The engine's OBJ loader and
//! assimp read a name that holds none of them the same way.
std::string safeFileName(const std::string& name);

//! `text` with control characters written as \xNN, so that it stays on
//! one line of a text file.
std::string escapeControls(const std::string& text);

} // end namespace tree
} // end namespace lunadel

#endif
