#ifndef LUNADEL_SCREENDITHER_H
#define LUNADEL_SCREENDITHER_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! Lets what is drawn next reach only a share of the window's pixels, in a
//! fine ordered pattern fixed to the window: `share` 0 lets none through,
//! 1 all; with `complement` set, exactly the pixels that share leaves out,
//! so that two things drawn with one and the other cross-fade pixel by
//! pixel.
//! Only the OpenGL driver can; false (and nothing changed) for any other,
//! or where the GL library does not offer it.
bool beginScreenDither(video::IVideoDriver* driver, f32 share, bool complement);
//! The same for the pixels whose place in the pattern lies from `from` up
//! to `to` (0 to 1): ranges that meet share the window's pixels out with no
//! pixel twice, and [0, share) and [share, 1) are beginScreenDither's two.
bool beginScreenDitherRange(video::IVideoDriver* driver, f32 from, f32 to);
//! Ends what beginScreenDither began.
void endScreenDither(video::IVideoDriver* driver);

} // end namespace scene
} // end namespace irr

#endif
