// The committed media: baked again they come out the same, and they fit the
// scene the program builds from them (ground under the trees and the
// building, grass maps laid out like the terrain, seamless tiles, leaves
// with clean edges, music that loops).

#include <gtest/gtest.h>

#include <irrlicht.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Bake.h"
#include "Music.h"
#include "NullDevice.h"

using namespace irr;

namespace
{

const std::string MEDIA = std::string(LUNADEL_MEDIA_DIR) + "/";

// What the program does with the files.
const core::vector3df BUILDING_OFFSET(0, -220, 1500);
const core::vector3df CAMERA_START_OFFSET(900, 45, 1800);
const f32 TREE_OFFSET_Y = -250;
const f32 TREE_OFFSETS[12][2] = {{4000, 0}, {2900, 550}, {1800, 1100}, {800, 900},
	{-2600, -1200}, {1800, 900}, {-4000, 0}, {-2900, 550}, {-1800, 1100}, {200, 100},
	{-2200, -200}, {-1800, 1300}};
const f32 GRASS_FIELD_MIN = -512, GRASS_FIELD_MAX = 9728;
// Steps of the temple: three of 15 units; the widest blade reaches 35 units
// from its spot.
const f32 PLINTH_TOP = 45;
const f32 BLADE_REACH = 35;

const char* const PROGRAM_FILES[] = {"skybox/leftsa2.jpg", "skybox/rightsa2.jpg",
	"skybox/backsa2.jpg", "skybox/frontsa2.jpg", "skybox/zolsky06_dn.jpg", "skybox/topsa2.jpg",
	"textures/03heightmap3.bmp", "textures/terrain-texture.jpg", "textures/grassDetailMap.jpg",
	"models/luna-delFixed.obj", "textures/lite_earth_texture.jpg", "deltaring.mp3",
	"textures/terrain-grasscol.bmp", "textures/terrain-grassmap2.png", "textures/grass.png",
	"textures/OakBark.png", "textures/AspenBark.png", "textures/PineBark.png",
	"textures/WillowBark.png", "textures/leaves/OakLeaf.png", "textures/leaves/AspenLeaf.png",
	"textures/leaves/PineLeaf.png", "textures/leaves/WillowLeaf.png"};

std::vector<char> readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MediaBake, BakingAgainGivesTheCommittedBytes)
{
	char folder[] = "/tmp/lunadel-media-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::vector<std::string> written;
	const bool ok = bake::bakeAll(folder, &written);
	EXPECT_TRUE(ok);

	for (const char* file : PROGRAM_FILES)
		EXPECT_NE(std::find(written.begin(), written.end(), file), written.end())
			<< file << " is not baked";
	for (const std::string& file : written)
	{
		const std::vector<char> baked = readFile(std::string(folder) + "/" + file);
		const std::vector<char> committed = readFile(MEDIA + file);
		EXPECT_FALSE(baked.empty()) << file;
		EXPECT_TRUE(baked == committed) << file << " differs from the committed file";
	}
	std::filesystem::remove_all(folder);
}

//! The fixed scene as the program builds it, on the null driver.
class MediaScene : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device = testsupport::createQuietNullDevice();
		ASSERT_NE(device, nullptr);
		driver = device->getVideoDriver();
		smgr = device->getSceneManager();
		terrain = smgr->addTerrainSceneNode((MEDIA + "textures/03heightmap3.bmp").c_str(), nullptr, -1,
			core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1),
			video::SColor(255, 255, 255, 255), 5, scene::ETPS_17, 0, false);
		ASSERT_NE(terrain, nullptr);
		terrain->setScale(core::vector3df(100, 4.4f, 100));
		terrain->scaleTexture(1.0f, 100.0f);
		centre = terrain->getTerrainCenter();
	}

	void TearDown() override
	{
		if (device)
			device->drop();
	}

	video::IImage* image(const char* file)
	{
		return driver->createImageFromFile((MEDIA + file).c_str());
	}

	f32 ground(f32 x, f32 z) const { return terrain->getHeight(x, z); }

	//! Rise over run of the ground, from heights one map cell apart.
	f32 slope(f32 x, f32 z) const
	{
		const f32 dx = ground(x + 50, z) - ground(x - 50, z);
		const f32 dz = ground(x, z + 50) - ground(x, z - 50);
		return std::sqrt(dx * dx + dz * dz) / 100.0f;
	}

	IrrlichtDevice* device = nullptr;
	video::IVideoDriver* driver = nullptr;
	scene::ISceneManager* smgr = nullptr;
	scene::ITerrainSceneNode* terrain = nullptr;
	core::vector3df centre;
};

