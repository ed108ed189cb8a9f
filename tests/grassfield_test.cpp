// The grass field of the application: its resources, the 10 x 10 patches and
// the release of the maps, on synthetic maps with the null driver.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CGrassPatchSceneNode.h"
#include "CWindGenerator.h"
#include "GrassField.h"
#include "NullDeviceTest.h"

using namespace irr;

namespace
{

// Builds the grass field from small generated images and checks what comes out. SetUp makes a
// temporary folder the working directory, because the resource paths are relative to it. A test
// then writes its files, calls createGrassResources, adds a terrain and calls plantGrassField, in
// that order. Results arrive in images and in wind, tex1 and grass, which are not part of the
// fixture and so carry over from one test to the next.
class GrassFieldTest : public testsupport::NullDeviceTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(NullDeviceTest::SetUp());

		ASSERT_TRUE(getcwd(oldDir, sizeof(oldDir)));
		// mkdtemp overwrites the six X in place, so the name is copied to dir only after the call.
		std::string pattern = std::string(LUNADEL_BINARY_DIR) + "/grassfield-XXXXXX";
		ASSERT_TRUE(mkdtemp(&pattern[0]));
		dir = pattern;
		ASSERT_EQ(0, chdir(dir.c_str()));
		ASSERT_EQ(0, mkdir("textures", 0755));
	}

	void TearDown() override
	{
		// The maps go before the device. A test may have released them already; the null pointers
		// left by that make this second call harmless.
		releaseGrassImages(images);
		NullDeviceTest::TearDown();
		// Step out of the folder before deleting it: getcwd in the next SetUp fails in a directory
		// that no longer exists.
		EXPECT_EQ(0, chdir(oldDir));
		EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
	}

	// One flat colour for the whole picture, so a test may probe an arbitrary pixel, such as (5,
	// 5).
	void writeImage(const char* path, u32 size, video::SColor colour)
	{
		video::IImage* image = driver->createImage(video::ECF_A8R8G8B8,
			core::dimension2d<u32>(size, size));
		image->fill(colour);
		ASSERT_TRUE(driver->writeImageToFile(image, path)) << path;
		image->drop();
	}

	//! The four grass files at their paths, and a flat terrain from the heightmap.
	void writeGrassFiles()
	{
		writeImage("textures/03heightmap3.bmp", 129, video::SColor(255, 0, 0, 0));
		writeImage("textures/terrain-grasscol.bmp", 129, video::SColor(255, 40, 160, 60));
		// Alpha 255 asks for full density, blue 60 sets the blade height.
		writeImage("textures/terrain-grassmap2.png", 129, video::SColor(255, 0, 0, 60));
		writeImage("textures/grass.png", 64, video::SColor(128, 40, 200, 40));
	}

	scene::ITerrainSceneNode* addTerrain()
	{
		scene::ITerrainSceneNode* terrain = smgr->addTerrainSceneNode("textures/03heightmap3.bmp");
		if (terrain)
			terrain->setScale(core::vector3df(100, 4.4f, 100));
		return terrain;
	}

	GrassImages images;
	char oldDir[4096];
	std::string dir;
};

} // namespace

TEST_F(GrassFieldTest, ResourcesAreTheWindTheThreeMapsAndTheTexture)
{
	writeGrassFiles();
	createGrassResources(driver, images);
	ASSERT_TRUE(wind);
	EXPECT_EQ(wind->getStrength(), 30.f);
	EXPECT_EQ(wind->getRegularity(), 3.f);
	ASSERT_TRUE(images.height && images.colour && images.grassMap);
	EXPECT_EQ(images.height->getDimension(), core::dimension2d<u32>(129, 129));
	EXPECT_EQ(images.grassMap->getPixel(5, 5).getAlpha(), 255u);
	EXPECT_EQ(images.grassMap->getPixel(5, 5).getBlue(), 60u);
	EXPECT_EQ(images.colour->getPixel(5, 5), video::SColor(255, 40, 160, 60));
	EXPECT_TRUE(tex1);

	// The program keeps one generator however often the scene is built.
	scene::IWindGenerator* first = wind;
	GrassImages again;
	createGrassResources(driver, again);
	EXPECT_EQ(wind, first);
	releaseGrassImages(again);

	// Release drops the program's one reference and forgets the image.
	video::IImage* colour = images.colour;
	// This extra reference keeps the image alive after the release, so that its count can still be
	// read.
	colour->grab();
	const s32 refs = colour->getReferenceCount();
	releaseGrassImages(images);
	EXPECT_EQ(colour->getReferenceCount(), refs - 1);
	EXPECT_FALSE(images.height || images.colour || images.grassMap);
	colour->drop();
}

