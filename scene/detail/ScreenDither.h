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

//! The same places of the pattern through a GLSL program instead: the
//! software renderer flushes its whole frame for each new stipple pattern,
//! while a program is told its places as a constant. Into `dithered`,
//! `material` as it draws only the places from `from` up to `to` of the
//! pattern, looking as it looks; with `split` above `from`, the places
//! from `from` up to `split` read the texture `rowStep` further down its
//! height (the next row of pictures), as a second draw through those
//! places would. Call it right before the draw: the places are the last
//! ones asked for. Programs there are for a textured solid (without fog or
//! shininess), a textured alpha-channel material (without fog), and any
//! material a twin was made for by addScreenDitherTwin; for any other, or
//! without OpenGL and GLSL, or when a program does not compile, false and
//! `dithered` untouched (the stipple then).
bool getScreenDitherMaterial(video::IVideoDriver* driver, const video::SMaterial& material, f32 from, f32 to,
	video::SMaterial& dithered, f32 split = 0.0f, f32 rowStep = 0.0f);
//! Makes the programs for the engine's materials now, if they are not made
//! yet, instead of in the first frame that needs them.
void prepareScreenDither(video::IVideoDriver* driver);
//! Makes the dithering twin of the shader material `type`, made from these
//! programs on `base`: the same programs with the pattern's test after
//! the pixel program's own (true at once when `type` has one). False (and
//! no twin) where it does not compile.
bool addScreenDitherTwin(video::IVideoDriver* driver, s32 type, const c8* vertexProgram, const c8* pixelProgram,
	video::E_MATERIAL_TYPE base);
//! Whether getScreenDitherMaterial may use its programs (true by default):
//! off, every dither goes through the stipple, so that the two can be
//! compared.
void setScreenDitherPrograms(bool use);

} // end namespace scene
} // end namespace irr

#endif