TEST_F(MediaScene, EveryTreeBaseIsWithinTwentyUnitsOfTheGround)
{
	ASSERT_EQ(terrain->getBoundingBox().getExtent().X, 12800.0f) << "the layout needs a 129 x 129 map";
	for (const auto& offset : TREE_OFFSETS)
	{
		const f32 x = centre.X + offset[0], z = centre.Z + offset[1];
		EXPECT_NEAR(ground(x, z), centre.Y + TREE_OFFSET_Y, 20.0f)
			<< "tree at offset " << offset[0] << ", " << offset[1];
	}
}

TEST_F(MediaScene, BuildingStandsOnItsPlinth)
{
	scene::IAnimatedMesh* mesh = smgr->getMesh((MEDIA + "models/luna-delFixed.obj").c_str());
	ASSERT_NE(mesh, nullptr);
	scene::IMesh* frame = mesh->getMesh(0, 255, -1, -1);
	const core::aabbox3df box = frame->getBoundingBox();
	u32 triangles = 0;
	for (u32 i = 0; i < frame->getMeshBufferCount(); ++i)
		triangles += frame->getMeshBuffer(i)->getIndexCount() / 3;
	EXPECT_GT(triangles, 200u);
	EXPECT_LE(triangles, 4000u);
	// Base at the origin: a little foundation below it, the rest above.
	EXPECT_LT(box.MinEdge.Y, 0.0f);
	EXPECT_GT(box.MinEdge.Y, -1.0f);
	EXPECT_GT(box.MaxEdge.Y, 3.0f);

	const core::vector3df base = centre + BUILDING_OFFSET;
	const f32 foundation = base.Y + box.MinEdge.Y * 100;
	for (f32 fx = 0; fx <= 1.0f; fx += 0.125f)
	{
		for (f32 fz = 0; fz <= 1.0f; fz += 0.125f)
		{
			const f32 x = base.X + 100 * (box.MinEdge.X + fx * (box.MaxEdge.X - box.MinEdge.X));
			const f32 z = base.Z + 100 * (box.MinEdge.Z + fz * (box.MaxEdge.Z - box.MinEdge.Z));
			const f32 h = ground(x, z);
			EXPECT_GE(h, foundation) << "floats above the ground at " << x << ", " << z;
			EXPECT_LE(h, base.Y + PLINTH_TOP) << "sunk past its steps at " << x << ", " << z;
		}
	}
	// The walk starts beside the building, above the ground.
	const core::vector3df start = centre + CAMERA_START_OFFSET;
	EXPECT_GT(start.Y - ground(start.X, start.Z), 55.0f);
	EXPECT_FALSE(box.isPointInside((start - base) / 100.0f));
}

TEST_F(MediaScene, BuildingFacesPointOutwards)
{
	// The program recomputes flat normals from the winding; they must face out.
	scene::IMesh* frame = smgr->getMesh((MEDIA + "models/luna-delFixed.obj").c_str())->getMesh(0);
	smgr->getMeshManipulator()->recalculateNormals(frame, false);
	const core::aabbox3df box = frame->getBoundingBox();
	int top = 0, bottom = 0, sides = 0, wrong = 0;
	for (u32 m = 0; m < frame->getMeshBufferCount(); ++m)
	{
		scene::IMeshBuffer* buffer = frame->getMeshBuffer(m);
		const u16* indices = buffer->getIndices();
		for (u32 i = 0; i < buffer->getIndexCount(); i += 3)
		{
			const core::vector3df a = buffer->getPosition(indices[i]);
			const core::vector3df n = buffer->getNormal(indices[i]);
			const core::vector3df centroid = (a + buffer->getPosition(indices[i + 1])
								 + buffer->getPosition(indices[i + 2]))
				/ 3.0f;
			if (centroid.Y > box.MaxEdge.Y - 0.3f)
			{
				++top;
				wrong += n.Y <= 0;
			}
			else if (centroid.Y < box.MinEdge.Y + 0.01f)
			{
				++bottom;
				wrong += n.Y >= 0;
			}
			else if (std::fabs(centroid.X) > box.MaxEdge.X - 0.01f)
			{
				++sides;
				wrong += n.X * centroid.X <= 0;
			}
		}
	}
	EXPECT_GT(top, 0);
	EXPECT_GT(bottom, 0);
	EXPECT_GT(sides, 0);
	EXPECT_EQ(wrong, 0);
}

TEST_F(MediaScene, WalkingAreaLiesInsideTheGrassField)
{
	const core::vector3df b = centre + BUILDING_OFFSET;
	EXPECT_GE(b.X - 5000, GRASS_FIELD_MIN);
	EXPECT_LE(b.X + 3000, GRASS_FIELD_MAX);
	EXPECT_GE(b.Z - 7000, GRASS_FIELD_MIN);
	EXPECT_LE(b.Z + 1800, GRASS_FIELD_MAX);
}

