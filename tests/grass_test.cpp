#include <CGrassFieldSceneNode.h>
#include <CGrassPatchSceneNode.h>
#include <CWindGenerator.h>
#include <SeededRandom.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "NullDeviceTest.h"

using namespace irr;
using namespace irr::scene;

namespace
{

const f32 TERRAIN_SCALE = 100.f; // world units per heightmap pixel, as in the program

//! Wind that grows linearly with the position: bilinear interpolation on the
//! lattice reproduces it exactly, so any slip in the lattice shows.
class CLinearWind : public IWindGenerator
{
public:
	explicit CLinearWind(f32 k)
		: K(k) {}
	void setStrength(f32) override {}
	void setRegularity(f32) override {}
	f32 getStrength() const override { return K; }
	f32 getRegularity() const override { return 1; }
	core::vector2df getWind(const core::vector3df& pos, u32) const override
	{
		return core::vector2df(K * pos.X, K * pos.Z);
	}

private:
	f32 K;
};

//! A null device with a flat terrain of size x size pixels scaled like the
//! program's, and maps of the same size.
class GrassPatchTest : public testsupport::NullDeviceTest
{
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(NullDeviceTest::SetUp());
		device->getTimer()->stop();
	}

	void TearDown() override
	{
		for (video::IImage* image : images)
			image->drop();
		NullDeviceTest::TearDown();
	}

	video::IImage* makeImage(u32 size, video::SColor colour)
	{
		video::IImage* image = driver->createImage(video::ECF_A8R8G8B8,
			core::dimension2d<u32>(size, size));
		image->fill(colour);
		images.push_back(image);
		return image;
	}

	//! Flat terrain at height 0 with a heightmap of size x size pixels.
	ITerrainSceneNode* makeTerrain(u32 size)
	{
		heightMap = makeImage(size, video::SColor(255, 0, 0, 0));
		const std::string file = std::string(LUNADEL_BINARY_DIR) + "/grass-test-"
			+ std::to_string(getpid()) + ".bmp";
		EXPECT_TRUE(driver->writeImageToFile(heightMap, file.c_str()));
		ITerrainSceneNode* t = smgr->addTerrainSceneNode(file.c_str(), nullptr, -1,
			core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1),
			video::SColor(255, 255, 255, 255), 5, ETPS_17, 0);
		std::remove(file.c_str());
		EXPECT_TRUE(t);
		t->setScale(core::vector3df(TERRAIN_SCALE, 4.4f, TERRAIN_SCALE));
		return t;
	}

	//! The default fixture: a 33 x 33 terrain, colour map, grass map.
	void makeScene(video::SColor grassPixel = video::SColor(255, 0, 0, 200))
	{
		terrain = makeTerrain(33);
		colourMap = makeImage(33, video::SColor(255, 40, 160, 60));
		grassMap = makeImage(33, grassPixel);
	}

	CGrassPatchSceneNode* makePatch(s32 x, s32 z, IWindGenerator* wind = nullptr)
	{
		CGrassPatchSceneNode* patch = new CGrassPatchSceneNode(terrain, smgr, -1,
			core::vector3d<s32>(x, 0, z), heightMap, colourMap, grassMap, wind);
		patch->drop(); // the terrain keeps it
		return patch;
	}

	//! A camera at pos looking along dir, seeing far.
	ICameraSceneNode* makeCamera(const core::vector3df& pos, const core::vector3df& dir)
	{
		if (!camera)
			camera = smgr->addCameraSceneNode();
		camera->setFarValue(25000);
		camera->setPosition(pos);
		camera->setTarget(pos + dir);
		camera->setUpVector(std::fabs(dir.Y) > 0.9f * dir.getLength()
				? core::vector3df(0, 0, 1)
				: core::vector3df(0, 1, 0));
		camera->updateAbsolutePosition();
		return camera;
	}

	void frameAt(u32 timeMs)
	{
		device->getTimer()->setTime(timeMs);
		driver->beginScene(true, true, video::SColor(0, 0, 0, 0));
		smgr->drawAll();
		driver->endScene();
	}

	ITerrainSceneNode* terrain = nullptr;
	ICameraSceneNode* camera = nullptr;
	video::IImage* heightMap = nullptr;
	video::IImage* colourMap = nullptr;
	video::IImage* grassMap = nullptr;
	std::vector<video::IImage*> images;
};

//! Indices of the blades in the patch's current vertex buffer, in buffer order.
//! Bottom corners never move, so corner 0 identifies its blade.
std::vector<u32> drawnBlades(const CGrassPatchSceneNode* patch)
{
	std::vector<u32> drawn;
	const core::array<SGrassParticle>& blades = patch->getParticles();
	u32 j = 0;
	for (u32 k = 0; k < patch->getDrawCount(); ++k, ++j)
	{
		const core::vector3df& corner = patch->getVertices()[4 * k].Pos;
		while (j < blades.size() && !(blades[j].points[0] == corner))
			++j;
		if (j == blades.size())
		{
			ADD_FAILURE() << "vertex block " << k << " matches no blade";
			break;
		}
		drawn.push_back(j);
	}
	return drawn;
}

std::vector<SGrassParticle> bladesOf(const CGrassPatchSceneNode* patch)
{
	const core::array<SGrassParticle>& blades = patch->getParticles();
	return std::vector<SGrassParticle>(blades.const_pointer(), blades.const_pointer() + blades.size());
}

core::vector3df patchCentre(s32 x, s32 z)
{
	return core::vector3df(1024.f * x, 0, 1024.f * z);
}

const core::vector3df UP(0, 1, 0);
const core::vector3df DOWN(0, -1, 0);

} // namespace

// ---------------------------------------------------------------------------
// Creation

TEST_F(GrassPatchTest, ScattersBladesInTheFixedDrawOrder)
{
	// Half density, so that candidates are rejected both outside the map and
	// by the density draw; the row is drawn by slot, not by candidate.
	makeScene(video::SColor(128, 0, 0, 200));
	const CGrassPatchSceneNode* patch = makePatch(0, 0);

	struct Expected
	{
		f32 x, z;
		u32 column, row, width, yawTenths;
	};
	std::vector<Expected> expected;
	std::srand(0);
	for (u32 i = 0, count = 3000; i < count;)
	{
		Expected e;
		e.x = static_cast<f32>(std::rand() % 10240) / 10.f - 512.f;
		e.z = static_cast<f32>(std::rand() % 10240) / 10.f - 512.f;
		e.column = std::rand() % 4;
		e.row = i < 30 ? std::rand() % 2 : 0;
		const bool inside = e.x >= 100 && e.z >= 100; // pixel column and row 0 never grow grass
		if (!inside || std::rand() % 255 > 128)
		{
			--count;
			continue;
		}
		e.width = std::rand() % 50 + 20;
		e.yawTenths = std::rand() % 3600;
		expected.push_back(e);
		++i;
	}

	const core::array<SGrassParticle>& blades = patch->getParticles();
	ASSERT_EQ(blades.size(), expected.size());
	ASSERT_GT(blades.size(), 100u);
	bool sawRowOne = false;
	for (u32 i = 0; i < blades.size(); ++i)
	{
		const SGrassParticle& b = blades[i];
		const Expected& e = expected[i];
		SCOPED_TRACE(i);
		EXPECT_FLOAT_EQ(b.pos.X, e.x);
		EXPECT_FLOAT_EQ(b.pos.Z, e.z);
		EXPECT_FLOAT_EQ(b.pos.Y, 50.f);
		EXPECT_EQ(b.sprite.Width, static_cast<s32>(e.column));
		EXPECT_EQ(b.sprite.Height, static_cast<s32>(e.row));
		sawRowOne |= b.sprite.Height == 1;

		const core::vector3df base = b.points[0] - b.points[3];
		EXPECT_NEAR(base.getLength(), e.width, 1e-3);
		const f32 yaw = e.yawTenths / 10.f * core::DEGTORAD;
		EXPECT_NEAR(base.X / e.width, std::cos(yaw), 1e-4);
		EXPECT_NEAR(base.Z / e.width, -std::sin(yaw), 1e-4);
		EXPECT_EQ(b.color, video::SColor(255, 40, 160, 60));
		EXPECT_EQ(b.startColor, b.color);
	}
	EXPECT_TRUE(sawRowOne);
}

// The patches' private generator is the C library's rand: the same numbers
// for every seed, from the patches' own seeds to the extremes.
TEST(SeededRandom, GivesWhatSrandAndRandGive)
{
#ifndef __GLIBC__
	GTEST_SKIP() << "the generator follows glibc's rand";
#endif
	const u32 seeds[] = {0, 1, 2, 9, 307, 909, 12345, 2147483647u, 2147483648u, 4294967295u};
	for (u32 seed : seeds)
	{
		CSeededRandom random(seed);
		std::srand(seed);
		for (int k = 0; k < 20000; ++k)
		{
			const u32 expected = static_cast<u32>(std::rand());
			const u32 actual = random.next();
			if (actual != expected)
			{
				ADD_FAILURE() << "seed " << seed << ", number " << k << ": " << actual
					      << " instead of " << expected;
				break;
			}
		}
	}
}

