// Leaves, tree nodes and impostors drawn by the real OpenGL driver (run under
// Xvfb). The frame is read back from the back buffer before it is shown.

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CBillboardGroupSceneNode.h"
#include "CTreeSceneNode.h"
#include "Forest.h"
#include "FrameCapture.h"
#include "OpenGLScene.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;
using scene::CTreeSceneNode;

namespace
{

const int WIDTH = 256;
const int HEIGHT = 256;
const video::SColor BACKGROUND(255, 100, 100, 100);

using testsupport::Frame;

bool isBackground(const Frame& frame, int x, int y, int tolerance = 6)
{
	const u8* p = frame.at(x, y);
	return std::abs(p[0] - (int)BACKGROUND.getRed()) <= tolerance
		&& std::abs(p[1] - (int)BACKGROUND.getGreen()) <= tolerance
		&& std::abs(p[2] - (int)BACKGROUND.getBlue()) <= tolerance;
}

::testing::AssertionResult colourNear(const video::SColor& actual, int r, int g, int b, int tolerance)
{
	if (std::abs((int)actual.getRed() - r) <= tolerance && std::abs((int)actual.getGreen() - g) <= tolerance
		&& std::abs((int)actual.getBlue() - b) <= tolerance)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "colour (" << actual.getRed() << ", " << actual.getGreen()
					     << ", " << actual.getBlue() << "), expected (" << r << ", " << g << ", " << b << ") +- " << tolerance;
}

class TreesGLTest : public testsupport::OpenGLSceneTest
{
protected:
	TreesGLTest()
		: OpenGLSceneTest(WIDTH, HEIGHT)
	{
	}

	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(OpenGLSceneTest::SetUp());
		camera = smgr->addCameraSceneNode(nullptr, core::vector3df(0, 0, -100), core::vector3df(0, 0, 0));
	}

	//! A texture made of four coloured quadrants, with a transparent border
	//! `border` texels wide that carries the colour of the quadrant next to
	//! it, as our leaf textures do.
	video::ITexture* makeQuadrantTexture(const char* name, int border = 0)
	{
		const u32 size = 64;
		video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(size, size));
		const video::SColor quadrants[4] = {
			video::SColor(255, 255, 0, 0), video::SColor(255, 0, 255, 0),	// top: red, green
			video::SColor(255, 0, 0, 255), video::SColor(255, 255, 255, 0), // bottom: blue, yellow
		};
		for (u32 y = 0; y < size; ++y)
			for (u32 x = 0; x < size; ++x)
			{
				const bool inside = (int)x >= border && (int)y >= border && (int)x < (int)size - border
					&& (int)y < (int)size - border;
				video::SColor colour = quadrants[(y >= size / 2) * 2 + (x >= size / 2)];
				if (!inside)
					colour.setAlpha(0);
				image->setPixel(x, y, colour);
			}
		video::ITexture* texture = driver->addTexture(name, image);
		image->drop();
		return texture;
	}

	video::ITexture* makeSolidTexture(const char* name, video::SColor colour)
	{
		video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(8, 8));
		image->fill(colour);
		video::ITexture* texture = driver->addTexture(name, image);
		image->drop();
		return texture;
	}

	s32 leafShader()
	{
		return driver->getGPUProgrammingServices()->addHighLevelShaderMaterialFromFiles(
			"shaders/leaves.vert", "main", video::EVST_VS_2_0,
			"shaders/leaves.frag", "main", video::EPST_PS_2_0,
			nullptr, video::EMT_TRANSPARENT_ALPHA_CHANNEL, 0);
	}

	CBillboardGroupSceneNode* addLeafGroup()
	{
		CBillboardGroupSceneNode* group = new CBillboardGroupSceneNode(smgr->getRootSceneNode(), smgr, -1);
		group->drop();
		return group;
	}

	scene::ICameraSceneNode* camera = nullptr;
};

} // namespace