TEST_F(MediaScene, WalkingAreaStaysWalkableAndBanksUpToItsEdge)
{
	// Inside the rectangle every slope can be walked up; towards each edge the
	// ground rises, so that the walker sees where the area ends, and a line
	// of cairns stands just outside it.
	const core::vector3df b = centre + BUILDING_OFFSET;
	const f32 x0 = b.X - 5000, x1 = b.X + 3000, z0 = b.Z - 7000, z1 = b.Z + 1800;
	// (The slope is taken over 100 units: 50 units off the edge at least, so
	// that the cairns beyond it do not count.)
	f32 steepest = 0;
	for (f32 z = z0 + 50; z <= z1 - 50; z += 25)
		for (f32 x = x0 + 50; x <= x1 - 50; x += 25)
			steepest = std::max(steepest, slope(x, z));
	std::printf("steepest slope inside the walking area: %.3f (%.1f degrees)\n", steepest,
		std::atan(steepest) * 180 / core::PI);
	EXPECT_LT(steepest, std::tan(30 * core::DEGTORAD));

	const struct
	{
		const char* edge;
		f32 x, z, dx, dz; // a point on the edge, and inwards
	} edges[] = {{"east", x1, b.Z, -1, 0}, {"west", x0, b.Z - 3000, 1, 0},
		{"north", b.X - 1000, z1, 0, -1}, {"south", b.X - 1000, z0, 0, 1}};
	for (const auto& e : edges)
	{
		SCOPED_TRACE(e.edge);
		// Along 2000 units of the edge: the mean rise over the last 600 units
		// before it, and the cairns 100 units beyond it, one every 200 units.
		f32 rise = 0, cairns = 0;
		int n = 0;
		for (f32 t = -1000; t < 1000; t += 200, ++n)
		{
			f32 cairn = -1e9f;
			for (f32 s = t; s < t + 200; s += 100)
			{
				const f32 ax = e.x + s * std::fabs(e.dz), az = e.z + s * std::fabs(e.dx);
				cairn = std::max(cairn, ground(ax - 100 * e.dx, az - 100 * e.dz) - ground(ax, az));
			}
			const f32 ax = e.x + t * std::fabs(e.dz), az = e.z + t * std::fabs(e.dx);
			rise += ground(ax, az) - ground(ax + 600 * e.dx, az + 600 * e.dz);
			cairns += cairn;
		}
		EXPECT_GT(rise / n, 30.0f);
		EXPECT_GT(cairns / n, 30.0f);
	}
}

// The cairns beyond the edge are heaped as stones would be: along each edge
// their heights and the gaps between them differ, so that the line does not
// read as the teeth of a saw.
TEST_F(MediaScene, CairnsDifferInHeightAndSpacing)
{
	const core::vector3df b = centre + BUILDING_OFFSET;
	const struct
	{
		const char* edge;
		f32 x, z, dx, dz; // a point on the line of cairns, and along it
	} lines[] = {{"east", b.X + 3100, b.Z - 3000, 0, 1}, {"west", b.X - 5100, b.Z - 3000, 0, 1},
		{"north", b.X - 1000, b.Z + 1900, 1, 0}, {"south", b.X - 1000, b.Z - 7100, 1, 0}};
	for (const auto& l : lines)
	{
		SCOPED_TRACE(l.edge);
		// The rise of each heightmap pixel on the line above the mean of
		// the pixels beside it, across the line: a cairn stands out of the
		// bank, the bank itself does not.
		std::vector<f32> peaks, gaps;
		f32 lastPeak = 0;
		bool seen = false;
		for (f32 s = -3000; s <= 3000; s += 100)
		{
			const f32 x = l.x + s * l.dx, z = l.z + s * l.dz;
			const f32 beside = 0.5f * (ground(x - 300 * l.dz, z - 300 * l.dx) + ground(x + 300 * l.dz, z + 300 * l.dx));
			const f32 rise = ground(x, z) - beside;
			if (rise < 20)
				continue;
			peaks.push_back(rise);
			if (seen)
				gaps.push_back(s - lastPeak);
			lastPeak = s;
			seen = true;
		}
		ASSERT_GE(peaks.size(), 15u) << "a line of cairns";
		const auto heights = std::minmax_element(peaks.begin(), peaks.end());
		EXPECT_GT(*heights.second - *heights.first, 25.0f) << "cairns of one height";
		std::sort(gaps.begin(), gaps.end());
		EXPECT_GE(std::unique(gaps.begin(), gaps.end()) - gaps.begin(), 3) << "cairns at one spacing";
	}
}

//! Grass map cell (px, pz) as the grass patches read it: world X in
//! [100 px, 100 px + 100), Z in [100 pz, 100 pz + 100).
struct Cell
{
	u32 alpha;
	f32 height;
	f32 x, z; // the cell's centre
};

