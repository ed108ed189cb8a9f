#include "ScreenDither.h"

#include <GL/gl.h>
#include <dlfcn.h>

namespace irr
{
namespace scene
{

namespace
{

typedef void (*EnableFunction)(GLenum);
typedef void (*StippleFunction)(const GLubyte*);

//! The GL library's own entry points, from the process the engine's OpenGL
//! driver has loaded it into: the library links no GL of its own.
struct SStipple
{
	EnableFunction Enable = nullptr;
	EnableFunction Disable = nullptr;
	StippleFunction Stipple = nullptr;
	bool Tried = false;
};

SStipple& stipple()
{
	static SStipple functions;
	if (!functions.Tried)
	{
		functions.Tried = true;
		functions.Enable = reinterpret_cast<EnableFunction>(dlsym(RTLD_DEFAULT, "glEnable"));
		functions.Disable = reinterpret_cast<EnableFunction>(dlsym(RTLD_DEFAULT, "glDisable"));
		functions.Stipple = reinterpret_cast<StippleFunction>(dlsym(RTLD_DEFAULT, "glPolygonStipple"));
	}
	return functions;
}

//! The ordered threshold of pixel (x, y) in a 32 x 32 tile, 0 to 1023: each
//! level adds one pixel, spread as evenly as can be (the finest 2 x 2 step
//! weighs most).
u32 threshold(u32 x, u32 y)
{
	u32 value = 0;
	for (u32 bit = 0; bit < 5; ++bit)
	{
		const u32 xb = (x >> bit) & 1, yb = (y >> bit) & 1;
		value = value << 2 | ((xb ^ yb) << 1 | yb);
	}
	return value;
}

u32 level(f32 share)
{
	const f32 clamped = share >= 0.0f ? (share <= 1.0f ? share : 1.0f) : 0.0f;
	return (u32)core::round32(clamped * 1024.0f);
}

} // namespace

bool beginScreenDitherRange(video::IVideoDriver* driver, f32 from, f32 to)
{
	if (!driver || driver->getDriverType() != video::EDT_OPENGL)
		return false;
	const SStipple& gl = stipple();
	if (!gl.Enable || !gl.Disable || !gl.Stipple)
		return false;
	const u32 low = level(from), high = level(to);
	GLubyte pattern[128];
	for (u32 y = 0; y < 32; ++y)
		for (u32 byte = 0; byte < 4; ++byte)
		{
			GLubyte bits = 0;
			for (u32 b = 0; b < 8; ++b)
			{
				const u32 t = threshold(byte * 8 + b, y);
				if (t >= low && t < high)
					bits |= (GLubyte)(0x80 >> b);
			}
			pattern[y * 4 + byte] = bits;
		}
	gl.Stipple(pattern);
	gl.Enable(GL_POLYGON_STIPPLE);
	return true;
}

bool beginScreenDither(video::IVideoDriver* driver, f32 share, bool complement)
{
	return complement ? beginScreenDitherRange(driver, share, 1.0f) : beginScreenDitherRange(driver, 0.0f, share);
}

void endScreenDither(video::IVideoDriver* driver)
{
	if (!driver || driver->getDriverType() != video::EDT_OPENGL)
		return;
	const SStipple& gl = stipple();
	if (gl.Disable)
		gl.Disable(GL_POLYGON_STIPPLE);
}

} // end namespace scene
} // end namespace irr