TEST_F(GrassPatchTest, DensityDecidesHowManyCandidatesStay)
{
	makeScene(video::SColor(0, 0, 0, 200));
	EXPECT_EQ(makePatch(1, 1)->getParticles().size(), 0u) << "alpha 0 grows nothing";

	grassMap->fill(video::SColor(255, 0, 0, 200));
	const CGrassPatchSceneNode* full = makePatch(1, 1);
	EXPECT_EQ(full->getParticles().size(), 3000u) << "alpha 255 keeps every candidate inside the map";

	// Wholly outside the map: nothing; on its first row and column: only
	// blades from pixel 1 on.
	EXPECT_EQ(makePatch(5, 1)->getParticles().size(), 0u);
	EXPECT_EQ(makePatch(-1, 1)->getParticles().size(), 0u);
	const CGrassPatchSceneNode* corner = makePatch(0, 0);
	ASSERT_GT(corner->getParticles().size(), 0u);
	for (const SGrassParticle& b : bladesOf(corner))
	{
		EXPECT_GE(b.pos.X, 100.f);
		EXPECT_GE(b.pos.Z, 100.f);
	}
}

TEST_F(GrassPatchTest, BladeHeightComesFromTheBlueChannel)
{
	struct Case
	{
		u32 blue;
		f32 height;
	};
	const Case cases[] = {{200, 100.f}, {0, 0.f}, {255, 127.5f}};
	makeScene();
	for (const Case& c : cases)
	{
		grassMap->fill(video::SColor(255, 0, 0, c.blue));
		const CGrassPatchSceneNode* patch = makePatch(1, 1);
		ASSERT_EQ(patch->getParticles().size(), 3000u) << "blades of height 0 count too";
		for (const SGrassParticle& b : bladesOf(patch))
		{
			ASSERT_FLOAT_EQ(b.points[1].Y - b.points[0].Y, c.height) << c.blue;
			ASSERT_FLOAT_EQ(b.points[2].Y - b.points[3].Y, c.height) << c.blue;
			ASSERT_FLOAT_EQ(b.pos.Y, c.height / 2) << c.blue;
			ASSERT_FLOAT_EQ(b.flex, c.height / 120) << c.blue;
		}
	}
}

TEST_F(GrassPatchTest, SameCellSameBladesAndAtlasRowsOnlyInTheFirstSlots)
{
	makeScene();
	const core::array<SGrassParticle>& a = makePatch(1, 2)->getParticles();
	std::srand(12345); // whatever ran in between
	const core::array<SGrassParticle>& b = makePatch(1, 2)->getParticles();
	const core::array<SGrassParticle>& other = makePatch(2, 1)->getParticles();

	ASSERT_EQ(a.size(), b.size());
	u32 same = 0;
	for (u32 i = 0; i < a.size(); ++i)
	{
		EXPECT_EQ(a[i].pos, b[i].pos);
		for (int k = 0; k < 4; ++k)
			EXPECT_EQ(a[i].points[k], b[i].points[k]);
		EXPECT_EQ(a[i].sprite, b[i].sprite);
		same += a[i].pos == other[i].pos;

		EXPECT_GE(a[i].sprite.Width, 0);
		EXPECT_LT(a[i].sprite.Width, 4);
		if (i >= 30)
		{
			EXPECT_EQ(a[i].sprite.Height, 0) << i;
		}
	}
	EXPECT_LT(same, 10u) << "neighbouring cells are seeded differently";
}

TEST_F(GrassPatchTest, PlacementBoxAndSetters)
{
	makeScene(video::SColor(255, 0, 0, 255));
	CGrassPatchSceneNode* patch = makePatch(3, 2);
	EXPECT_EQ(patch->getPosition(), core::vector3df(3072, 0, 2048));
	EXPECT_EQ(patch->getParent(), terrain);
	smgr->getRootSceneNode()->OnAnimate(0);
	const core::matrix4& world = patch->getAbsoluteTransformation();
	EXPECT_EQ(world.getTranslation(), core::vector3df(3072, 0, 2048));
	EXPECT_EQ(world.getScale(), core::vector3df(1, 1, 1)) << "the terrain's scale stays its own";

	// Blades stand at 63.75 and more, yet the box keeps the patch origin.
	EXPECT_TRUE(patch->getBoundingBox().isPointInside(core::vector3df(0, 0, 0)));
	EXPECT_EQ(patch->getMaterialCount(), 1u);
	EXPECT_EQ(&patch->getMaterial(0), &patch->getMaterial(7));

	EXPECT_EQ(patch->getDrawDistance(), 1536.f);
	patch->setDrawDistance(10);
	EXPECT_EQ(patch->getDrawDistance(), 10.f);
	EXPECT_EQ(patch->getMaxDensity(), 2000u);
	EXPECT_EQ(patch->getRefreshDelay(), 30u);
	EXPECT_EQ(patch->getWindRes(), 5u);
	for (u32 res : {0u, 1u, 2u})
	{
		patch->setWindRes(res);
		EXPECT_EQ(patch->getWindRes(), 2u) << res;
	}
	EXPECT_EQ(patch->getImageCount(), core::dimension2d<s32>(4, 2));
}

TEST_F(GrassPatchTest, MissingOrSmallMapsGiveFewerBladesAndNeverReadOutside)
{
	makeScene();
	video::IImage* small = makeImage(8, video::SColor(255, 0, 0, 200));
	struct Case
	{
		const char* what;
		ITerrainSceneNode* t;
		video::IImage* h;
		video::IImage* c;
		video::IImage* g;
	};
	const Case none[] = {
		{"no terrain", nullptr, heightMap, colourMap, grassMap},
		{"no heightmap", terrain, nullptr, colourMap, grassMap},
		{"no colour map", terrain, heightMap, nullptr, grassMap},
		{"no grass map", terrain, heightMap, colourMap, nullptr},
	};
	for (const Case& c : none)
	{
		CGrassPatchSceneNode* patch = new CGrassPatchSceneNode(c.t, smgr, -1,
			core::vector3d<s32>(0, 0, 0), c.h, c.c, c.g, nullptr);
		EXPECT_EQ(patch->getParticles().size(), 0u) << c.what;
		patch->drop();
	}

	// Maps of 8 x 8 pixels on a 33 x 33 heightmap: grass only where all are.
	for (int which = 0; which < 2; ++which)
	{
		CGrassPatchSceneNode* patch = new CGrassPatchSceneNode(terrain, smgr, -1,
			core::vector3d<s32>(0, 0, 0), heightMap, which ? small : colourMap,
			which ? grassMap : small, nullptr);
		ASSERT_GT(patch->getParticles().size(), 0u);
		for (const SGrassParticle& b : bladesOf(patch))
		{
			EXPECT_LT(b.pos.X, 800.f);
			EXPECT_LT(b.pos.Z, 800.f);
		}
		patch->drop();
	}
}

TEST_F(GrassPatchTest, AtlasTablesAndCountsBelowOne)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	patch->setImageCount(core::dimension2d<s32>(0, -3));
	EXPECT_EQ(patch->getImageCount(), core::dimension2d<s32>(1, 1));
	// Large atlases are kept as asked, even where the cell count passes 2^32.
	for (const core::dimension2d<s32> big : {core::dimension2d<s32>(512, 1),
		     core::dimension2d<s32>(65536, 65537), core::dimension2d<s32>(0x7fffffff, 3)})
	{
		patch->setImageCount(big);
		EXPECT_EQ(patch->getImageCount(), big);
	}

	// A smaller atlas after creation: blades of cells it no longer has are
	// drawn from cells it has.
	patch->setImageCount(core::dimension2d<s32>(2, 1));
	patch->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);
	ASSERT_EQ(patch->getDrawCount(), 2000u);
	for (u32 k = 0; k < 4 * patch->getDrawCount(); ++k)
	{
		const core::vector2df& t = patch->getVertices()[k].TCoords;
		ASSERT_TRUE(t.X == 0.f || t.X == 0.5f || t.X == 1.f) << t.X;
		ASSERT_TRUE(t.Y == 0.f || t.Y == 1.f) << t.Y;
	}

	// Default 4 x 2 atlas: each blade's quad spans its own cell.
	patch->setImageCount(core::dimension2d<s32>(4, 2));
	frameAt(2000);
	const std::vector<u32> drawn = drawnBlades(patch);
	for (u32 k = 0; k < drawn.size(); ++k)
	{
		const SGrassParticle& b = patch->getParticles()[drawn[k]];
		const video::S3DVertex* v = &patch->getVertices()[4 * k];
		const f32 left = b.sprite.Width * 0.25f, right = left + 0.25f;
		const f32 top = b.sprite.Height * 0.5f, bottom = top + 0.5f;
		EXPECT_EQ(v[0].TCoords, core::vector2df(left, bottom));
		EXPECT_EQ(v[1].TCoords, core::vector2df(left, top));
		EXPECT_EQ(v[2].TCoords, core::vector2df(right, top));
		EXPECT_EQ(v[3].TCoords, core::vector2df(right, bottom));
	}
}

// ---------------------------------------------------------------------------
// Animation and drawing

TEST_F(GrassPatchTest, BuffersHoldBothWindingsAndAShadedBottom)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	patch->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);

	const core::array<u16>& idx = patch->getIndices();
	ASSERT_EQ(idx.size(), 12u * 3000);
	const u16 pattern[12] = {0, 2, 1, 0, 3, 2, 1, 2, 0, 2, 3, 0};
	for (u32 k = 0; k < 3000; k += 997)
		for (u32 j = 0; j < 12; ++j)
			EXPECT_EQ(idx[12 * k + j], 4 * k + pattern[j]) << k;

	const video::S3DVertex* v = patch->getVertices().const_pointer();
	for (u32 k = 0; k < 4 * patch->getDrawCount(); ++k)
	{
		ASSERT_EQ(v[k].Normal, core::vector3df(0, 1, 0));
		const bool top = k % 4 == 1 || k % 4 == 2;
		// 40 * 0.8 = 32, 160 * 0.8 = 128, 60 * 0.8 = 48
		ASSERT_EQ(v[k].Color, top ? video::SColor(255, 40, 160, 60) : video::SColor(255, 32, 128, 48));
	}
}