class GrassMaps : public MediaScene
{
protected:
	void SetUp() override
	{
		MediaScene::SetUp();
		heightMap = image("textures/03heightmap3.bmp");
		colourMap = image("textures/terrain-grasscol.bmp");
		grassMap = image("textures/terrain-grassmap2.png");
		ASSERT_TRUE(heightMap && colourMap && grassMap);
	}

	void TearDown() override
	{
		for (video::IImage* i : {heightMap, colourMap, grassMap})
		{
			if (i)
				i->drop();
		}
		MediaScene::TearDown();
	}

	Cell cell(u32 px, u32 pz) const
	{
		const video::SColor c = grassMap->getPixel(px, pz);
		return {c.getAlpha(), 100.0f * f32(c.getBlue()) / 200.0f, f32(px) * 100 + 50, f32(pz) * 100 + 50};
	}

	//! Cells of the field the patches can reach (pixel 0 is never used).
	template<typename F>
	void forFieldCells(F f) const
	{
		for (u32 pz = 1; pz <= 97; ++pz)
			for (u32 px = 1; px <= 97; ++px)
				f(cell(px, pz));
	}

	video::IImage* heightMap = nullptr;
	video::IImage* colourMap = nullptr;
	video::IImage* grassMap = nullptr;
};

TEST_F(GrassMaps, CoverAtLeastTheHeightmap)
{
	const core::dimension2du size = heightMap->getDimension();
	for (video::IImage* map : {colourMap, grassMap})
	{
		EXPECT_GE(map->getDimension().Width, size.Width);
		EXPECT_GE(map->getDimension().Height, size.Height);
	}
	EXPECT_EQ(grassMap->getColorFormat(), video::ECF_A8R8G8B8);
}

TEST_F(GrassMaps, NoGrassInTheBuildingOrAtTheTrunks)
{
	scene::IMesh* frame = smgr->getMesh((MEDIA + "models/luna-delFixed.obj").c_str())->getMesh(0);
	const core::aabbox3df box = frame->getBoundingBox();
	const core::vector3df b = centre + BUILDING_OFFSET;
	const f32 x0 = b.X + 100 * box.MinEdge.X - BLADE_REACH, x1 = b.X + 100 * box.MaxEdge.X + BLADE_REACH;
	const f32 z0 = b.Z + 100 * box.MinEdge.Z - BLADE_REACH, z1 = b.Z + 100 * box.MaxEdge.Z + BLADE_REACH;
	int underBuilding = 0, atTrunks = 0;
	forFieldCells([&](const Cell& c) {
		// Any spot of the cell within reach of the building's outline.
		const bool building = c.x + 50 > x0 && c.x - 50 < x1 && c.z + 50 > z0 && c.z - 50 < z1;
		bool trunk = false;
		for (const auto& t : TREE_OFFSETS)
		{
			const f32 dx = std::max(0.0f, std::fabs(centre.X + t[0] - c.x) - 50);
			const f32 dz = std::max(0.0f, std::fabs(centre.Z + t[1] - c.z) - 50);
			trunk = trunk || dx * dx + dz * dz < 40.0f * 40.0f;
		}
		underBuilding += building;
		atTrunks += trunk;
		if (building || trunk)
		{
			EXPECT_EQ(c.alpha, 0u) << "grass at " << c.x << ", " << c.z;
		}
	});
	EXPECT_GT(underBuilding, 30);
	EXPECT_GT(atTrunks, 10);
}

TEST_F(GrassMaps, GrassFollowsTheTerrainRockIsBare)
{
	// Mirrored maps would put grass on the steep hillsides and bare rock in the
	// meadow, since the hills are not symmetric.
	int steep = 0, bareSteep = 0, meadow = 0, grassyMeadow = 0;
	forFieldCells([&](const Cell& c) {
		const f32 s = slope(c.x, c.z);
		if (s > 0.65f)
		{
			++steep;
			bareSteep += c.alpha == 0;
		}
		if (s < 0.06f && std::fabs(ground(c.x, c.z) - (centre.Y + TREE_OFFSET_Y)) < 30)
		{
			++meadow;
			grassyMeadow += c.alpha >= 128;
		}
	});
	ASSERT_GT(steep, 20);
	ASSERT_GT(meadow, 500);
	EXPECT_GT(f32(bareSteep) / steep, 0.9f);
	EXPECT_GT(f32(grassyMeadow) / meadow, 0.75f);
}

TEST_F(GrassMaps, CardsStayBelowTheEyeWithSomeTallerTufts)
{
	// The atlas's blades reach 0.63 to 0.93 of their card (its test below):
	// cards of 20 to 46 units keep them between knee and thigh, well below the
	// eye at 55.
	int grassy = 0, outside = 0, taller = 0;
	forFieldCells([&](const Cell& c) {
		if (c.alpha == 0)
			return;
		++grassy;
		outside += c.height < 20 || c.height > 46;
		taller += c.height > 40;
	});
	ASSERT_GT(grassy, 3000);
	EXPECT_EQ(outside, 0);
	EXPECT_GT(f32(taller) / grassy, 0.01f);
}

