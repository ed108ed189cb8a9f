// The smooth switches' dither drawn by GLSL programs instead of the polygon
// stipple: the same pixels of the same 32 x 32 pattern, for the solid and
// alpha-channel materials and for twins of the leaves' shader, and in the
// walk-through's scene the same frames of every design in both bands.
// Programs that cannot be twinned leave the stipple, never a broken draw.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "Controls.h"
#include "OpenGLScene.h"
#include "ScreenDither.h"
#include "TreeDressing.h"
#include "WalkThroughGL.h"

using namespace irr;
using scene::CTreeSceneNode;
using testsupport::CLEAR_DIFFERENCE;
using testsupport::DESIGN_NAMES;
using testsupport::EYE_HEIGHT;
using testsupport::Frame;

namespace
{

const int SIZE = 96;

const c8 VERTEX_PROGRAM[] = "void main()\n"
			    "{\n"
			    "	gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
			    "	gl_TexCoord[0] = gl_MultiTexCoord0;\n"
			    "	gl_FrontColor = gl_Color;\n"
			    "}\n";

//! A window of its own, a quad over all of it, and a texture of two rows:
//! red above, blue below.
class ScreenDitherGL : public testsupport::OpenGLSceneTest
{
protected:
	ScreenDitherGL()
		: OpenGLSceneTest(SIZE, SIZE) {}

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(OpenGLSceneTest::SetUp());
		video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(4, 4));
		for (u32 y = 0; y < 4; ++y)
			for (u32 x = 0; x < 4; ++x)
				image->setPixel(x, y, y < 2 ? video::SColor(255, 255, 0, 0) : video::SColor(255, 0, 0, 255));
		driver->setTextureCreationFlag(video::ETCF_CREATE_MIP_MAPS, false);
		rows = driver->addTexture("dither rows", image);
		image->drop();
		ASSERT_NE(rows, nullptr);
		const u16 indices[6] = {0, 1, 2, 0, 2, 3};
		for (u16 index : indices)
			quad.Indices.push_back(index);
		const f32 corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
		for (u32 k = 0; k < 4; ++k)
			quad.Vertices.push_back(video::S3DVertex(corners[k][0], corners[k][1], 0.5f, 0, 0, -1,
				video::SColor(255, 255, 255, 255), (corners[k][0] + 1) / 2, corners[k][1] < 0 ? 0.5f : 0.0f));
	}

	video::SMaterial material(video::E_MATERIAL_TYPE type) const
	{
		video::SMaterial m;
		m.MaterialType = type;
		m.Lighting = false;
		m.BackfaceCulling = false;
		m.ZBuffer = video::ECFN_ALWAYS;
		m.setTexture(0, rows);
		m.TextureLayer[0].BilinearFilter = false;
		return m;
	}

	void begin()
	{
		device->run();
		driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
		driver->setTransform(video::ETS_PROJECTION, core::IdentityMatrix);
		driver->setTransform(video::ETS_VIEW, core::IdentityMatrix);
		driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
	}

	Frame end()
	{
		Frame frame = testsupport::readBackBuffer(SIZE, SIZE);
		driver->endScene();
		return frame;
	}

	//! The quad's texture moved down by `rows` rows of two.
	void shift(f32 by)
	{
		for (u32 k = 0; k < 4; ++k)
			quad.Vertices[k].TCoords.Y += by;
		quad.setDirty();
	}

	//! The places from `from` to `to` (the next row's below `split`) as the
	//! stipple draws them: twice, the second time through its own places.
	Frame byStipple(const video::SMaterial& m, f32 from, f32 to, f32 split)
	{
		begin();
		driver->setMaterial(m);
		EXPECT_TRUE(scene::beginScreenDitherRange(driver, split > from ? split : from, to));
		driver->drawMeshBuffer(&quad);
		if (split > from)
		{
			scene::beginScreenDitherRange(driver, from, split);
			shift(0.5f);
			driver->drawMeshBuffer(&quad);
			shift(-0.5f);
		}
		scene::endScreenDither(driver);
		return end();
	}

	//! The same by a program, in one draw; false where there is none.
	bool byProgram(const video::SMaterial& m, f32 from, f32 to, f32 split, Frame& frame)
	{
		begin();
		video::SMaterial dithered;
		if (!scene::getScreenDitherMaterial(driver, m, from, to, dithered, split, 0.5f))
		{
			end();
			return false;
		}
		driver->setMaterial(dithered);
		driver->drawMeshBuffer(&quad);
		frame = end();
		return true;
	}

	//! Each of the pattern's 1024 places is one pixel of each 32 x 32 tile.
	static long litPlaces(f32 from, f32 to)
	{
		return long(SIZE / 32) * (SIZE / 32) * (core::round32(to * 1024.0f) - core::round32(from * 1024.0f));
	}

	static long lit(const Frame& frame)
	{
		long count = 0;
		for (size_t i = 0; i < frame.rgb.size(); i += 3)
			count += frame.rgb[i] || frame.rgb[i + 1] || frame.rgb[i + 2];
		return count;
	}

	video::ITexture* rows = nullptr;
	scene::SMeshBuffer quad;
};