TEST_F(GrassPatchTest, BudgetFallsWithTheSquareOfTheDistance)
{
	makeScene();
	struct Case
	{
		f32 distance;
		u32 drawn;
	};
	const Case cases[] = {{0, 2000}, {1024, 2000}, {1280, 1280}, {2048, 500}, {4096, 125}};
	for (const Case& c : cases)
	{
		CGrassPatchSceneNode* patch = makePatch(1, 1);
		ASSERT_EQ(patch->getParticles().size(), 3000u);
		patch->setDrawDistance(100000); // only the budget limits
		makeCamera(patchCentre(1, 1) + core::vector3df(c.distance, 0, 0), UP);
		frameAt(1000);
		EXPECT_EQ(patch->getDrawCount(), c.drawn) << c.distance;
		patch->remove();
	}
}

TEST_F(GrassPatchTest, OuterRingThinsCommonBladesByIndex)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	// From 1000 above, every blade lies between 0.79 and 0.995 of a draw
	// distance of 1200: all in the outer ring, none beyond.
	patch->setDrawDistance(1200);
	makeCamera(patchCentre(1, 1) + core::vector3df(0, 1000, 0), DOWN);
	frameAt(1000);

	std::vector<bool> drawn(3000, false);
	for (u32 i : drawnBlades(patch))
		drawn[i] = true;
	const core::array<SGrassParticle>& blades = patch->getParticles();
	const core::vector3df campos = camera->getAbsolutePosition();
	u32 rowOne = 0;
	for (u32 i = 0; i < 3000; ++i)
	{
		const f32 dist = (campos - (blades[i].pos + patch->getPosition())).getLengthSQ();
		ASSERT_GT(dist, 0.5f * 1200 * 1200);
		ASSERT_LE(dist, 1200.f * 1200);
		SCOPED_TRACE(i);
		if (i >= 2000)
			EXPECT_FALSE(drawn[i]) << "beyond the budget";
		else if (blades[i].sprite.Height != 0)
		{
			EXPECT_TRUE(drawn[i]) << "other atlas rows are never thinned";
			++rowOne;
		}
		else if (i < 620)
			EXPECT_FALSE(drawn[i]) << "the first 31 % of the budget is always dropped here";
		else if (i >= 1000)
			EXPECT_TRUE(drawn[i]) << "the second half always survives";
		else
			EXPECT_EQ(drawn[i], dist / (2 * 1200.f * 1200) <= i / 2000.f);
	}
	EXPECT_GT(rowOne, 0u);
}

TEST_F(GrassPatchTest, DrawDistanceIsInclusive)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	makeCamera(patchCentre(1, 1), UP);
	const core::vector3df campos = camera->getAbsolutePosition();

	// A blade in the second half of the budget (never thinned) whose squared
	// distance is exactly a float square.
	for (u32 i = 1000; i < 2000; ++i)
	{
		const f32 dist = (campos - (patch->getParticles()[i].pos + patch->getPosition())).getLengthSQ();
		f32 draw = std::sqrt(dist);
		for (int step = 0; step < 3 && draw * draw != dist; ++step)
			draw = std::nextafter(draw, draw * draw < dist ? 1e9f : 0.f);
		if (draw * draw != dist || dist < 1e4f)
			continue;

		patch->setDrawDistance(draw);
		frameAt(1000 + 100 * i);
		std::vector<u32> drawn = drawnBlades(patch);
		EXPECT_NE(std::find(drawn.begin(), drawn.end(), i), drawn.end()) << "at the draw distance";

		patch->setDrawDistance(std::nextafter(draw, 0.f));
		frameAt(1050 + 100 * i);
		drawn = drawnBlades(patch);
		EXPECT_EQ(std::find(drawn.begin(), drawn.end(), i), drawn.end()) << "just beyond it";
		return;
	}
	FAIL() << "no blade at an exact float distance";
}

TEST_F(GrassPatchTest, RebuildsOnlyAfterTheRefreshDelay)
{
	makeScene();
	struct Case
	{
		u32 first, second;
		bool rebuilt;
	};
	const Case cases[] = {
		{1000, 1010, false},
		{1000, 1030, false}, // exactly the delay is not more than it
		{1000, 1031, true},
		{0xFFFFFFF0u, 20, true}, // the millisecond clock wrapped
		{5000, 1000, true},	 // scene time set back
	};
	for (const Case& c : cases)
	{
		CGrassPatchSceneNode* patch = makePatch(1, 1);
		patch->setDrawDistance(100000);
		makeCamera(patchCentre(1, 1), UP);
		frameAt(c.first);
		ASSERT_EQ(patch->getDrawCount(), 2000u);
		const core::array<video::S3DVertex> before = patch->getVertices();

		// Far enough for a quarter of the budget, were it rebuilt.
		makeCamera(patchCentre(1, 1) + core::vector3df(2048, 0, 0), UP);
		frameAt(c.second);
		if (c.rebuilt)
			EXPECT_EQ(patch->getDrawCount(), 500u) << c.first << " -> " << c.second;
		else
		{
			EXPECT_EQ(patch->getDrawCount(), 2000u) << c.first << " -> " << c.second;
			for (u32 k = 0; k < 4 * 2000; ++k)
				ASSERT_EQ(patch->getVertices()[k].Pos, before[k].Pos) << k;
		}
		patch->remove();
	}
}

TEST_F(GrassPatchTest, RegistersOnlyNearTheCamera)
{
	makeScene();
	struct Case
	{
		f32 distance;
		bool drawn;
	};
	const Case cases[] = {{1800, true}, {1900, false}};
	for (const Case& c : cases)
	{
		CGrassPatchSceneNode* patch = makePatch(1, 1);
		const core::vector3df q = patch->getPosition() + patch->getBoundingBox().getCenter();
		makeCamera(q + core::vector3df(c.distance, 0, 0), core::vector3df(-1, 0, 0));
		frameAt(1000);
		EXPECT_EQ(patch->getDrawCount() > 0, c.drawn) << c.distance;

		const core::vector3df campos = camera->getAbsolutePosition();
		for (u32 i : drawnBlades(patch))
			EXPECT_LE((patch->getParticles()[i].pos + patch->getPosition() - campos).getLength(), 1536.f);
		patch->remove();
	}
}

TEST_F(GrassPatchTest, WindBendsOnlyTheTops)
{
	makeScene();
	IWindGenerator* calm = createWindGenerator(0, 3);
	CLinearWind linear(0.01f);

	CGrassPatchSceneNode* still = makePatch(1, 1, calm);
	CGrassPatchSceneNode* bent = makePatch(1, 1, &linear);
	for (CGrassPatchSceneNode* p : {still, bent})
		p->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);
	ASSERT_EQ(still->getDrawCount(), 2000u);
	ASSERT_EQ(bent->getDrawCount(), 2000u);

	for (u32 k = 0; k < 2000; ++k)
	{
		const SGrassParticle& b = still->getParticles()[k];
		const video::S3DVertex* v = &still->getVertices()[4 * k];
		for (int c = 0; c < 4; ++c)
			ASSERT_EQ(v[c].Pos, b.points[c]) << "strength 0 leaves every corner, blade " << k;

		// The linear wind at the blade's world position, scaled by its flex.
		const core::vector3df world = b.pos + bent->getPosition();
		const core::vector3df expected(0.01f * world.X * b.flex, 0, 0.01f * world.Z * b.flex);
		const video::S3DVertex* w = &bent->getVertices()[4 * k];
		ASSERT_EQ(w[0].Pos, b.points[0]);
		ASSERT_EQ(w[3].Pos, b.points[3]);
		for (int c = 1; c <= 2; ++c)
		{
			const core::vector3df moved = w[c].Pos - b.points[c];
			ASSERT_NEAR(moved.X, expected.X, 1e-3) << k;
			ASSERT_EQ(moved.Y, 0.f);
			ASSERT_NEAR(moved.Z, expected.Z, 1e-3) << k;
		}
	}
	calm->drop();
}

//! A wind with no simple shape, so that every rounding of the interpolation shows.
class CRippledWind : public IWindGenerator
{
public:
	void setStrength(f32) override {}
	void setRegularity(f32) override {}
	f32 getStrength() const override { return 1; }
	f32 getRegularity() const override { return 1; }
	core::vector2df getWind(const core::vector3df& pos, u32) const override
	{
		return core::vector2df(std::sin(pos.X * 0.0137f) * 7.31f + pos.Z * 0.00113f,
			std::cos(pos.Z * 0.0091f) * 5.17f - pos.X * 0.00071f);
	}
};

