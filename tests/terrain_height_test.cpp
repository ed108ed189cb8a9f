// The grass's own terrain height lookup against the engine's getHeight, bit
// for bit, on the program's heightmap: where the lookup does its own
// arithmetic, and where it hands the query to the engine.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CGrassPatchSceneNode.h"
#include "CTerrainHeightLookup.h"
#include "NullDevice.h"

using namespace irr;
using namespace irr::scene;

namespace
{

const char* const HEIGHTMAP = LUNADEL_MEDIA_DIR "/textures/03heightmap3.bmp";
const char* const COLOUR_MAP = LUNADEL_MEDIA_DIR "/textures/terrain-grasscol.bmp";
const char* const GRASS_MAP = LUNADEL_MEDIA_DIR "/textures/terrain-grassmap2.png";

bool sameBits(f32 a, f32 b)
{
	return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Placement
{
	const char* name;
	core::vector3df scale, position, rotation;
};

class TerrainHeightTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = testsupport::createQuietNullDevice();
		ASSERT_TRUE(device);
		smgr = device->getSceneManager();
	}

	void TearDown() override
	{
		if (device)
			device->drop();
	}

	//! The program's terrain (the real heightmap, no smoothing), placed as given.
	ITerrainSceneNode* makeTerrain(const Placement& p)
	{
		ITerrainSceneNode* terrain = smgr->addTerrainSceneNode(HEIGHTMAP, nullptr, -1,
			core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1),
			video::SColor(255, 255, 255, 255), 5, ETPS_17, 0, false);
		EXPECT_TRUE(terrain);
		if (terrain)
		{
			terrain->setScale(p.scale);
			terrain->setPosition(p.position);
			terrain->setRotation(p.rotation);
		}
		return terrain;
	}

	//! Points that make the lookup's branches and roundings show: every
	//! lattice point and its float neighbours (cell edges, corners, the far
	//! edge rows and columns with no surface, and just outside on each side),
	//! the diagonal of each cell where both triangles meet, and random points
	//! over the terrain and around it.
	std::vector<core::vector2df> probePoints(const Placement& p, s32 size)
	{
		std::vector<core::vector2df> points;
		for (s32 i = -1; i <= size; ++i)
			for (s32 j = -1; j <= size; ++j)
			{
				const f32 x = p.position.X + i * p.scale.X;
				const f32 z = p.position.Z + j * p.scale.Z;
				for (f32 px : {std::nextafter(x, -FLT_MAX), x, std::nextafter(x, FLT_MAX)})
					for (f32 pz : {std::nextafter(z, -FLT_MAX), z, std::nextafter(z, FLT_MAX)})
						points.push_back(core::vector2df(px, pz));
				const f32 t = 0.37f;
				points.push_back(core::vector2df(x + t * p.scale.X, z + t * p.scale.Z));
			}
		std::srand(12345);
		const f32 extent = size * 1.2f;
		for (u32 k = 0; k < 100000; ++k)
		{
			const f32 u = (std::rand() / static_cast<f32>(RAND_MAX)) * extent - 0.1f * size;
			const f32 v = (std::rand() / static_cast<f32>(RAND_MAX)) * extent - 0.1f * size;
			points.push_back(core::vector2df(p.position.X + u * p.scale.X,
				p.position.Z + v * p.scale.Z));
		}
		return points;
	}

	//! Number of points where the lookup and the engine differ in any bit;
	//! the first few are reported.
	u32 mismatches(ITerrainSceneNode* terrain, const std::vector<core::vector2df>& points)
	{
		const CTerrainHeightLookup lookup(terrain);
		u32 wrong = 0;
		for (const core::vector2df& q : points)
		{
			const f32 ours = lookup.getHeight(q.X, q.Y);
			const f32 engine = terrain->getHeight(q.X, q.Y);
			if (!sameBits(ours, engine) && ++wrong <= 5)
				ADD_FAILURE() << "at (" << q.X << ", " << q.Y << "): " << ours
					      << " against the engine's " << engine;
		}
		return wrong;
	}

	IrrlichtDevice* device = nullptr;
	ISceneManager* smgr = nullptr;
};

const s32 HEIGHTMAP_SIZE = 129;

} // namespace

