#include "ScreenDither.h"

#include <GL/gl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

//! The pattern's place of the pixel, 0 to 1023, as threshold() gives it.
const c8 PLACE_FUNCTION[] = "float lunadelDitherPlace()\n"
			    "{\n"
			    "	vec2 p = mod(floor(gl_FragCoord.xy), 32.0);\n"
			    "	float place = 0.0;\n"
			    "	for (int bit = 0; bit < 5; ++bit)\n"
			    "	{\n"
			    "		vec2 b = mod(p, 2.0);\n"
			    "		place = place * 4.0 + abs(b.x - b.y) * 2.0 + b.y;\n"
			    "		p = floor(p / 2.0);\n"
			    "	}\n"
			    "	return place;\n"
			    "}\n";

//! The places each program keeps (x up to y, in 1024ths), the one below
//! which it reads the next row (z) and how far down that row lies (w).
const c8 PLACES_UNIFORM[] = "uniform vec4 LunadelDither;\n";

//! The textured solid as the fixed pipeline draws it: the texture
//! modulated by the lit vertex colour, read with the projective lookup the
//! fixed pipeline makes. The vertices go through the fixed pipeline.
//! The texture is read before the test, so that every pixel's neighbours
//! still pick the mipmap level.
const c8 SOLID_MAIN[] = "uniform sampler2D Texture0;\n"
			"void main()\n"
			"{\n"
			"	vec4 texel = texture2DProj(Texture0, gl_TexCoord[0]);\n"
			"	float place = lunadelDitherPlace();\n"
			"	if (place < LunadelDither.x || place >= LunadelDither.y)\n"
			"		discard;\n"
			"	gl_FragColor = texel * gl_Color;\n"
			"}\n";

//! The alpha-channel picture as the fixed pipeline draws it: its colour
//! times the vertex colour, its own alpha (the base material's alpha test
//! and blending follow). The next row is read at every pixel too.
const c8 ALPHA_MAIN[] = "uniform sampler2D Texture0;\n"
			"void main()\n"
			"{\n"
			"	vec4 at = gl_TexCoord[0];\n"
			"	vec4 texel = texture2DProj(Texture0, at);\n"
			"	float place = lunadelDitherPlace();\n"
			"	if (LunadelDither.w != 0.0)\n"
			"	{\n"
			"		vec4 below = texture2DProj(Texture0, at + vec4(0.0, LunadelDither.w * at.w, 0.0, 0.0));\n"
			"		if (place < LunadelDither.z)\n"
			"			texel = below;\n"
			"	}\n"
			"	if (place < LunadelDither.x || place >= LunadelDither.y)\n"
			"		discard;\n"
			"	gl_FragColor = vec4(texel.rgb * gl_Color.rgb, texel.a);\n"
			"}\n";

//! After a twin's own pixel program, renamed: its pixels through the test.
const c8 TWIN_MAIN[] = "void main()\n"
		       "{\n"
		       "	lunadelDitheredMain();\n"
		       "	float place = lunadelDitherPlace();\n"
		       "	if (place < LunadelDither.x || place >= LunadelDither.y)\n"
		       "		discard;\n"
		       "}\n";

//! The places asked for last, on the thread that draws.
thread_local f32 Places[4] = {0.0f, 1024.0f, 0.0f, 0.0f};

bool ProgramsOn = true;

//! Tells every program the places asked for last; the driver asks before
//! each draw.
class CDitherConstants : public video::IShaderConstantSetCallBack
{
public:
	void OnSetConstants(video::IMaterialRendererServices* services, s32) override
	{
		services->setPixelShaderConstant("LunadelDither", Places, 4);
	}
};

//! A twin is found by its renderer's name, which lives in the driver: no
//! list of ours outlives a driver or mistakes a new one at the same
//! address for it. Written into the caller's buffer, so that looking one up
//! for each draw in the band allocates nothing.
struct STwinName
{
	char Text[48];
	explicit STwinName(s32 type) { std::snprintf(Text, sizeof(Text), "lunadel dither of %d", type); }
	bool names(const c8* had) const { return had && std::strcmp(had, Text) == 0; }
};

s32 findTwin(video::IVideoDriver* driver, s32 type)
{
	// The last one found is looked at first: a frame asks for a few.
	thread_local const video::IVideoDriver* lastDriver = nullptr;
	thread_local s32 lastType = -1, lastTwin = -1;
	const STwinName name(type);
	const u32 count = driver->getMaterialRendererCount();
	if (lastDriver == driver && lastType == type && lastTwin >= 0 && (u32)lastTwin < count
		&& name.names(driver->getMaterialRendererName((u32)lastTwin)))
		return lastTwin;
	for (u32 i = count; i-- > 0;)
	{
		if (name.names(driver->getMaterialRendererName(i)))
		{
			lastDriver = driver;
			lastType = type;
			lastTwin = (s32)i;
			return lastTwin;
		}
	}
	return -1;
}

bool canUsePrograms(video::IVideoDriver* driver)
{
	return ProgramsOn && driver && driver->getDriverType() == video::EDT_OPENGL
		&& driver->getGPUProgrammingServices() && driver->queryFeature(video::EVDF_ARB_GLSL);
}