TEST_F(GrassFieldTest, MissingFilesGiveNullMapsAndAFieldWithoutBlades)
{
	writeImage("textures/03heightmap3.bmp", 129, video::SColor(255, 0, 0, 0));
	createGrassResources(driver, images);
	EXPECT_TRUE(images.height);
	EXPECT_FALSE(images.colour);
	EXPECT_FALSE(images.grassMap);
	EXPECT_FALSE(tex1);

	scene::ITerrainSceneNode* terrain = addTerrain();
	ASSERT_TRUE(terrain);
	plantGrassField(smgr, terrain, images);
	for (scene::CGrassPatchSceneNode* patch : grass)
	{
		ASSERT_TRUE(patch);
		EXPECT_EQ(patch->getParticles().size(), 0u);
	}
	releaseGrassImages(images);
	EXPECT_FALSE(images.height);

	// Without a terrain there is nothing to plant on.
	for (scene::CGrassPatchSceneNode*& patch : grass)
		patch = nullptr;
	// The entries were cleared above because they still pointed to the patches planted before;
	// only so does a null entry show that this call planted nothing.
	plantGrassField(smgr, nullptr, images);
	for (scene::CGrassPatchSceneNode* patch : grass)
		EXPECT_FALSE(patch);
}

TEST_F(GrassFieldTest, PatchXZStandsAtIndexXTimesTenPlusZ)
{
	writeGrassFiles();
	createGrassResources(driver, images);
	scene::ITerrainSceneNode* terrain = addTerrain();
	ASSERT_TRUE(terrain);
	// The terrain may have children of its own, so only the increase is compared.
	const u32 childrenBefore = terrain->getChildren().size();
	plantGrassField(smgr, terrain, images);

	EXPECT_EQ(terrain->getChildren().size(), childrenBefore + 100);
	// Index 9 is 0 * 10 + 9, thus z = 9 * 1024 = 9216. Together with index 10 this would expose
	// swapped axes.
	EXPECT_EQ(grass[9]->getPosition(), core::vector3df(0, 0, 9216)) << "(0, 9)";
	EXPECT_EQ(grass[10]->getPosition(), core::vector3df(1024, 0, 0)) << "(1, 0)";
	for (s32 x = 0; x < 10; ++x)
		for (s32 z = 0; z < 10; ++z)
		{
			const scene::CGrassPatchSceneNode* patch = grass[x * 10 + z];
			SCOPED_TRACE(x * 10 + z);
			ASSERT_TRUE(patch);
			EXPECT_EQ(patch->getPosition(), core::vector3df(1024.f * x, 0, 1024.f * z));
			EXPECT_EQ(patch->getParent(), terrain);
			EXPECT_EQ(patch->getReferenceCount(), 1) << "the terrain holds the only reference";
			// getMaterial is not a const method, hence the cast; the material is only read.
			const video::SMaterial& m = const_cast<scene::CGrassPatchSceneNode*>(patch)->getMaterial(0);
			EXPECT_TRUE(m.Lighting);
			EXPECT_EQ(m.MaterialType, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
			EXPECT_EQ(m.getTexture(0), tex1);
			// Full density; pixel row and column 0 lie in the first patches.
			if (x > 0 && z > 0)
				EXPECT_EQ(patch->getParticles().size(), 3000u);
			else
				EXPECT_LT(patch->getParticles().size(), 3000u);
		}
}