TEST_F(GrassMaps, NoFlowerFillsATenthOfTheViewUpClose)
{
	// Each flower head, as a patch of atlas texels coloured unlike grass, on
	// the widest card (69 units) of the tallest height the map gives: each
	// texel seen from no nearer than the eye's height above it (55 units
	// above the ground), face on. The sum over a head bounds the share of the
	// view (88 x 72 degrees, 1.68 steradians) it can fill.
	f32 tallest = 0;
	forFieldCells([&](const Cell& c) {
		if (c.alpha > 0)
			tallest = std::max(tallest, c.height);
	});
	ASSERT_GT(tallest, 0.0f);
	const f32 EYE = 55, CARD_WIDTH = 69, VIEW = 1.68f;

	video::IImage* atlas = image("textures/grass.png");
	ASSERT_NE(atlas, nullptr);
	const u32 w = atlas->getDimension().Width / 4, h = atlas->getDimension().Height / 2;
	const f32 texelArea = (CARD_WIDTH / w) * (tallest / h);
	for (u32 column = 0; column < 4; ++column)
	{
		// Flood the flower texels of the cell into heads.
		std::vector<int> head(w * h, -1);
		auto flower = [&](u32 x, u32 y) {
			const video::SColor c = atlas->getPixel(column * w + x, h + y);
			const bool pale = std::min(c.getRed(), std::min(c.getGreen(), c.getBlue())) > 200;
			return c.getAlpha() > 128
				&& (c.getRed() > c.getGreen() + 30 || c.getBlue() > c.getGreen() || pale);
		};
		f32 largest = 0;
		int heads = 0;
		for (u32 start = 0; start < w * h; ++start)
		{
			if (head[start] >= 0 || !flower(start % w, start / w))
				continue;
			f32 share = 0;
			std::vector<u32> todo{start};
			head[start] = heads;
			while (!todo.empty())
			{
				const u32 i = todo.back();
				todo.pop_back();
				const u32 x = i % w, y = i / w;
				const f32 below = EYE - tallest * f32(h - y) / f32(h); // eye above the texel's top
				share += texelArea / std::max(1.0f, below * below) / VIEW;
				const u32 next[4] = {x > 0 ? i - 1 : i, x + 1 < w ? i + 1 : i, y > 0 ? i - w : i,
					y + 1 < h ? i + w : i};
				for (u32 j : next)
					if (head[j] < 0 && flower(j % w, j / w))
					{
						head[j] = heads;
						todo.push_back(j);
					}
			}
			++heads;
			largest = std::max(largest, share);
		}
		std::printf("flower cell %u: %d heads, the largest at most %.1f %% of the view\n", column,
			heads, 100 * largest);
		EXPECT_GT(heads, 0) << "cell " << column;
		EXPECT_LT(largest, 0.1f) << "cell " << column;
	}
	atlas->drop();
}

TEST_F(MediaScene, TerrainColourFollowsTheGround)
{
	// Look each heightmap vertex up where the engine maps the colour texture
	// onto it: meadow green in the level valley, no green cast on steep rock.
	video::IImage* colour = image("textures/terrain-texture.jpg");
	ASSERT_NE(colour, nullptr);
	const core::dimension2du size = colour->getDimension();
	scene::IMeshBuffer* buffer = terrain->getMesh()->getMeshBuffer(0);
	const video::S3DVertex2TCoords* vertices =
		static_cast<const video::S3DVertex2TCoords*>(buffer->getVertices());
	int flat = 0, green = 0, steep = 0, grey = 0;
	for (u32 i = 0; i < buffer->getVertexCount(); i += 7)
	{
		const core::vector3df p = vertices[i].Pos * core::vector3df(100, 4.4f, 100);
		const core::vector2df uv = vertices[i].TCoords;
		const u32 tx = std::min(size.Width - 1, u32(uv.X * size.Width));
		const u32 ty = std::min(size.Height - 1, u32(uv.Y * size.Height));
		if (p.X < 200 || p.Z < 200 || p.X > 12600 || p.Z > 12600)
			continue;
		const video::SColor c = colour->getPixel(tx, ty);
		const f32 s = slope(p.X, p.Z);
		const bool greenish = c.getGreen() > c.getRed() + 20 && c.getGreen() > c.getBlue() + 40;
		if (s < 0.05f)
		{
			++flat;
			green += greenish;
		}
		else if (s > 0.7f)
		{
			++steep;
			grey += !greenish;
		}
	}
	colour->drop();
	ASSERT_GT(flat, 100);
	ASSERT_GT(steep, 20);
	EXPECT_GT(f32(green) / flat, 0.7f);
	EXPECT_GT(f32(grey) / steep, 0.9f);
}