TEST_F(GrassPatchTest, SwayIsTheInterpolatedWindTimesFlexBitForBit)
{
	makeScene();
	CRippledWind wind;
	CGrassPatchSceneNode* patch = makePatch(1, 1, &wind);
	patch->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);
	ASSERT_EQ(patch->getDrawCount(), 2000u);

	// The lattice as the patch samples it, then the interpolation written
	// out: the weighted samples summed in order, and only then times flex.
	const u32 res = patch->getWindRes();
	const f32 size = 1024.f;
	std::vector<core::vector2df> grid((res + 1) * (res + 1));
	for (u32 a = 0; a <= res; ++a)
		for (u32 b = 0; b <= res; ++b)
			grid[a * (res + 1) + b] = wind.getWind(core::vector3df(
								       size * 1 + a * size / res - size / 2, 0, size * 1 + b * size / res - size / 2),
				0);
	const std::vector<u32> drawn = drawnBlades(patch);
	ASSERT_EQ(drawn.size(), 2000u);
	u32 rounded = 0;
	for (u32 k = 0; k < drawn.size(); ++k)
	{
		const SGrassParticle& b = patch->getParticles()[drawn[k]];
		const f32 cs = size / res;
		const f32 u = b.pos.X / cs + static_cast<f32>(res) / 2;
		const f32 v = b.pos.Z / cs + static_cast<f32>(res) / 2;
		const u32 xg = static_cast<u32>(u), zg = static_cast<u32>(v);
		const f32 fx = u - xg, fz = v - zg;
		auto G = [&](u32 a, u32 c) { return grid[a * (res + 1) + c]; };
		core::vector2df w = G(xg, zg) * ((1 - fx) * (1 - fz)) + G(xg + 1, zg) * (fx * (1 - fz))
			+ G(xg, zg + 1) * ((1 - fx) * fz) + G(xg + 1, zg + 1) * (fx * fz);
		// The same sum with flex folded into the weights rounds differently
		// for some blades; count them, so the test is known to tell the two apart.
		const core::vector2df folded = G(xg, zg) * ((1 - fx) * (1 - fz) * b.flex)
			+ G(xg + 1, zg) * (fx * (1 - fz) * b.flex) + G(xg, zg + 1) * ((1 - fx) * fz * b.flex)
			+ G(xg + 1, zg + 1) * (fx * fz * b.flex);
		w = w * b.flex;
		// The engine's vector comparison has a tolerance: compare components.
		rounded += folded.X != w.X || folded.Y != w.Y;
		for (int c = 1; c <= 2; ++c)
		{
			const core::vector3df expected = b.points[c] + core::vector3df(w.X, 0, w.Y);
			const core::vector3df& got = patch->getVertices()[4 * k + c].Pos;
			ASSERT_TRUE(got.X == expected.X && got.Y == expected.Y && got.Z == expected.Z)
				<< "blade " << drawn[k];
		}
	}
	EXPECT_GT(rounded, 0u);
}

TEST_F(GrassPatchTest, BladesOffTheLatticeTakeItsEdge)
{
	makeScene();
	// A rotated terrain turns the blades about the patch centre, some of them
	// beyond the lattice.
	terrain->setRotation(core::vector3df(0, 45, 0));
	CLinearWind linear(0.01f);
	CGrassPatchSceneNode* patch = makePatch(1, 1, &linear);
	patch->setDrawDistance(100000);
	patch->setMaxDensity(3000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);

	u32 outside = 0;
	const std::vector<u32> drawn = drawnBlades(patch);
	ASSERT_FALSE(drawn.empty());
	for (u32 k = 0; k < drawn.size(); ++k)
	{
		const SGrassParticle& b = patch->getParticles()[drawn[k]];
		outside += std::fabs(b.pos.X) > 512 || std::fabs(b.pos.Z) > 512;
		const f32 x = core::clamp(b.pos.X, -512.f, 512.f) + 1024;
		const f32 z = core::clamp(b.pos.Z, -512.f, 512.f) + 1024;
		const core::vector3df moved = patch->getVertices()[4 * k + 1].Pos - b.points[1];
		ASSERT_NEAR(moved.X, 0.01f * x * b.flex, 1e-3) << drawn[k];
		ASSERT_NEAR(moved.Z, 0.01f * z * b.flex, 1e-3) << drawn[k];
	}
	EXPECT_GT(outside, 0u);
}

TEST_F(GrassPatchTest, WithoutACameraNothingRegistersOrRefreshes)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	patch->setDebugDataVisible(EDS_BBOX);
	frameAt(1000);
	patch->OnAnimate(2000);
	patch->OnRegisterSceneNode();
	patch->render();
	EXPECT_EQ(patch->getDrawCount(), 0u);

	// Once a camera is there, the next frame refreshes.
	patch->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(2010);
	EXPECT_EQ(patch->getDrawCount(), 2000u);
}

namespace
{
//! Tops of block k of a patch's last rebuild, and its bottoms, across the ground.
core::vector2df tipOf(const CGrassPatchSceneNode* patch, u32 k)
{
	const video::S3DVertex* v = &patch->getVertices()[4 * k];
	return core::vector2df(v[1].Pos.X + v[2].Pos.X, v[1].Pos.Z + v[2].Pos.Z) * 0.5f;
}

core::vector2df rootOf(const CGrassPatchSceneNode* patch, u32 k)
{
	const video::S3DVertex* v = &patch->getVertices()[4 * k];
	return core::vector2df(v[0].Pos.X + v[3].Pos.X, v[0].Pos.Z + v[3].Pos.Z) * 0.5f;
}

bool sameBlocks(const CGrassPatchSceneNode* a, const CGrassPatchSceneNode* b, u32 k)
{
	for (u32 c = 0; c < 4; ++c)
	{
		const core::vector3df& p = a->getVertices()[4 * k + c].Pos;
		const core::vector3df& q = b->getVertices()[4 * k + c].Pos;
		if (!(p.X == q.X && p.Y == q.Y && p.Z == q.Z))
			return false;
	}
	return true;
}
} // namespace

TEST_F(GrassPatchTest, BladesGiveWayToWalkersAndSpringBack)
{
	makeScene();
	CRippledWind wind;
	// Twins of the same cell grow the same blades; one of them has a walker.
	CGrassPatchSceneNode* plain = makePatch(1, 1, &wind);
	CGrassPatchSceneNode* walked = makePatch(1, 1, &wind);
	core::array<SGrassWalker> walkers;
	const f32 radius = 80;
	walkers.push_back(SGrassWalker(patchCentre(1, 1) + core::vector3df(100, 55, -50), radius));
	walked->setWalkers(&walkers);
	for (CGrassPatchSceneNode* p : {plain, walked})
		p->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);
	frameAt(1016);
	ASSERT_EQ(walked->getDrawCount(), plain->getDrawCount());

	const std::vector<u32> drawn = drawnBlades(plain);
	const core::vector2df feet(100, -50); // the walker in the patch frame
	u32 near = 0;
	std::vector<std::pair<f32, f32>> leanByDistance;
	for (u32 k = 0; k < drawn.size(); ++k)
	{
		const SGrassParticle& b = plain->getParticles()[drawn[k]];
		const f32 d = (core::vector2df(b.pos.X, b.pos.Z) - feet).getLength();
		if (d >= radius)
		{
			ASSERT_TRUE(sameBlocks(plain, walked, k)) << "blade " << drawn[k] << " at " << d;
			continue;
		}
		++near;
		// The tip leans away from the walker, and lower, the root stays. Right
		// at the rim the lean is slight and the wind may still win.
		if (d < 0.9f * radius)
		{
			EXPECT_GT((tipOf(walked, k) - feet).getLength(), (rootOf(walked, k) - feet).getLength()) << d;
		}
		EXPECT_GT((tipOf(walked, k) - feet).getLength(), (tipOf(plain, k) - feet).getLength()) << d;
		EXPECT_LT(walked->getVertices()[4 * k + 1].Pos.Y, plain->getVertices()[4 * k + 1].Pos.Y);
		EXPECT_TRUE(rootOf(walked, k) == rootOf(plain, k));
		leanByDistance.push_back({d, walked->getBend(drawn[k]).getLength() / b.flex});
	}
	ASSERT_GT(near, 20u);
	// Closer blades lean more (for their height).
	std::sort(leanByDistance.begin(), leanByDistance.end());
	for (size_t i = 1; i < leanByDistance.size(); ++i)
		EXPECT_GE(leanByDistance[i - 1].second, leanByDistance[i].second);

	// The walker leaves: the blades ease back over about a second, and after
	// 1.5 s stand exactly as those that never met it.
	walkers[0].Position += core::vector3df(5000, 0, 0);
	u32 t = 1016;
	for (; t < 1016 + 300; t += 16)
		frameAt(t);
	u32 stillBent = 0;
	for (u32 k = 0; k < drawn.size(); ++k)
		stillBent += !sameBlocks(plain, walked, k);
	EXPECT_GT(stillBent, 0u) << "after 0.3 s";
	for (; t <= 1016 + 1500; t += 16)
		frameAt(t);
	for (u32 k = 0; k < drawn.size(); ++k)
		ASSERT_TRUE(sameBlocks(plain, walked, k)) << "blade " << drawn[k] << " after 1.5 s";
	for (u32 i = 0; i < walked->getParticles().size(); ++i)
		ASSERT_EQ(walked->getBend(i).getLengthSQ(), 0.f);
}

TEST_F(GrassPatchTest, BentBladesFollowTheWalkerBetweenRefreshes)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	core::array<SGrassWalker> walkers;
	walkers.push_back(SGrassWalker(patchCentre(1, 1) + core::vector3df(-200, 55, 0), 60));
	patch->setWalkers(&walkers);
	patch->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000); // a refresh
	const std::vector<u32> drawn = drawnBlades(patch);

	// 16 ms later the refresh delay of 30 ms has not passed: no rebuild, yet
	// the blades at the walker's new place lean already.
	walkers[0].Position.X += 150;
	frameAt(1016);
	u32 reached = 0;
	for (u32 k = 0; k < drawn.size(); ++k)
	{
		const SGrassParticle& b = patch->getParticles()[drawn[k]];
		if ((core::vector2df(b.pos.X, b.pos.Z) - core::vector2df(-50, 0)).getLength() >= 50)
			continue;
		++reached;
		const core::vector2df bend = patch->getBend(drawn[k]);
		ASSERT_GT(bend.getLength(), 0.f);
		const core::vector3df& top = patch->getVertices()[4 * k + 1].Pos;
		EXPECT_EQ(top.X, b.points[1].X + bend.X) << "without wind the top is moved by the bend alone";
		EXPECT_EQ(top.Z, b.points[1].Z + bend.Y);
	}
	EXPECT_GT(reached, 10u);
}

