#ifndef LUNADEL_TREEGLTF_H
#define LUNADEL_TREEGLTF_H

// A generated tree as glTF 2.0, for other tools: the full and the mid branch
// mesh, the leaves as quads, the bark and leaf textures embedded.

#include <string>
#include "STreeMesh.h"
#include "TreeExport.h"

namespace lunadel
{
namespace tree
{

//! The file's bytes: binary glTF (.glb) when `binary`, otherwise a .gltf
//! text with its buffer inside. False with the reason when a texture cannot
//! be embedded or the library cannot write the model.
bool gltfBytes(const irr::scene::STreeMesh* full, const irr::scene::STreeMesh* mid,
	const SExportTextures& textures, bool binary, const std::string& title,
	std::string& bytes, std::string& why);

//! True when the name asks for binary glTF: it ends in ".glb" (any case).
bool wantsBinaryGltf(const std::string& path);

} // end namespace tree
} // end namespace lunadel

#endif