//! Mean absolute channel difference between two lines of texels.
f32 lineDifference(video::IImage* image, bool columns, u32 a, u32 b)
{
	const core::dimension2du size = image->getDimension();
	const u32 length = columns ? size.Height : size.Width;
	f32 sum = 0;
	for (u32 i = 0; i < length; ++i)
	{
		const video::SColor p = columns ? image->getPixel(a, i) : image->getPixel(i, a);
		const video::SColor q = columns ? image->getPixel(b, i) : image->getPixel(i, b);
		sum += std::abs(int(p.getRed()) - int(q.getRed())) + std::abs(int(p.getGreen()) - int(q.getGreen()))
			+ std::abs(int(p.getBlue()) - int(q.getBlue()));
	}
	return sum / (3.0f * length);
}

TEST_F(MediaScene, RepeatedTexturesTileWithoutSeams)
{
	// Bark wraps round branches and repeats along them; the detail map repeats
	// 100 times over the terrain; the stone repeats over the building.
	for (const char* file : {"textures/OakBark.png", "textures/AspenBark.png",
		     "textures/PineBark.png", "textures/WillowBark.png", "textures/grassDetailMap.jpg",
		     "textures/lite_earth_texture.jpg"})
	{
		video::IImage* tile = image(file);
		ASSERT_NE(tile, nullptr) << file;
		const core::dimension2du size = tile->getDimension();
		for (bool columns : {true, false})
		{
			const u32 last = (columns ? size.Width : size.Height) - 1;
			f32 inside = 0;
			for (u32 i = 1; i < last; i += 17)
				inside += lineDifference(tile, columns, i, i + 1);
			inside /= f32((last - 1 + 16) / 17);
			EXPECT_LE(lineDifference(tile, columns, last, 0), 1.5f * inside + 1.0f)
				<< file << (columns ? ": left and right edges" : ": top and bottom edges") << " do not meet";
		}
		tile->drop();
	}
}

TEST_F(MediaScene, LeavesFillTheirQuadWithCleanEdges)
{
	const struct
	{
		const char* file;
		f32 coverage; // needles and narrow leaves leave more of the quad clear
	} leaves[] = {{"textures/leaves/OakLeaf.png", 0.35f}, {"textures/leaves/AspenLeaf.png", 0.35f},
		{"textures/leaves/PineLeaf.png", 0.12f}, {"textures/leaves/WillowLeaf.png", 0.25f}};
	for (const auto& expected : leaves)
	{
		const char* file = expected.file;
		video::IImage* leaf = image(file);
		ASSERT_NE(leaf, nullptr) << file;
		ASSERT_EQ(leaf->getColorFormat(), video::ECF_A8R8G8B8) << file;
		const core::dimension2du size = leaf->getDimension();
		u32 covered = 0, edgeOpaque = 0, fringe = 0, darkFringe = 0;
		f32 leafLight = 0;
		for (u32 y = 0; y < size.Height; ++y)
			for (u32 x = 0; x < size.Width; ++x)
			{
				const video::SColor c = leaf->getPixel(x, y);
				if (c.getAlpha() > 128)
				{
					++covered;
					leafLight += c.getLightness();
				}
				if ((x == 0 || y == 0 || x == size.Width - 1 || y == size.Height - 1) && c.getAlpha() > 0)
					++edgeOpaque;
			}
		leafLight /= f32(covered);
		// Clear texels next to the leaf keep the leaf's colour, so filtering shows no dark rim.
		for (u32 y = 1; y + 1 < size.Height; ++y)
			for (u32 x = 1; x + 1 < size.Width; ++x)
			{
				if (leaf->getPixel(x, y).getAlpha() != 0)
					continue;
				bool nextToLeaf = false;
				for (int d = 0; d < 4; ++d)
					nextToLeaf = nextToLeaf
						|| leaf->getPixel(x + (d == 0) - (d == 1), y + (d == 2) - (d == 3)).getAlpha() > 128;
				if (!nextToLeaf)
					continue;
				++fringe;
				darkFringe += leaf->getPixel(x, y).getLightness() < 0.75f * leafLight;
			}
		leaf->drop();
		const f32 coverage = f32(covered) / f32(size.Width * size.Height);
		EXPECT_GT(coverage, expected.coverage) << file;
		EXPECT_EQ(edgeOpaque, 0u) << file;
		EXPECT_EQ(darkFringe, 0u) << file << ": " << darkFringe << " of " << fringe;
	}
}