TEST_F(GrassPatchTest, AnEmptyWalkerListChangesNothing)
{
	makeScene();
	CRippledWind wind;
	CGrassPatchSceneNode* plain = makePatch(1, 1, &wind);
	CGrassPatchSceneNode* walked = makePatch(1, 1, &wind);
	core::array<SGrassWalker> nobody;
	walked->setWalkers(&nobody);
	for (CGrassPatchSceneNode* p : {plain, walked})
		p->setDrawDistance(100000);
	makeCamera(patchCentre(1, 1), UP);
	for (u32 t = 1000; t < 1200; t += 16)
	{
		frameAt(t);
		ASSERT_EQ(walked->getDrawCount(), plain->getDrawCount());
		for (u32 k = 0; k < plain->getDrawCount(); ++k)
			ASSERT_TRUE(sameBlocks(plain, walked, k)) << t;
	}
}

// ---------------------------------------------------------------------------
// Any terrain: moved, scaled either way, of other patch sizes

namespace
{

//! How a terrain is given its place: through addTerrainSceneNode's
//! arguments, through setPosition and setScale afterwards, or both.
struct TerrainPlacement
{
	const char* name;
	core::vector3df madeAt, madeScale; //!< addTerrainSceneNode's position and scale
	core::vector3df scale;		   //!< setScale afterwards, unless zero
	core::vector3df moveTo;		   //!< setPosition afterwards, unless zero
	E_TERRAIN_PATCH_SIZE patchSize;
	u32 heightmapSide;
};

const core::vector3df NONE(0, 0, 0);
const core::vector3df ONE(1, 1, 1);
const core::vector3df PROGRAM_SCALE(100, 4.4f, 100);

const TerrainPlacement PLACEMENTS[] = {
	{"the program's", NONE, ONE, PROGRAM_SCALE, NONE, ETPS_17, 129},
	{"moved with setPosition", NONE, ONE, PROGRAM_SCALE, {3000, 50, -2000}, ETPS_17, 129},
	{"made at a position", {-1500.5f, -20, 700.25f}, ONE, PROGRAM_SCALE, NONE, ETPS_17, 129},
	{"scaled by its arguments", NONE, PROGRAM_SCALE, NONE, NONE, ETPS_17, 129},
	{"made at a position and scale", {800, 30, 1200}, {60, 7, 45}, NONE, NONE, ETPS_33, 129},
	{"scaled small and moved", NONE, ONE, {20, 1.5f, 35}, {-700, 5, 250}, ETPS_9, 129},
	{"patch size 65", {100, 0, 100}, ONE, {150, 3, 150}, NONE, ETPS_65, 129},
	{"heightmap of 65 with patch size 33", NONE, {80, 5, 80}, NONE, {5000, -100, 5000}, ETPS_33, 65},
};

} // namespace

class GrassOnAnyTerrainTest : public GrassPatchTest
{
protected:
	//! A hilly heightmap of side x side pixels, so that a blade off its
	//! ground shows.
	ITerrainSceneNode* makeHillyTerrain(const TerrainPlacement& p)
	{
		video::IImage* hills = makeImage(p.heightmapSide, video::SColor(255, 0, 0, 0));
		for (u32 i = 0; i < p.heightmapSide; ++i)
			for (u32 j = 0; j < p.heightmapSide; ++j)
			{
				const u32 v = static_cast<u32>(127 + 60 * std::sin(i * 0.21) + 60 * std::cos(j * 0.17));
				hills->setPixel(i, j, video::SColor(255, v, v, v));
			}
		const std::string file = std::string(LUNADEL_BINARY_DIR) + "/grass-hills-"
			+ std::to_string(getpid()) + ".bmp";
		EXPECT_TRUE(driver->writeImageToFile(hills, file.c_str()));
		ITerrainSceneNode* t = smgr->addTerrainSceneNode(file.c_str(), nullptr, -1, p.madeAt,
			core::vector3df(0, 0, 0), p.madeScale, video::SColor(255, 255, 255, 255), 5,
			p.patchSize, 0);
		std::remove(file.c_str());
		if (!t)
			return nullptr;
		if (p.scale != NONE)
			t->setScale(p.scale);
		if (p.moveTo != NONE)
			t->setPosition(p.moveTo);
		heightMap = hills;
		colourMap = makeImage(p.heightmapSide, video::SColor(255, 40, 160, 60));
		grassMap = makeImage(p.heightmapSide, video::SColor(255, 0, 0, 200));
		return t;
	}

	//! The patches of every cell that reaches onto the terrain.
	std::vector<CGrassPatchSceneNode*> plantEverywhere(ITerrainSceneNode* t)
	{
		terrain = t;
		const core::vector3df& scale = t->getScale();
		const f32 span = (heightMap->getDimension().Width - 1) * core::max_(scale.X, scale.Z);
		const s32 cells = static_cast<s32>(span / 1024.f) + 1;
		std::vector<CGrassPatchSceneNode*> patches;
		for (s32 x = 0; x <= cells; ++x)
			for (s32 z = 0; z <= cells; ++z)
				patches.push_back(makePatch(x, z));
		return patches;
	}
};

// Every blade's root stands on the terrain's getHeight at its place in the
// world, however the terrain was placed; the maps are read in the terrain's
// frame, so the same maps grow the same blades wherever the terrain stands.
TEST_F(GrassOnAnyTerrainTest, EveryBladeStandsOnTheGroundWhereverTheTerrainIs)
{
	for (const TerrainPlacement& p : PLACEMENTS)
	{
		SCOPED_TRACE(p.name);
		ITerrainSceneNode* t = makeHillyTerrain(p);
		ASSERT_TRUE(t);
		const std::vector<CGrassPatchSceneNode*> patches = plantEverywhere(t);
		// A frame too: the scene's own update of the transformations must
		// keep the blades where they were made.
		makeCamera(t->getPosition() + core::vector3df(1000, 2000, 1000), DOWN);
		frameAt(1000);

		u32 blades = 0, off = 0;
		f32 worst = 0;
		for (CGrassPatchSceneNode* patch : patches)
		{
			const E_GRASS_PLANTING planting = patch->getPlanting();
			ASSERT_TRUE(planting == EGP_PLANTED || planting == EGP_OFF_TERRAIN) << planting;
			ASSERT_TRUE(planting == EGP_PLANTED || patch->getParticles().empty());
			const core::matrix4& world = patch->getAbsoluteTransformation();
			for (const SGrassParticle& b : bladesOf(patch))
			{
				core::vector3df root = (b.points[0] + b.points[3]) * 0.5f;
				world.transformVect(root);
				const f32 ground = t->getHeight(root.X, root.Z);
				const f32 gap = std::fabs(root.Y - ground);
				worst = core::max_(worst, gap);
				off += !(gap < 1.f);
				++blades;
			}
		}
		EXPECT_GT(blades, 10000u);
		EXPECT_EQ(off, 0u) << "of " << blades << " blades; worst gap " << worst;
		t->remove();
	}
}

TEST_F(GrassOnAnyTerrainTest, MovedTerrainGrowsTheSameBladesAndTakesThemAlong)
{
	const TerrainPlacement& home = PLACEMENTS[0];
	terrain = makeHillyTerrain(home);
	ASSERT_TRUE(terrain);
	const CGrassPatchSceneNode* still = makePatch(3, 4);

	const TerrainPlacement& away = PLACEMENTS[1];
	ITerrainSceneNode* moved = makeHillyTerrain(away);
	ASSERT_TRUE(moved);
	terrain = moved;
	CLinearWind linear(0.01f);
	CGrassPatchSceneNode* patch = makePatch(3, 4, &linear);
	ASSERT_EQ(patch->getParticles().size(), still->getParticles().size());
	ASSERT_GT(patch->getParticles().size(), 2000u);
	for (u32 i = 0; i < patch->getParticles().size(); ++i)
	{
		const SGrassParticle& a = still->getParticles()[i];
		const SGrassParticle& b = patch->getParticles()[i];
		ASSERT_EQ(a.pos.X, b.pos.X) << i;
		ASSERT_EQ(a.pos.Z, b.pos.Z) << i;
		ASSERT_EQ(a.sprite, b.sprite) << i;
		ASSERT_EQ(a.color, b.color) << i;
	}
	EXPECT_EQ(patch->getAbsolutePosition(), away.moveTo + patchCentre(3, 4));

	// The wind is the world's at the blade's place.
	patch->setDrawDistance(100000);
	makeCamera(patch->getAbsolutePosition() + core::vector3df(0, 3000, 0), DOWN);
	frameAt(1000);
	ASSERT_GT(patch->getDrawCount(), 100u);
	const std::vector<u32> drawn = drawnBlades(patch);
	for (u32 k = 0; k < drawn.size(); ++k)
	{
		const SGrassParticle& b = patch->getParticles()[drawn[k]];
		const core::vector3df world = b.pos + patch->getAbsolutePosition();
		const core::vector3df moved = patch->getVertices()[4 * k + 1].Pos - b.points[1];
		ASSERT_NEAR(moved.X, 0.01f * world.X * b.flex, 2e-3) << drawn[k];
		ASSERT_NEAR(moved.Z, 0.01f * world.Z * b.flex, 2e-3) << drawn[k];
	}

	// Moved again after planting: the patch follows at the next frame, and
	// its blades still stand on the ground.
	const core::vector3df shift(-1234.5f, 40, 321);
	moved->setPosition(moved->getPosition() + shift);
	frameAt(2000);
	EXPECT_EQ(patch->getAbsolutePosition(), away.moveTo + shift + patchCentre(3, 4));
	for (const SGrassParticle& b : bladesOf(patch))
	{
		core::vector3df root = (b.points[0] + b.points[3]) * 0.5f;
		patch->getAbsoluteTransformation().transformVect(root);
		ASSERT_NEAR(root.Y, moved->getHeight(root.X, root.Z), 1.f);
	}
}

