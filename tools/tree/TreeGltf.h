#ifndef LUNADEL_TREEGLTF_H
#define LUNADEL_TREEGLTF_H

// A generated tree as glTF 2.0, for other tools: the full tree (branches and
// leaf quads) at the origin as the default scene, the mid-distance tree as a
// second scene named "mid", the bark and leaf textures embedded.

#include <string>
#include "STreeMesh.h"
#include "TreeExport.h"

namespace lunadel
{
namespace tree
{

//! glTF counts in metres; a scene unit is the walker's eye (55 units) over
//! its height (1.7 m).
const irr::f32 GLTF_METRES_PER_UNIT = 1.7f / 55.0f;

//! The file's bytes: binary glTF (.glb) when `binary`, otherwise a .gltf
//! text with its buffer inside; every position times `scale`. False with
//! the reason when a texture cannot be embedded or the library cannot write
//! the model.
bool gltfBytes(const irr::scene::STreeMesh* full, const irr::scene::STreeMesh* mid,
	const SExportTextures& textures, bool binary, const std::string& title, irr::f32 scale,
	std::string& bytes, std::string& why);

//! True when the name asks for binary glTF: it ends in ".glb" (any case).
bool wantsBinaryGltf(const std::string& path);

} // end namespace tree
} // end namespace lunadel

#endif
