#ifndef LUNADEL_TREEMEDIA_H
#define LUNADEL_TREEMEDIA_H

// Where the tree tool finds the shipped media (shaders, textures), and the
// textures that go with the four shipped designs.

#include <string>

namespace lunadel
{
namespace tree
{

struct STreeTextures
{
	std::string Bark;
	std::string Leaf;
	std::string Billboard;
};

//! The media folder: `given` when not empty, else the one installed beside
//! the tool, else the source tree's. Empty when none holds the leaf shaders.
std::string findMediaFolder(const char* argv0, const std::string& given);

//! The shipped textures of a design named like one of ours (Oak.xml, ...,
//! wherever it lies); empty paths for any other design or missing files.
STreeTextures shippedTextures(const std::string& designPath, const std::string& media);

//! Why `path` is no design to read: missing or unreadable ("cannot open
//! design: ..."), not a regular file, or empty or not XML ("not a tree
//! design: ..."). Empty when it may be handed to the design reader.
std::string designFileProblem(const std::string& path);

//! `path` made absolute against the working directory (not resolved).
std::string absolutePath(const std::string& path);

} // end namespace tree
} // end namespace lunadel

#endif