TEST_F(TerrainHeightTest, OwnLookupGivesTheEnginesHeightsBitForBit)
{
	const Placement placements[] = {
		{"program", {100, 4.4f, 100}, {0, 0, 0}, {0, 0, 0}},
		{"scaled", {37.5f, 9, 120}, {0, 0, 0}, {0, 0, 0}},
		{"translated", {100, 4.4f, 100}, {-1000.5f, -3, 777.25f}, {0, 0, 0}},
		{"scaled and translated", {50, 2, 70}, {300, 10, -200}, {0, 0, 0}},
	};
	for (const Placement& p : placements)
	{
		SCOPED_TRACE(p.name);
		ITerrainSceneNode* terrain = makeTerrain(p);
		ASSERT_TRUE(terrain);
		EXPECT_TRUE(CTerrainHeightLookup(terrain).usesOwnLookup());
		const std::vector<core::vector2df> points = probePoints(p, HEIGHTMAP_SIZE);
		EXPECT_EQ(mismatches(terrain, points), 0u);

		// The far edge rows have no surface, in both.
		const CTerrainHeightLookup lookup(terrain);
		const f32 farX = p.position.X + (HEIGHTMAP_SIZE - 1) * p.scale.X;
		EXPECT_EQ(lookup.getHeight(farX, p.position.Z + 10 * p.scale.Z), -FLT_MAX);
		terrain->remove();
	}
}

TEST_F(TerrainHeightTest, RotatedTerrainIsAskedThroughTheEngine)
{
	const Placement placements[] = {
		{"turned", {100, 4.4f, 100}, {0, 0, 0}, {0, 30, 0}},
		{"tilted", {100, 4.4f, 100}, {50, 0, 0}, {10, 0, 5}},
	};
	for (const Placement& p : placements)
	{
		SCOPED_TRACE(p.name);
		ITerrainSceneNode* terrain = makeTerrain(p);
		ASSERT_TRUE(terrain);
		EXPECT_FALSE(CTerrainHeightLookup(terrain).usesOwnLookup());
		EXPECT_EQ(mismatches(terrain, probePoints(p, HEIGHTMAP_SIZE)), 0u);
		terrain->remove();
	}
}

// Every blade of the program's field stands exactly on the engine's ground:
// the heights of every accepted candidate, through the patch itself.
TEST_F(TerrainHeightTest, FieldBladesStandOnTheEnginesGround)
{
	ITerrainSceneNode* terrain = makeTerrain({"program", {100, 4.4f, 100}, {0, 0, 0}, {0, 0, 0}});
	ASSERT_TRUE(terrain);
	video::IVideoDriver* driver = device->getVideoDriver();
	video::IImage* height = driver->createImageFromFile(HEIGHTMAP);
	video::IImage* colour = driver->createImageFromFile(COLOUR_MAP);
	video::IImage* grassMap = driver->createImageFromFile(GRASS_MAP);
	ASSERT_TRUE(height && colour && grassMap);

	u32 blades = 0, wrong = 0;
	for (s32 x = 0; x < 10; ++x)
		for (s32 z = 0; z < 10; ++z)
		{
			CGrassPatchSceneNode* patch = new CGrassPatchSceneNode(terrain, smgr, -1,
				core::vector3d<s32>(x, 0, z), height, colour, grassMap, nullptr);
			const core::vector3df centre = patch->getPosition();
			const core::array<SGrassParticle>& made = patch->getParticles();
			for (u32 i = 0; i < made.size(); ++i, ++blades)
			{
				const SGrassParticle& b = made[i];
				const f32 wx = centre.X + b.pos.X;
				const f32 wz = centre.Z + b.pos.Z;
				const video::SColor pixel = grassMap->getPixel(static_cast<u32>(wx / 100.f),
					static_cast<u32>(wz / 100.f));
				const f32 bladeHeight = 100.f * pixel.getBlue() / 200.f;
				const f32 expected = bladeHeight * 0.5f + terrain->getHeight(wx, wz);
				if (!sameBits(b.pos.Y, expected) && ++wrong <= 5)
					ADD_FAILURE() << "cell " << x << "," << z << " blade " << i << ": "
						      << b.pos.Y << " against " << expected;
			}
			patch->remove();
			patch->drop();
		}
	EXPECT_EQ(wrong, 0u);
	EXPECT_GT(blades, 100000u) << "the program's maps grow a dense field";
	for (video::IImage* image : {height, colour, grassMap})
		image->drop();
}
