#ifndef LUNADEL_TREEVIEWER_H
#define LUNADEL_TREEVIEWER_H

// The design workbench: a window that shows a design's tree as the
// walk-through draws it and grows it again whenever the file changes.

#include <irrlicht.h>
#include <string>

namespace lunadel
{
namespace tree
{

struct SViewOptions
{
	std::string Design; //!< absolute path
	irr::s32 Seed = 0;
	std::string Bark; //!< textures; empty for none
	std::string Leaf;
	std::string Billboard;
	std::string Media; //!< folder with shaders/leaves.vert and .frag
	irr::u32 Width = 800;
	irr::u32 Height = 600;
};

//! The keys, one line each, as printed by the help key.
const char* viewerKeys();

//! Runs the window until it is closed. The exit code: 0 when closed, 1 when
//! no window could be opened.
int runViewer(const SViewOptions& options);

} // end namespace tree
} // end namespace lunadel

#endif
