#include <CGrassPatchSceneNode.h>
#include <CWindGenerator.h>
#include <SeededRandom.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "NullDevice.h"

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
class GrassPatchTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = testsupport::createQuietNullDevice();
		ASSERT_TRUE(device);
		driver = device->getVideoDriver();
		smgr = device->getSceneManager();
		device->getTimer()->stop();
	}

	void TearDown() override
	{
		for (video::IImage* image : images)
			image->drop();
		if (device)
			device->drop();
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

	IrrlichtDevice* device = nullptr;
	video::IVideoDriver* driver = nullptr;
	ISceneManager* smgr = nullptr;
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