// What a patch made of its cell, and the one line that says why it is empty.
TEST_F(GrassOnAnyTerrainTest, APatchThatPlantsNothingSaysWhyOnce)
{
	makeScene();
	ITerrainSceneNode* turned = makeTerrain(33);
	turned->setRotation(core::vector3df(0, 30, 0));
	struct Case
	{
		const char* what;
		ITerrainSceneNode* t;
		video::IImage* colour;
		s32 x;
		E_GRASS_PLANTING planting;
		const char* said; //!< in the one line, or null for none
	};
	const Case cases[] = {
		{"on the terrain", terrain, colourMap, 1, EGP_PLANTED, nullptr},
		{"no terrain", nullptr, colourMap, 1, EGP_NO_TERRAIN, "no terrain"},
		{"no colour map", terrain, nullptr, 1, EGP_NO_MAPS, "map is missing"},
		{"off the terrain", terrain, colourMap, 7, EGP_OFF_TERRAIN, "cell (7, 1) lies off the terrain"},
		{"rotated", turned, colourMap, 1, EGP_ROTATED_TERRAIN, "rotated (0, 30, 0)"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		::testing::internal::CaptureStderr();
		std::vector<CGrassPatchSceneNode*> made;
		for (int k = 0; k < 3; ++k) // the same terrain and reason: said once
			made.push_back(new CGrassPatchSceneNode(c.t, smgr, -1, core::vector3d<s32>(c.x, 0, 1),
				heightMap, c.colour, grassMap, nullptr));
		const std::string err = ::testing::internal::GetCapturedStderr();
		for (CGrassPatchSceneNode* patch : made)
		{
			EXPECT_EQ(patch->getPlanting(), c.planting);
			EXPECT_EQ(patch->getParticles().empty(),
				c.planting != EGP_PLANTED && c.planting != EGP_ROTATED_TERRAIN);
			patch->drop();
		}
		if (!c.said)
		{
			EXPECT_EQ(err, "");
			continue;
		}
		EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
		EXPECT_NE(err.find(c.said), std::string::npos) << err;
	}
}

// ---------------------------------------------------------------------------
// Misuse of the public calls

TEST_F(GrassPatchTest, SettersRefuseOrBoundWhatTheyCannotHonour)
{
	makeScene();
	CGrassPatchSceneNode* patch = makePatch(1, 1);

	// The wind lattice: a size that would wrap or run away is bounded.
	struct WindCase
	{
		u32 asked, kept;
		bool taken;
	};
	const WindCase winds[] = {{0, 2, false}, {2, 2, true}, {64, 64, true}, {65, 64, false},
		{65535, 64, false}, {65536, 64, false}, {0xffffffffu, 64, false}};
	for (const WindCase& w : winds)
	{
		EXPECT_EQ(patch->setWindRes(w.asked), w.taken) << w.asked;
		EXPECT_EQ(patch->getWindRes(), w.kept) << w.asked;
	}

	// The density is capped by the blades a patch can have, and says so.
	EXPECT_TRUE(patch->setMaxDensity(3000));
	EXPECT_EQ(patch->getMaxDensity(), 3000u);
	EXPECT_FALSE(patch->setMaxDensity(3001));
	EXPECT_FALSE(patch->setMaxDensity(0xffffffffu));
	EXPECT_EQ(patch->getMaxDensity(), CGrassPatchSceneNode::MAX_BLADES);
	EXPECT_TRUE(patch->setMaxDensity(0));
	EXPECT_EQ(patch->getMaxDensity(), 0u);
	patch->setMaxDensity(2000);

	// Draw distances: a negative one or one that is not a number is refused.
	EXPECT_TRUE(patch->setDrawDistance(700));
	for (f32 bad : {-1.f, -INFINITY, NAN})
	{
		EXPECT_FALSE(patch->setDrawDistance(bad)) << bad;
		EXPECT_EQ(patch->getDrawDistance(), 700.f) << bad;
	}
	EXPECT_TRUE(patch->setDrawDistance(INFINITY));

	// Drawn with the largest lattice and no distance limit: every blade of
	// the budget, and nothing that is not a number.
	CRippledWind wind;
	CGrassPatchSceneNode* windy = makePatch(1, 1, &wind);
	windy->setWindRes(0xffffffffu);
	windy->setDrawDistance(INFINITY);
	makeCamera(patchCentre(1, 1), UP);
	frameAt(1000);
	ASSERT_EQ(windy->getDrawCount(), 2000u);
	for (u32 k = 0; k < 4 * windy->getDrawCount(); ++k)
		ASSERT_TRUE(std::isfinite(windy->getVertices()[k].Pos.getLengthSQ())) << k;
	windy->remove();
}

TEST_F(GrassPatchTest, HostileWalkersAndCellsEndCleanly)
{
	makeScene();
	// Cells far beyond any terrain, a patch without a scene manager.
	for (const core::vector3d<s32>& cell : {core::vector3d<s32>(0x7fffffff, 0, -0x7fffffff - 1),
		     core::vector3d<s32>(-5, 0, 3)})
	{
		CGrassPatchSceneNode* patch = makePatch(cell.X, cell.Z);
		EXPECT_EQ(patch->getPlanting(), EGP_OFF_TERRAIN);
		EXPECT_TRUE(patch->getParticles().empty());
	}
	CGrassPatchSceneNode* loose = new CGrassPatchSceneNode(terrain, nullptr, -1,
		core::vector3d<s32>(1, 0, 1), heightMap, colourMap, grassMap, nullptr);
	EXPECT_EQ(loose->getPlanting(), EGP_PLANTED);
	loose->OnAnimate(100);
	loose->OnRegisterSceneNode();
	loose->render();
	loose->remove();
	loose->drop();

	// Walkers at places or of sizes that are not numbers, or endless: no
	// vertex that is not a number, and no blade bent by a walker that is not
	// anywhere.
	CGrassPatchSceneNode* patch = makePatch(1, 1);
	patch->setDrawDistance(100000);
	core::array<SGrassWalker> walkers;
	const core::vector3df centre = patchCentre(1, 1);
	walkers.push_back(SGrassWalker(core::vector3df(NAN, 0, centre.Z), 100));
	walkers.push_back(SGrassWalker(centre, NAN));
	walkers.push_back(SGrassWalker(centre, -50));
	walkers.push_back(SGrassWalker(core::vector3df(INFINITY, 0, -INFINITY), 100));
	patch->setWalkers(&walkers);
	makeCamera(centre, UP);
	for (u32 t = 1000; t <= 1200; t += 40)
		frameAt(t);
	for (u32 i = 0; i < patch->getParticles().size(); ++i)
		ASSERT_EQ(patch->getBend(i), core::vector2df(0, 0)) << i;

	walkers.push_back(SGrassWalker(centre, INFINITY)); // reaches every blade
	for (u32 t = 1240; t <= 1400; t += 40)
		frameAt(t);
	u32 bent = 0;
	for (u32 i = 0; i < patch->getParticles().size(); ++i)
		bent += patch->getBend(i) != core::vector2df(0, 0);
	EXPECT_GT(bent, 0u);
	for (u32 k = 0; k < 4 * patch->getDrawCount(); ++k)
		ASSERT_TRUE(std::isfinite(patch->getVertices()[k].Pos.getLengthSQ())) << k;
	patch->setWalkers(nullptr);
}

// ---------------------------------------------------------------------------
// A streamed field

namespace
{

//! Byte for byte, also where there are no bytes (and maybe no buffer).
bool sameBytes(const void* a, const void* b, size_t n)
{
	return n == 0 || std::memcmp(a, b, n) == 0;
}

} // namespace

class GrassFieldStreamTest : public GrassOnAnyTerrainTest
{
protected:
	//! Walks the camera from `from` to `to` over `frames` frames, `step` ms
	//! apart (31 by default, so that every patch rebuilds at every frame),
	//! looking ahead.
	template<class EachFrame>
	void walk(ITerrainSceneNode* t, core::vector2df from, core::vector2df to, u32 frames,
		EachFrame each)
	{
		const core::vector3df origin = t->getPosition();
		for (u32 f = 0; f < frames; ++f)
		{
			const core::vector2df at = from + (to - from) * (static_cast<f32>(f) / frames);
			core::vector3df eye(origin.X + at.X, 0, origin.Z + at.Y);
			eye.Y = core::max_(t->getHeight(eye.X, eye.Z), origin.Y) + 120;
			const core::vector2df ahead = (to - from).normalize();
			makeCamera(eye, core::vector3df(ahead.X, -0.3f, ahead.Y));
			if (!walkers.empty())
				walkers[0].Position = eye;
			time += step;
			frameAt(time);
			each(f);
		}
	}

	//! The patches of a field built whole over side x side cells of `t`, the
	//! twins of a streamed field's: the one at cell (x, z) is at x * side + z.
	//! The scene holds them.
	std::vector<CGrassPatchSceneNode*> patchesBuiltWhole(ITerrainSceneNode* t, s32 side, IWindGenerator* wind)
	{
		std::vector<CGrassPatchSceneNode*> built;
		for (s32 x = 0; x < side; ++x)
			for (s32 z = 0; z < side; ++z)
			{
				built.push_back(new CGrassPatchSceneNode(t, smgr, -1, core::vector3d<s32>(x, 0, z), heightMap,
					colourMap, grassMap, wind));
				built.back()->drop();
			}
		return built;
	}

	//! Whether the scene drew the patch in the last frame: it registers
	//! near enough, and its box is in view.
	bool drawn(const CGrassPatchSceneNode* q) const
	{
		const core::vector3df centre = q->getAbsolutePosition() + q->getBoundingBox().getCenter();
		const f32 draw = q->getDrawDistance();
		return !q->getParticles().empty()
			&& (camera->getPosition() - centre).getLengthSQ() < 1.5f * (draw * draw) && !smgr->isCulled(q);
	}

	u32 time = 1000;
	u32 step = 31;
	//! One walker, where the camera is.
	core::array<SGrassWalker> walkers = core::array<SGrassWalker>(1);
};

// The field's patches, wherever and whenever they are planted (new or from
// the pool), hold and draw what patches built whole over the same cells do,
// byte for byte; every patch of the whole field that draws has its twin.
TEST_F(GrassFieldStreamTest, DrawsWhatAFieldBuiltWholeDrawsBitForBit)
{
	const TerrainPlacement& p = PLACEMENTS[1]; // moved, the program's scale
	ITerrainSceneNode* streamed = makeHillyTerrain(p);
	ITerrainSceneNode* whole = makeHillyTerrain(p);
	ASSERT_TRUE(streamed && whole);
	CRippledWind wind;
	const s32 side = 13;
	const std::vector<CGrassPatchSceneNode*> built = patchesBuiltWhole(whole, side, &wind);
	for (CGrassPatchSceneNode* q : built)
		q->setWalkers(&walkers);
	CGrassFieldSceneNode* field = new CGrassFieldSceneNode(streamed, smgr, -1,
		core::rect<s32>(0, 0, side, side), heightMap, colourMap, grassMap, &wind);
	field->drop();
	walkers.push_back(SGrassWalker(core::vector3df(0, 0, 0), 150));
	field->setWalkers(&walkers);
	EXPECT_EQ(field->getPlanting(), EGP_PLANTED);
	EXPECT_EQ(field->getLivePatchCount(), 0u) << "nothing before the first frame";
	field->plantAround(p.moveTo + core::vector3df(600, 0, 600));
	const u32 started = field->getPlantCount();
	EXPECT_GT(started, 4u);

	// Whether a patch registers for drawing this frame, as the patch decides.
	const f32 drawDistance = 1536.f;
	const auto drawnNow = [&](const CGrassPatchSceneNode* q) {
		const core::vector3df centre = q->getAbsolutePosition() + q->getBoundingBox().getCenter();
		return (camera->getPosition() - centre).getLengthSQ() < 1.5f * (drawDistance * drawDistance);
	};
	u32 compared = 0, lastPlants = started;
	walk(streamed, core::vector2df(600, 600), core::vector2df(11800, 9000), 300, [&](u32 f) {
		ASSERT_LE(field->getPlantCount() - lastPlants, 1u) << "frame " << f;
		lastPlants = field->getPlantCount();
		for (s32 x = 0; x < side; ++x)
			for (s32 z = 0; z < side; ++z)
			{
				const CGrassPatchSceneNode* twin = built[x * side + z];
				const CGrassPatchSceneNode* ours = field->getPatch(x, z);
				if (twin->getParticles().empty() || !drawnNow(twin))
					continue;
				ASSERT_TRUE(ours) << "cell " << x << "," << z << " is drawn but not planted, frame " << f;
				const core::array<SGrassParticle>& a = ours->getParticles();
				const core::array<SGrassParticle>& b = twin->getParticles();
				ASSERT_EQ(a.size(), b.size());
				ASSERT_TRUE(sameBytes(a.const_pointer(), b.const_pointer(), a.size() * sizeof a[0]));
				ASSERT_EQ(ours->getDrawCount(), twin->getDrawCount()) << x << "," << z << " frame " << f;
				ASSERT_TRUE(sameBytes(ours->getVertices().const_pointer(), twin->getVertices().const_pointer(),
					4 * ours->getDrawCount() * sizeof(video::S3DVertex)))
					<< x << "," << z << " frame " << f;
				ASSERT_TRUE(sameBytes(ours->getAbsoluteTransformation().pointer(),
					twin->getAbsoluteTransformation().pointer(), 16 * sizeof(f32)));
				compared += ours->getDrawCount() > 0;
			}
	});
	EXPECT_GT(compared, 1000u);
	EXPECT_GT(field->getPlantCount(), field->getLivePatchCount() + field->getPooledPatchCount() + 20)
		<< "the walk plants cells from the pool";
	EXPECT_LT(field->getLivePatchCount() + field->getPooledPatchCount(), u32(side * side) / 3);
}

// However large the field, it holds the patches around the camera only.
TEST_F(GrassFieldStreamTest, HoldsWhatTheDrawDistanceNeedsWhateverItsSize)
{
	TerrainPlacement p = PLACEMENTS[0];
	p.scale = core::vector3df(800, 4.4f, 800); // 100 cells a side
	ITerrainSceneNode* t = makeHillyTerrain(p);
	ASSERT_TRUE(t);
	const s32 side = 100;
	CGrassFieldSceneNode* field = new CGrassFieldSceneNode(t, smgr, -1,
		core::rect<s32>(0, 0, side, side), heightMap, colourMap, grassMap, nullptr);
	field->drop();
	field->setBuildsPerFrame(4);
	field->setCandidatesPerFrame(4 * CGrassPatchSceneNode::MAX_BLADES);
	u32 most = 0;
	walk(t, core::vector2df(1000, 1000), core::vector2df(90000, 60000), 400, [&](u32) {
		most = core::max_(most, field->getLivePatchCount() + field->getPooledPatchCount());
	});
	// Cells within the reach and the margin of a point: at most 7 x 7.
	EXPECT_LE(most, 49u);
	EXPECT_GT(field->getPlantCount(), 200u);

	// A larger draw distance reaches farther; a bad one is refused.
	EXPECT_FALSE(field->setDrawDistance(NAN));
	EXPECT_TRUE(field->setDrawDistance(3000));
	field->plantAround(t->getPosition() + core::vector3df(50000, 0, 50000));
	EXPECT_GT(field->getLivePatchCount(), 49u);
	EXPECT_EQ(field->getPatch(48, 48)->getDrawDistance(), 3000.f);
}

TEST_F(GrassFieldStreamTest, AFieldThatCannotPlantSaysWhy)
{
	makeScene();
	struct Case
	{
		const char* what;
		ITerrainSceneNode* t;
		video::IImage* grass;
		core::rect<s32> cells;
		E_GRASS_PLANTING planting;
	};
	const Case cases[] = {
		{"no terrain", nullptr, grassMap, core::rect<s32>(0, 0, 3, 3), EGP_NO_TERRAIN},
		{"no grass map", terrain, nullptr, core::rect<s32>(0, 0, 3, 3), EGP_NO_MAPS},
		{"no cells", terrain, grassMap, core::rect<s32>(2, 0, 2, 3), EGP_OFF_TERRAIN},
		{"cells upside down", terrain, grassMap, core::rect<s32>(0x7fffffff, 0, -0x7fffffff - 1, 3),
			EGP_OFF_TERRAIN},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		CGrassFieldSceneNode* field = new CGrassFieldSceneNode(c.t, smgr, -1, c.cells, heightMap,
			colourMap, c.grass, nullptr);
		EXPECT_EQ(field->getPlanting(), c.planting);
		field->plantAround(core::vector3df(1000, 0, 1000));
		EXPECT_EQ(field->getLivePatchCount(), 0u);
		field->remove();
		field->drop();
	}

	// The widest range of cells and a camera at places that are not numbers
	// or far away: nothing planted that is not near, nothing that wraps.
	CGrassFieldSceneNode* field = new CGrassFieldSceneNode(terrain, smgr, -1,
		core::rect<s32>(-0x7fffffff - 1, -0x7fffffff - 1, 0x7fffffff, 0x7fffffff), heightMap,
		colourMap, grassMap, nullptr);
	field->drop();
	for (const core::vector3df& at : {core::vector3df(NAN, 0, 0), core::vector3df(INFINITY, 0, 0),
		     core::vector3df(-3e38f, 0, 3e38f)})
	{
		field->plantAround(at);
		EXPECT_EQ(field->getLivePatchCount(), 0u);
	}
	field->setDrawDistance(INFINITY);
	field->plantAround(core::vector3df(1000, 0, 1000));
	EXPECT_GT(field->getLivePatchCount(), 12000u) << "64 cells each way";
	EXPECT_LT(field->getLivePatchCount(), 129u * 129u) << "no more than 64 cells each way";
}

// Planted again in steps, a patch draws nothing until it is done, and then
// holds what a patch made on that cell holds.
TEST_F(GrassPatchTest, ReplantedInStepsItIsANewPatchOfThatCell)
{
	makeScene(video::SColor(200, 0, 0, 180));
	const CGrassPatchSceneNode* fresh = makePatch(2, 1);
	CGrassPatchSceneNode* moved = makePatch(1, 1);
	moved->setDrawDistance(100000);
	makeCamera(patchCentre(2, 1), UP);
	frameAt(1000);
	ASSERT_GT(moved->getDrawCount(), 0u);

	const s32 references = colourMap->getReferenceCount();
	moved->beginReplant(terrain, core::vector3d<s32>(2, 0, 1), heightMap, colourMap, grassMap);
	EXPECT_EQ(colourMap->getReferenceCount(), references + 1) << "held while the planting lasts";
	u32 steps = 0;
	for (u32 t = 1040; !moved->continueReplant(97); t += 40, ++steps)
	{
		ASSERT_TRUE(moved->isReplanting());
		frameAt(t);
		ASSERT_EQ(moved->getDrawCount(), 0u) << "half planted, step " << steps;
	}
	EXPECT_GT(steps, 20u);
	EXPECT_FALSE(moved->isReplanting());
	EXPECT_EQ(colourMap->getReferenceCount(), references) << "and let go when it is done";
	EXPECT_EQ(moved->getPlanting(), EGP_PLANTED);
	EXPECT_EQ(moved->getCell(), core::vector3d<s32>(2, 0, 1));
	EXPECT_EQ(moved->getPosition(), patchCentre(2, 1));
	const core::array<SGrassParticle>& a = fresh->getParticles();
	const core::array<SGrassParticle>& b = moved->getParticles();
	ASSERT_EQ(a.size(), b.size());
	EXPECT_EQ(0, std::memcmp(a.const_pointer(), b.const_pointer(), a.size() * sizeof a[0]));
	frameAt(5000);
	EXPECT_GT(moved->getDrawCount(), 0u);

	// Without a terrain or a map it is emptied, at once.
	moved->beginReplant(nullptr, core::vector3d<s32>(2, 0, 1), heightMap, colourMap, grassMap);
	EXPECT_TRUE(moved->continueReplant(1));
	EXPECT_EQ(moved->getPlanting(), EGP_NO_TERRAIN);
	EXPECT_TRUE(moved->getParticles().empty());
	EXPECT_EQ(moved->replant(core::vector3d<s32>(2, 0, 1), heightMap, nullptr, grassMap), EGP_NO_MAPS);
	EXPECT_EQ(moved->replant(core::vector3d<s32>(2, 0, 1), heightMap, colourMap, grassMap), EGP_PLANTED);
	EXPECT_EQ(moved->getParticles().size(), a.size());
}

// Patches taken from the field behind its back: removed from the scene, or
// given another parent; the field goes on, plants the cell again, and ends
// cleanly.
TEST_F(GrassFieldStreamTest, PatchesTakenBehindItsBackAreNoticed)
{
	const TerrainPlacement& p = PLACEMENTS[0];
	ITerrainSceneNode* t = makeHillyTerrain(p);
	ASSERT_TRUE(t);
	CGrassFieldSceneNode* field = new CGrassFieldSceneNode(t, smgr, -1, core::rect<s32>(0, 0, 12, 12),
		heightMap, colourMap, grassMap, nullptr);
	field->drop();
	const core::vector3df place(5000, 0, 5000);
	field->plantAround(place);
	const u32 live = field->getLivePatchCount();
	ASSERT_GT(live, 10u);
	const u32 pooled = field->getPooledPatchCount();

	ISceneNode* removed = const_cast<CGrassPatchSceneNode*>(field->getPatch(5, 5));
	ISceneNode* moved = const_cast<CGrassPatchSceneNode*>(field->getPatch(4, 4));
	ASSERT_TRUE(removed && moved);
	removed->remove();
	moved->setParent(smgr->getRootSceneNode());
	field->plantAround(place);
	EXPECT_EQ(field->getLivePatchCount(), live);
	ASSERT_TRUE(field->getPatch(5, 5) && field->getPatch(4, 4));
	EXPECT_EQ(field->getPatch(5, 5)->getParent(), field);
	EXPECT_EQ(field->getPatch(4, 4)->getParent(), field);
	EXPECT_NE(field->getPatch(4, 4), moved);
	EXPECT_EQ(moved->getParent(), smgr->getRootSceneNode()) << "the other parent keeps it";
	// The field made its pool at the start: the cell of the patch given
	// away takes one from it, and the removed patch is planted again.
	EXPECT_EQ(field->getPooledPatchCount(), pooled - 1);
	EXPECT_TRUE(field->getPatch(5, 5) == removed || field->getPatch(4, 4) == removed)
		<< "the removed patch was planted again";
	makeCamera(place + core::vector3df(0, 600, 0), DOWN);
	frameAt(2000);
	moved->remove();
}

// At frames shorter than the refresh delay the field spreads the patches'
// refreshes over the frames instead of letting them all fall on one: every
// patch drawn is still refreshed at least once a delay, each refresh draws
// what a patch refreshed on its own at that time draws, and no frame
// refreshes nearly all the patches drawn, as a field built whole does on
// every other frame.
TEST_F(GrassFieldStreamTest, SpreadsRefreshesOverFramesAndKeepsEveryDrawnPatchFresh)
{
	const TerrainPlacement& p = PLACEMENTS[1];
	ITerrainSceneNode* streamed = makeHillyTerrain(p);
	ITerrainSceneNode* whole = makeHillyTerrain(p);
	ASSERT_TRUE(streamed && whole);
	CRippledWind wind;
	const s32 side = 12;
	const std::vector<CGrassPatchSceneNode*> built = patchesBuiltWhole(whole, side, &wind);
	CGrassFieldSceneNode* field = new CGrassFieldSceneNode(streamed, smgr, -1,
		core::rect<s32>(0, 0, side, side), heightMap, colourMap, grassMap, &wind);
	field->drop();
	field->plantAround(p.moveTo + core::vector3df(2000, 0, 2000));

	step = 16;
	const u32 delay = 30;
	u32 compared = 0, busiest = 0, frames = 0, wholeBusiest = 0;
	walk(streamed, core::vector2df(2000, 2000), core::vector2df(10000, 8000), 400, [&](u32 f) {
		u32 seen = 0, refreshed = 0, wholeRefreshed = 0;
		for (s32 x = 0; x < side; ++x)
			for (s32 z = 0; z < side; ++z)
			{
				const CGrassPatchSceneNode* ours = field->getPatch(x, z);
				const CGrassPatchSceneNode* twin = built[x * side + z];
				if (!ours || !drawn(ours))
					continue;
				++seen;
				ASSERT_LT(time - ours->getLastRefreshTime(), delay)
					<< "cell " << x << "," << z << " frame " << f;
				refreshed += ours->getLastRefreshTime() == time;
				wholeRefreshed += twin->getLastRefreshTime() == time;
				if (ours->getLastRefreshTime() != time || twin->getLastRefreshTime() != time)
					continue;
				ASSERT_EQ(ours->getDrawCount(), twin->getDrawCount()) << x << "," << z << " frame " << f;
				ASSERT_TRUE(sameBytes(ours->getVertices().const_pointer(), twin->getVertices().const_pointer(),
					4 * ours->getDrawCount() * sizeof(video::S3DVertex)))
					<< x << "," << z << " frame " << f;
				compared += ours->getDrawCount() > 0;
			}
		if (f < 10 || seen < 6)
			return;
		++frames;
		busiest = core::max_(busiest, 100 * refreshed / seen);
		wholeBusiest = core::max_(wholeBusiest, 100 * wholeRefreshed / seen);
	});
	EXPECT_GT(frames, 300u);
	EXPECT_GT(compared, 500u);
	EXPECT_EQ(wholeBusiest, 100u) << "built whole, every patch refreshes on the same frame";
	EXPECT_LE(busiest, 75u) << "percent of the patches drawn refreshed in one frame, at most";
}

// A patch out of view samples no wind and rebuilds nothing, and the first
// frame that shows it again refreshes it.
TEST_F(GrassFieldStreamTest, PatchesOutOfViewSampleNoWind)
{
	struct CCountingWind : public CRippledWind
	{
		core::vector2df getWind(const core::vector3df& pos, u32 timeMs) const override
		{
			++calls;
			return CRippledWind::getWind(pos, timeMs);
		}
		mutable u32 calls = 0;
	};
	const TerrainPlacement& p = PLACEMENTS[0];
	ITerrainSceneNode* t = makeHillyTerrain(p);
	ASSERT_TRUE(t);
	CCountingWind wind, alone;
	CGrassFieldSceneNode* field = new CGrassFieldSceneNode(t, smgr, -1, core::rect<s32>(0, 0, 12, 12),
		heightMap, colourMap, grassMap, &wind);
	field->drop();
	field->setCandidatesPerFrame(0xffffffffu); // as many as a frame can be given: plantings at once
	terrain = t;
	CGrassPatchSceneNode* single = makePatch(5, 5, &alone); // refreshes as it always did
	const core::vector3df eye = core::vector3df(5000, t->getHeight(5000, 5000) + 120, 5000);
	field->plantAround(eye);
	makeCamera(eye, core::vector3df(1, -0.3f, 0.5f));
	for (u32 k = 0; k < 5; ++k)
		frameAt(time += 31);
	ASSERT_GT(wind.calls, 0u);

	// Above the highest grass looking up, the grass lies below the view
	// and within reach.
	makeCamera(core::vector3df(eye.X, 1400, eye.Z), UP);
	const u32 before = wind.calls, aloneBefore = alone.calls;
	for (u32 k = 0; k < 20; ++k)
		frameAt(time += 31);
	EXPECT_EQ(wind.calls, before) << "no patch of the field is in view";
	EXPECT_GT(alone.calls, aloneBefore) << "a patch of its own samples in view or not";

	makeCamera(eye, core::vector3df(-1, -0.3f, -0.5f));
	frameAt(time += 5); // before the delay has passed since the last refresh
	u32 shown = 0;
	for (s32 x = 0; x < 12; ++x)
		for (s32 z = 0; z < 12; ++z)
		{
			const CGrassPatchSceneNode* q = field->getPatch(x, z);
			if (!q || !drawn(q))
				continue;
			++shown;
			EXPECT_EQ(q->getLastRefreshTime(), time) << x << "," << z;
		}
	EXPECT_GT(shown, 3u);
	EXPECT_GT(wind.calls, before);
	single->remove();
}