s32 addTwin(video::IVideoDriver* driver, s32 type, const c8* vertexProgram, const std::string& pixelProgram,
	video::E_MATERIAL_TYPE base)
{
	CDitherConstants* constants = new CDitherConstants;
	const s32 twin = driver->getGPUProgrammingServices()->addHighLevelShaderMaterial(vertexProgram, "main",
		video::EVST_VS_1_1, pixelProgram.c_str(), "main", video::EPST_PS_2_0, constants, base, 0);
	constants->drop();
	if (twin >= 0)
		driver->setMaterialRendererName(twin, STwinName(type).Text);
	return twin;
}

//! The engine's own materials the programs redraw, made when first asked
//! for. One that does not compile is not tried again for that driver (a
//! new driver at the same address just keeps to the stipple).
s32 builtInTwin(video::IVideoDriver* driver, video::E_MATERIAL_TYPE type)
{
	static std::vector<std::pair<const video::IVideoDriver*, s32>> failed;
	s32 twin = findTwin(driver, type);
	if (twin >= 0)
		return twin;
	for (const auto& f : failed)
		if (f.first == driver && f.second == type)
			return -1;
	std::string program = PLACES_UNIFORM;
	program += PLACE_FUNCTION;
	program += type == video::EMT_SOLID ? SOLID_MAIN : ALPHA_MAIN;
	twin = addTwin(driver, type, nullptr, program, type);
	if (twin < 0)
		failed.push_back(std::make_pair(driver, (s32)type));
	return twin;
}

bool onlyFirstTexture(const video::SMaterial& material)
{
	if (!material.TextureLayer[0].Texture)
		return false;
	for (u32 i = 1; i < video::MATERIAL_MAX_TEXTURES; ++i)
		if (material.TextureLayer[i].Texture)
			return false;
	return true;
}

} // namespace

bool getScreenDitherMaterial(video::IVideoDriver* driver, const video::SMaterial& material, f32 from, f32 to,
	video::SMaterial& dithered, f32 split, f32 rowStep)
{
	if (!canUsePrograms(driver))
		return false;
	const s32 type = material.MaterialType;
	s32 twin = -1;
	bool blended = false;
	if (type == video::EMT_SOLID && !material.FogEnable && material.Shininess == 0.0f && onlyFirstTexture(material))
		twin = builtInTwin(driver, video::EMT_SOLID);
	else if (type == video::EMT_TRANSPARENT_ALPHA_CHANNEL && !material.FogEnable && onlyFirstTexture(material))
	{
		twin = builtInTwin(driver, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
		blended = true;
	}
	else if (type > video::EMT_ONETEXTURE_BLEND)
		// A shader material of a program's own (the engine's own are
		// those above, with twins of the programs'; any other of them has
		// none).
		twin = findTwin(driver, type);
	if (twin < 0)
		return false;
	dithered = material;
	dithered.MaterialType = (video::E_MATERIAL_TYPE)twin;
	// The program's renderer sets the base material's states again after
	// the basic ones; a blend operation of its own keeps blending on
	// whatever material came before.
	if (blended)
		dithered.BlendOperation = video::EBO_ADD;
	const f32 low = (f32)level(from);
	Places[0] = low;
	Places[1] = (f32)level(to);
	Places[2] = split > from ? (f32)level(split) : low;
	Places[3] = split > from ? rowStep : 0.0f;
	return true;
}

void prepareScreenDither(video::IVideoDriver* driver)
{
	if (!canUsePrograms(driver))
		return;
	builtInTwin(driver, video::EMT_SOLID);
	builtInTwin(driver, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
}

bool addScreenDitherTwin(video::IVideoDriver* driver, s32 type, const c8* vertexProgram, const c8* pixelProgram,
	video::E_MATERIAL_TYPE base)
{
	if (!canUsePrograms(driver) || type < 0 || !pixelProgram)
		return false;
	if (findTwin(driver, type) >= 0)
		return true;
	// The program's own main is renamed, after its #version line if it has
	// one (nothing but comments may come before that).
	const std::string own = pixelProgram;
	std::string program;
	size_t at = 0;
	const size_t version = own.find("#version");
	const size_t line = version == std::string::npos ? 0 : own.rfind('\n', version);
	if (version != std::string::npos && own.find_first_not_of(" \t", line == std::string::npos ? 0 : line + 1) == version)
	{
		const size_t end = own.find('\n', version);
		at = end == std::string::npos ? own.size() : end + 1;
		program = own.substr(0, at);
		if (end == std::string::npos)
			program += '\n';
	}
	program += "#define main lunadelDitheredMain\n";
	program += own.substr(at);
	program += "\n#undef main\n";
	program += PLACES_UNIFORM;
	program += PLACE_FUNCTION;
	program += TWIN_MAIN;
	return addTwin(driver, type, vertexProgram, program, base) >= 0;
}

void setScreenDitherPrograms(bool use)
{
	ProgramsOn = use;
}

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