TEST_F(TreesGLTest, BillboardShowsTextureUprightAndRollTurnsItCounterClockwise)
{
	video::ITexture* texture = makeQuadrantTexture("quadrants");
	CBillboardGroupSceneNode* group = addLeafGroup();
	// Two 60 x 60 leaves side by side; the right one rolled by 90 degrees.
	group->addBillboard(core::vector3df(-40, 0, 0), core::dimension2df(60, 60), 0, video::SColor(255, 255, 255, 255));
	group->addBillboard(core::vector3df(40, 0, 0), core::dimension2df(60, 60), 90, video::SColor(255, 255, 255, 255));
	group->setMaterialTexture(0, texture);
	group->setMaterialFlag(video::EMF_BILINEAR_FILTER, false);

	const Frame frame = drawOn(BACKGROUND);
	// Screen x of the leaf centres: 100 units wide view at distance 100 with
	// the default field of view; sample well inside each quadrant instead.
	auto sample = [&](f32 worldX, f32 worldY) {
		core::position2di p = smgr->getSceneCollisionManager()->getScreenCoordinatesFrom3DPosition(
			core::vector3df(worldX, worldY, 0), camera);
		return frame.colour(p.X, p.Y);
	};
	// Unrolled: as the texture is drawn.
	EXPECT_TRUE(colourNear(sample(-55, 15), 255, 0, 0, 10)) << "top left";
	EXPECT_TRUE(colourNear(sample(-25, 15), 0, 255, 0, 10)) << "top right";
	EXPECT_TRUE(colourNear(sample(-55, -15), 0, 0, 255, 10)) << "bottom left";
	EXPECT_TRUE(colourNear(sample(-25, -15), 255, 255, 0, 10)) << "bottom right";
	// Rolled a quarter turn counter-clockwise: the top-left quadrant is now
	// at the bottom left, the top-right one at the top left.
	EXPECT_TRUE(colourNear(sample(25, -15), 255, 0, 0, 10)) << "rolled: bottom left";
	EXPECT_TRUE(colourNear(sample(25, 15), 0, 255, 0, 10)) << "rolled: top left";
	EXPECT_TRUE(colourNear(sample(55, -15), 0, 0, 255, 10)) << "rolled: bottom right";
	EXPECT_TRUE(colourNear(sample(55, 15), 255, 255, 0, 10)) << "rolled: top right";
}

TEST_F(TreesGLTest, LeafShaderShadesByVertexColourAndCutsOutTheRim)
{
	const s32 shader = leafShader();
	ASSERT_GE(shader, 0) << "the leaf shader did not compile";

	video::ITexture* texture = makeQuadrantTexture("bordered", 16);
	CBillboardGroupSceneNode* group = addLeafGroup();
	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(120, 120), 0, video::SColor(255, 128, 255, 255));
	group->setMaterialTexture(0, texture);
	group->getMaterial(0).TextureLayer[0].BilinearFilter = true;
	group->setMaterialType((video::E_MATERIAL_TYPE)shader);

	const Frame frame = drawOn(BACKGROUND);
	testsupport::writeFrame(driver, frame, LUNADEL_BINARY_DIR "/leaf-shader.png");

	// Inside: texture times the vertex colour lifted by 0.4 (red at 128
	// gives 0.4 + 0.6 * 128 / 255, about 0.70), so that unlit leaves keep
	// their texture's colour at 0.4 instead of going black.
	EXPECT_TRUE(colourNear(frame.colour(WIDTH / 2 - 20, HEIGHT / 2 - 20), 179, 0, 0, 6));
	EXPECT_TRUE(colourNear(frame.colour(WIDTH / 2 + 20, HEIGHT / 2 + 20), 179, 255, 0, 6));
	// The transparent border is cut out: the background shows.
	EXPECT_TRUE(isBackground(frame, WIDTH / 2, 20));
	EXPECT_TRUE(isBackground(frame, 5, HEIGHT / 2));

	// Along the rim every pixel is either background or the leaf's colour:
	// the half transparent texels are cut, not blended with what is behind.
	int rimPixels = 0;
	for (int y = HEIGHT / 2 + 5; y < HEIGHT / 2 + 60; ++y)
		for (int x = WIDTH / 2 + 5; x < WIDTH; ++x)
		{
			if (isBackground(frame, x, y))
				continue;
			++rimPixels;
			EXPECT_TRUE(colourNear(frame.colour(x, y), 179, 255, 0, 12)) << "at " << x << ", " << y;
		}
	EXPECT_GT(rimPixels, 100);
}