struct SRange
{
	f32 from, to, split;
};

// Places from the first on, from the middle, to the last, a single place,
// and the next row below a split (in the picture's two-row draws).
const SRange RANGES[] = {{0.0f, 0.5f, 0.0f}, {0.25f, 0.75f, 0.25f}, {0.3f, 1.0f, 0.3f},
	{0.0f, 1.0f / 1024.0f, 0.0f}, {1023.0f / 1024.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.4f}, {0.2f, 1.0f, 0.6f},
	{0.0f, 0.0f, 0.0f}};

} // namespace

TEST_F(ScreenDitherGL, ProgramsDrawThePixelsOfTheStipplesPlaces)
{
	for (video::E_MATERIAL_TYPE type : {video::EMT_SOLID, video::EMT_TRANSPARENT_ALPHA_CHANNEL})
		for (const SRange& r : RANGES)
		{
			// The solid has no rows to pick: its places are the whole range.
			const f32 split = type == video::EMT_SOLID ? r.from : r.split;
			SCOPED_TRACE(testing::Message() << "material " << type << ", places " << r.from << " to " << r.to
							<< ", next row below " << split);
			const Frame stipple = byStipple(material(type), r.from, r.to, split);
			Frame program;
			ASSERT_TRUE(byProgram(material(type), r.from, r.to, split, program));
			EXPECT_TRUE(program.rgb == stipple.rgb);
			EXPECT_EQ(lit(program), litPlaces(r.from, r.to));
		}
}

TEST_F(ScreenDitherGL, OnlyMaterialsTheProgramsDrawGetThem)
{
	video::SMaterial dithered;
	struct SCase
	{
		const char* what;
		video::SMaterial material;
		bool program;
	};
	std::vector<SCase> cases;
	cases.push_back({"solid", material(video::EMT_SOLID), true});
	cases.push_back({"alpha channel", material(video::EMT_TRANSPARENT_ALPHA_CHANNEL), true});
	video::SMaterial fogged = material(video::EMT_SOLID);
	fogged.FogEnable = true;
	cases.push_back({"fogged solid", fogged, false});
	video::SMaterial untextured = material(video::EMT_TRANSPARENT_ALPHA_CHANNEL);
	untextured.setTexture(0, nullptr);
	cases.push_back({"untextured", untextured, false});
	video::SMaterial layered = material(video::EMT_SOLID);
	layered.setTexture(1, rows);
	cases.push_back({"two layers", layered, false});
	video::SMaterial shiny = material(video::EMT_SOLID);
	shiny.Shininess = 20.0f;
	cases.push_back({"shiny", shiny, false});
	cases.push_back({"alpha test", material(video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF), false});
	video::SMaterial unknown = material(video::EMT_SOLID);
	unknown.MaterialType = (video::E_MATERIAL_TYPE)100000;
	cases.push_back({"no such material", unknown, false});
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.what);
		dithered.MaterialType = video::EMT_SOLID;
		EXPECT_EQ(scene::getScreenDitherMaterial(driver, c.material, 0.0f, 0.5f, dithered), c.program);
		EXPECT_EQ(dithered.MaterialType != video::EMT_SOLID, c.program) << "untouched without a program";
	}
	// Without OpenGL or programs: none, so that the stipple (or nothing) draws.
	EXPECT_FALSE(scene::getScreenDitherMaterial(nullptr, material(video::EMT_SOLID), 0.0f, 0.5f, dithered));
	scene::setScreenDitherPrograms(false);
	EXPECT_FALSE(scene::getScreenDitherMaterial(driver, material(video::EMT_SOLID), 0.0f, 0.5f, dithered));
	scene::setScreenDitherPrograms(true);
	IrrlichtDevice* null = createDevice(video::EDT_NULL);
	ASSERT_NE(null, nullptr);
	EXPECT_FALSE(scene::getScreenDitherMaterial(null->getVideoDriver(), material(video::EMT_SOLID), 0.0f, 0.5f, dithered));
	null->drop();
}