TEST_F(MediaScene, GrassAtlasHasFourByTwoSeparateCells)
{
	video::IImage* atlas = image("textures/grass.png");
	ASSERT_NE(atlas, nullptr);
	ASSERT_EQ(atlas->getColorFormat(), video::ECF_A8R8G8B8);
	const core::dimension2du size = atlas->getDimension();
	ASSERT_EQ(size.Width % 4, 0u);
	ASSERT_EQ(size.Height % 2, 0u);
	const u32 w = size.Width / 4, h = size.Height / 2;
	std::vector<u32> grassTops; // per texel column of the common cells
	for (u32 row = 0; row < 2; ++row)
		for (u32 column = 0; column < 4; ++column)
		{
			u32 covered = 0, rim = 0, notGreen = 0, topFlower = h;
			std::vector<u32> tops(w, h);
			for (u32 y = 0; y < h; ++y)
				for (u32 x = 0; x < w; ++x)
				{
					const video::SColor c = atlas->getPixel(column * w + x, row * h + y);
					if (c.getAlpha() == 0)
						continue;
					++covered;
					rim += x == 0 || x == w - 1 || y == 0;
					const bool pale = std::min(c.getRed(), std::min(c.getGreen(), c.getBlue())) > 200;
					const bool flower = c.getAlpha() > 200
						&& (c.getRed() > c.getGreen() + 30 || c.getBlue() > c.getGreen() || pale);
					notGreen += flower;
					if (c.getAlpha() > 128)
					{
						tops[x] = std::min(tops[x], y);
						if (flower)
							topFlower = std::min(topFlower, y);
					}
				}
			const f32 coverage = f32(covered) / f32(w * h);
			EXPECT_GT(coverage, 0.05f) << "cell " << column << ", " << row;
			EXPECT_LT(coverage, 0.8f) << "cell " << column << ", " << row;
			EXPECT_EQ(rim, 0u) << "cell " << column << ", " << row << " runs into its neighbours";
			if (row == 0)
				for (u32 top : tops)
					if (top < h)
						grassTops.push_back(top);
			// Row 1 holds the rare ones: flowers, coloured unlike grass, whose
			// heads stand a little above the common grass.
			if (row == 1)
			{
				EXPECT_GT(notGreen, w * h / 500) << "cell " << column;
				ASSERT_FALSE(grassTops.empty());
				std::sort(grassTops.begin(), grassTops.end());
				EXPECT_LT(topFlower + h / 20, grassTops[grassTops.size() / 2]) << "cell " << column;
			}
		}
	atlas->drop();
}

//! Root mean square of interleaved stereo frames [from, from + count) of a
//! piece looped round its end, as a player that starts again at once plays it.
double loopedRms(const int16_t* pcm, size_t frames, long from, size_t count)
{
	double sum = 0;
	for (size_t k = 0; k < count; ++k)
	{
		const size_t i = size_t((from + long(k)) % long(frames) + long(frames)) % frames;
		sum += double(pcm[2 * i]) * pcm[2 * i] + double(pcm[2 * i + 1]) * pcm[2 * i + 1];
	}
	return std::sqrt(sum / double(2 * count));
}

//! The quietest 20 ms window (sliding by 1 ms) over the second before and
//! the second after the loop point, as a share of the whole piece's level.
double quietestAcrossTheLoop(const int16_t* pcm, size_t frames)
{
	const size_t window = size_t(bake::MUSIC_RATE / 50), step = size_t(bake::MUSIC_RATE / 1000);
	const double mean = loopedRms(pcm, frames, 0, frames);
	double quietest = 1e9;
	for (long at = -bake::MUSIC_RATE; at < bake::MUSIC_RATE; at += long(step))
		quietest = std::min(quietest, loopedRms(pcm, frames, at, window));
	return quietest / mean;
}

TEST(MediaMusic, PieceLoopsWithoutAClickOrADip)
{
	const std::vector<int16_t> samples = bake::composeMusic();
	ASSERT_EQ(samples.size(), size_t(2 * bake::MUSIC_FRAMES));
	EXPECT_GE(bake::MUSIC_FRAMES, 30 * bake::MUSIC_RATE);
	EXPECT_EQ(bake::MUSIC_FRAMES % bake::MUSIC_BAR_FRAMES, 0);

	const size_t n = size_t(bake::MUSIC_FRAMES);
	EXPECT_GT(loopedRms(samples.data(), n, 0, n), 0.05 * 32767) << "too quiet";
	int peak = 0;
	for (int16_t s : samples)
		peak = std::max(peak, std::abs(int(s)));
	EXPECT_LT(peak, 32000) << "clips";
	// The last sample runs on into the first: the step between them is no
	// bigger than the steps the piece takes anyway, which a click would be.
	int largestStep = 0;
	for (size_t i = 2; i < 2 * n; ++i)
		largestStep = std::max(largestStep, std::abs(int(samples[i]) - int(samples[i - 2])));
	for (size_t channel = 0; channel < 2; ++channel)
		EXPECT_LE(std::abs(int(samples[channel]) - int(samples[2 * n - 2 + channel])), largestStep)
			<< "channel " << channel;
	EXPECT_GT(quietestAcrossTheLoop(samples.data(), n), 0.1) << "the music dips at its loop point";
}