TEST_F(TreesGLTest, LeafShaderUnlitSideKeepsTheTextureColourAndDrawsNoFog)
{
	const s32 shader = leafShader();
	ASSERT_GE(shader, 0);

	// The leaf stands 100 units away, in the middle of thick blue fog that
	// trees do not take, and its vertex colour is black (fully shaded).
	driver->setFog(video::SColor(0, 0, 0, 255), video::EFT_FOG_LINEAR, 50, 150, 0, true, false);
	video::ITexture* texture = makeQuadrantTexture("fogged");
	CBillboardGroupSceneNode* group = addLeafGroup();
	group->addBillboard(core::vector3df(0, 0, 0), core::dimension2df(60, 60), 0, video::SColor(255, 0, 0, 0));
	group->setMaterialTexture(0, texture);
	group->setMaterialType((video::E_MATERIAL_TYPE)shader);

	const Frame frame = drawOn(BACKGROUND);
	// Red (255, 0, 0) at 0.4, no blue from the fog.
	EXPECT_TRUE(colourNear(frame.colour(WIDTH / 2 - 10, HEIGHT / 2 - 10), 102, 0, 0, 8));
}

TEST_F(TreesGLTest, ImpostorIsSeenMirroredAndDrawnOverSolidsBehindIt)
{
	// A textured solid wall right behind the tree. The engine sorts solid
	// nodes by texture, and this tree has no bark texture, so the wall is
	// drawn after the tree: the impostor must still win where it is nearer.
	scene::ISceneNode* wall = smgr->addCubeSceneNode(10, nullptr, -1, core::vector3df(0, 2000, 3100),
		core::vector3df(0, 0, 0), core::vector3df(400, 400, 1));
	wall->setMaterialFlag(video::EMF_LIGHTING, false);
	wall->setMaterialTexture(0, makeSolidTexture("wall", video::SColor(255, 40, 40, 40)));

	scene::STreeMesh* mesh = new scene::STreeMesh();
	scene::CMeshBuffer<video::S3DVertex>* buffer = new scene::CMeshBuffer<video::S3DVertex>();
	buffer->BoundingBox = core::aabbox3df(-500, 0, -500, 500, 1000, 500);
	mesh->setMeshBuffer(buffer);
	buffer->drop();

	CTreeSceneNode* tree = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1,
		core::vector3df(0, 1500, 3000));
	tree->drop();
	tree->setup(mesh, mesh, makeQuadrantTexture("impostor"));
	mesh->drop();

	camera->setPosition(core::vector3df(0, 2000, 0));
	camera->setTarget(core::vector3df(0, 2000, 3000));
	camera->setFarValue(10000);
	const Frame frame = drawOn(BACKGROUND);
	testsupport::writeFrame(driver, frame, LUNADEL_BINARY_DIR "/impostor-mirrored.png");
	ASSERT_EQ(tree->getLastBand(), CTreeSceneNode::ETB_IMPOSTOR);

	// Texture u = 0 (red and blue, the image's left) lies on the viewer's right.
	auto sample = [&](f32 x, f32 y) {
		core::position2di p = smgr->getSceneCollisionManager()->getScreenCoordinatesFrom3DPosition(
			core::vector3df(x, y, 3000), camera);
		return frame.colour(p.X, p.Y);
	};
	EXPECT_TRUE(colourNear(sample(300, 2300), 255, 0, 0, 10)) << "top right shows the image's top left";
	EXPECT_TRUE(colourNear(sample(-300, 2300), 0, 255, 0, 10)) << "top left shows the image's top right";
	EXPECT_TRUE(colourNear(sample(300, 1700), 0, 0, 255, 10)) << "bottom right shows the image's bottom left";
	EXPECT_TRUE(colourNear(sample(-300, 1700), 255, 255, 0, 10)) << "bottom left shows the image's bottom right";
	// Beside the quad the wall shows.
	EXPECT_TRUE(colourNear(sample(1000, 2000), 40, 40, 40, 6));
}
