#ifndef LUNADEL_PICTUREPROJECTION_H
#define LUNADEL_PICTUREPROJECTION_H

// The projection a far picture is taken through, shared by the bake and the
// harness that checks what falls outside it. Private to the library.

#include <irrlicht.h>

namespace irr
{
namespace scene
{
namespace picture
{

//! An off-centre perspective projection from the eye at the origin, looking
//! along +Z, whose view fills the rectangle x0..x1, y0..y1 at depth `depth`.
inline core::matrix4 rectangleProjection(f32 x0, f32 x1, f32 y0, f32 y1, f32 depth, f32 zNear, f32 zFar)
{
	core::matrix4 m(core::matrix4::EM4CONST_NOTHING);
	m.makeIdentity();
	m[0] = 2 * depth / (x1 - x0);
	m[5] = 2 * depth / (y1 - y0);
	m[8] = -(x1 + x0) / (x1 - x0);
	m[9] = -(y1 + y0) / (y1 - y0);
	m[10] = zFar / (zFar - zNear);
	m[11] = 1;
	m[14] = -zNear * zFar / (zFar - zNear);
	m[15] = 0;
	return m;
}

} // namespace picture
} // namespace scene
} // namespace irr

#endif