TEST(MediaMusic, DecodesToTheWholePieceAndNoMore)
{
	// SDL_mixer's decoder (mpg123) reads the encoder's delay and padding from
	// the Info tag: what it plays is exactly the piece, looped.
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0);
	ASSERT_EQ(Mix_OpenAudio(bake::MUSIC_RATE, AUDIO_S16SYS, 2, 2048), 0) << Mix_GetError();
	Mix_Chunk* chunk = Mix_LoadWAV((MEDIA + "deltaring.mp3").c_str());
	ASSERT_NE(chunk, nullptr) << Mix_GetError();
	const size_t frames = chunk->alen / 4;
	const int16_t* pcm = reinterpret_cast<const int16_t*>(chunk->abuf);
	EXPECT_EQ(frames, size_t(bake::MUSIC_FRAMES));
	// Decoded, it keeps its level across the loop point too: the encoder's
	// padding adds no gap there.
	const double quietest = quietestAcrossTheLoop(pcm, frames);
	std::printf("quietest 20 ms across the loop point, decoded: %.2f of the mean level\n", quietest);
	EXPECT_GT(quietest, 0.1);
	Mix_FreeChunk(chunk);
	Mix_CloseAudio();
	SDL_Quit();
	EXPECT_LT(readFile(MEDIA + "deltaring.mp3").size(), size_t(1 << 20));
}

//! What the mixer sends to the audio output, from a given moment on.
struct MixCapture
{
	std::mutex lock;
	std::condition_variable enough;
	std::vector<int16_t> pcm;
	size_t wanted = 0; //!< interleaved samples

	static void take(void* self, Uint8* stream, int bytes)
	{
		MixCapture& capture = *static_cast<MixCapture*>(self);
		std::lock_guard<std::mutex> hold(capture.lock);
		const int16_t* samples = reinterpret_cast<const int16_t*>(stream);
		const size_t count = size_t(bytes) / sizeof(int16_t);
		if (capture.pcm.size() < capture.wanted)
			capture.pcm.insert(capture.pcm.end(), samples, samples + count);
		if (capture.pcm.size() >= capture.wanted)
			capture.enough.notify_all();
	}
};

// The player itself, as the program starts it (looped music), listened to
// from shortly before the end of the piece until well after it began again.
TEST(MediaMusic, PlayerKeepsTheLevelAcrossTheLoopPoint)
{
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0);
	ASSERT_EQ(Mix_OpenAudio(bake::MUSIC_RATE, AUDIO_S16SYS, 2, 2048), 0) << Mix_GetError();
	Mix_Music* music = Mix_LoadMUS((MEDIA + "deltaring.mp3").c_str());
	ASSERT_NE(music, nullptr) << Mix_GetError();

	const double lead = 1.0, seconds = 2.5;
	const double length = double(bake::MUSIC_FRAMES) / bake::MUSIC_RATE;
	MixCapture capture;
	capture.wanted = size_t(2 * seconds * bake::MUSIC_RATE);
	Mix_PauseMusic();
	ASSERT_EQ(Mix_PlayMusic(music, -1), 0) << Mix_GetError();
	ASSERT_EQ(Mix_SetMusicPosition(length - lead), 0) << Mix_GetError();
	Mix_SetPostMix(&MixCapture::take, &capture);
	{
		std::unique_lock<std::mutex> hold(capture.lock);
		// Woken by the audio thread once enough has come; the limit only
		// keeps a broken output from hanging the test.
		capture.enough.wait_for(hold, std::chrono::seconds(60),
			[&] { return capture.pcm.size() >= capture.wanted; });
	}
	Mix_SetPostMix(nullptr, nullptr);
	Mix_HaltMusic();
	Mix_FreeMusic(music);
	Mix_CloseAudio();
	SDL_Quit();
	ASSERT_GE(capture.pcm.size(), capture.wanted) << "the output stopped";

	const std::vector<int16_t> piece = bake::composeMusic();
	const double mean = loopedRms(piece.data(), size_t(bake::MUSIC_FRAMES), 0, size_t(bake::MUSIC_FRAMES));
	const size_t window = size_t(bake::MUSIC_RATE / 50), frames = capture.pcm.size() / 2;
	double quietest = 1e9;
	for (size_t at = 0; at + window <= frames; at += size_t(bake::MUSIC_RATE / 1000))
		quietest = std::min(quietest, loopedRms(capture.pcm.data(), frames, long(at), window));
	std::printf("quietest 20 ms the player plays across the loop point: %.2f of the mean level\n",
		quietest / mean);
	EXPECT_GT(quietest / mean, 0.1) << "the player's loop dips";
}

} // namespace