// A leaf shader's twin keeps the shader's own look and its own discards,
// wherever its #version stands; one whose twin cannot compile keeps the
// stipple, and the shader itself draws as before.
TEST_F(ScreenDitherGL, LeafShadersGetTwinsOrTheStipple)
{
	const std::string body = "uniform sampler2D leafTexture;\n"
				 "void main()\n"
				 "{\n"
				 "	vec4 texel = texture2D(leafTexture, gl_TexCoord[0].st);\n"
				 "	if (gl_FragCoord.x < 32.0)\n"
				 "		discard;\n"
				 "	gl_FragColor = vec4(texel.rgb, 1.0);\n"
				 "}\n";
	struct SCase
	{
		const char* what;
		std::string pixel;
		bool twin;
	};
	const SCase cases[] = {
		{"no #version", body, true},
		{"#version first", "#version 120\n" + body, true},
		{"#version after a comment", "// leaves\n  #version 120\n" + body, true},
		{"a name the twin uses", "float lunadelDitherPlace() { return 0.0; }\n" + body, false},
		{"a main of its own by #define", body + "#define main other\n", false},
	};
	for (const SCase& c : cases)
	{
		SCOPED_TRACE(c.what);
		const s32 type = scene::addLeafShaderMaterialFromText(driver, VERTEX_PROGRAM, c.pixel.c_str());
		ASSERT_NE(type, (s32)video::EMT_TRANSPARENT_ALPHA_CHANNEL) << "the shader itself compiles";
		video::SMaterial leaves = material((video::E_MATERIAL_TYPE)type);
		Frame program;
		ASSERT_EQ(byProgram(leaves, 0.0f, 0.5f, 0.0f, program), c.twin);
		const Frame stipple = byStipple(leaves, 0.0f, 0.5f, 0.0f);
		// Half the places, but for the first tile's width the shader discards.
		EXPECT_EQ(lit(stipple), litPlaces(0.0f, 0.5f) * 2 / 3);
		if (c.twin)
		{
			EXPECT_TRUE(program.rgb == stipple.rgb);
		}
	}
	EXPECT_FALSE(scene::addScreenDitherTwin(driver, 5, VERTEX_PROGRAM, nullptr, video::EMT_TRANSPARENT_ALPHA_CHANNEL));
	EXPECT_FALSE(scene::addScreenDitherTwin(driver, -1, VERTEX_PROGRAM, body.c_str(), video::EMT_TRANSPARENT_ALPHA_CHANNEL));
	EXPECT_FALSE(scene::addScreenDitherTwin(nullptr, 30, VERTEX_PROGRAM, body.c_str(), video::EMT_TRANSPARENT_ALPHA_CHANNEL));
}

namespace
{

class ScreenDitherScene : public testsupport::TreesInViewGLTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(TreesInViewGLTest::SetUp());
		app.controls->setSmoothSwitches(true);
	}

	void TearDown() override
	{
		scene::setScreenDitherPrograms(true);
		TreesInViewGLTest::TearDown();
	}
};

} // namespace

// Each design a third into the far band, in the middle of it, and in the
// middle of the band before the mid switch: the programs draw the frame the
// stipple drew.
TEST_F(ScreenDitherScene, ProgramsDrawTheFramesOfTheStipple)
{
	for (int d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		CTreeSceneNode* tree = trees[(d + 3) % 4];
		showAlone(tree, trees);
		const core::vector3df centre = tree->getTransformedBoundingBox().getCenter();
		const f32 farSwitch = 1300.0f + tree->getSize(), midSwitch = 500.0f + tree->getSize();
		const f32 band = CTreeSceneNode::SMOOTH_BAND_WIDTH;
		const f32 midBand = midSwitch * (1.0f - band / 2);
		const f32 distances[] = {farSwitch * (1.0f - band * 2 / 3), farSwitch * (1.0f - band / 2), midBand};
		for (f32 distance : distances)
		{
			SCOPED_TRACE(testing::Message() << DESIGN_NAMES[d] << " at " << distance);
			lookFrom(eyeOnGround(centre, core::vector3df(0.6f, 0.0f, -0.8f), distance, EYE_HEIGHT), centre);
			const Frame program = capture(2);
			const bool far = distance != midBand;
			EXPECT_GT(far ? tree->getLastFade() : tree->getLastMidFade(), 0.3f);
			EXPECT_LT(far ? tree->getLastFade() : tree->getLastMidFade(), 0.7f);
			// The cheap path is the one taken for every part.
			video::SMaterial dithered;
			EXPECT_TRUE(scene::getScreenDitherMaterial(app.driver, tree->getMaterial(0), 0.0f, 0.5f, dithered));
			EXPECT_TRUE(scene::getScreenDitherMaterial(app.driver, tree->getLeafNode()->getMaterial(0), 0.0f, 0.5f, dithered));
			scene::setScreenDitherPrograms(false);
			const Frame stipple = capture(2);
			scene::setScreenDitherPrograms(true);
			tree->setVisible(false);
			const Frame none = capture(2);
			tree->setVisible(true);
			long treePixels = 0, differing = 0, anyDifference = 0;
			for (bool covered : testsupport::differences(stipple, none, CLEAR_DIFFERENCE))
				treePixels += covered;
			for (bool differs : testsupport::differences(program, stipple, 3))
				differing += differs;
			for (bool differs : testsupport::differences(program, stipple, 0))
				anyDifference += differs;
			ASSERT_GT(treePixels, 1000);
			// The picture's next row read in one draw instead of two may
			// land a few texels apart at its edges.
			EXPECT_LE(differing, treePixels / 200) << "of " << treePixels << " pixels of the tree";
			std::printf("%-6s at %4.0f: of %ld pixels of the tree %ld differ, %ld by more than 3\n", DESIGN_NAMES[d],
				distance, treePixels, anyDifference, differing);
		}
	}
}
