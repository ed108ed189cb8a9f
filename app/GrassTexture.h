#pragma once

#include <irrlicht.h>

#include <vector>

//! The grass atlas as the field draws it: its smaller texture levels, which
//! far blades are drawn from, are made here rather than by the driver, for
//! two reasons. Each level keeps the cells of the atlas apart: the texel rows
//! at a cell's top and bottom are clear, so that a card's top edge, which
//! filtering reaches across into the row above, does not pick up the roots
//! of the cell above (a pale dotted line along every card on a skyline).
//! And the levels that only the far grass uses grow paler and fade out, so
//! that the field thins into the ground beyond it instead of ending in a
//! dark band: lit only by the night's ambient light the blades are darker
//! than that ground, which carries the moonlight's lift and the fog.
//!
//! Returns the texture, or what the driver makes of the file by itself when
//! the image is not an atlas of `columns` x `rows` cells whose levels can be
//! made here (a side not a power of two, say); null when it cannot be read.
irr::video::ITexture* loadGrassTexture(irr::video::IVideoDriver* driver, const irr::io::path& path,
	irr::u32 columns, irr::u32 rows);

//! How much of a level's cover stays, from 1 at the full-size level 0 to 0
//! at the smallest ones.
irr::f32 grassLevelCover(irr::u32 level);

//! How far a level's colour is lifted towards white, 0 for the near ones.
irr::f32 grassLevelLift(irr::u32 level);

//! Clears the cover of the texel rows at the top and bottom of each of the
//! image's `rows` rows of cells, keeping their colour: what each level of
//! the grass texture gets, the image's own included.
void clearGrassCellEdges(irr::video::IImage* image, irr::u32 rows);

//! Every level below the image's own, one after the other as the driver
//! takes them (level 1 first, down to 1 x 1), in the image's format, which
//! must be A8R8G8B8 with both sides powers of two. Empty when it is not.
std::vector<irr::u32> makeGrassLevels(irr::video::IImage* image, irr::u32 columns, irr::u32 rows);
