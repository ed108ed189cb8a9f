// The building: a small temple on three steps, a ring of columns round a
// walled room with a door towards the walk's start, under a gabled roof; and
// its stone texture.

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Bake.h"
#include "Layout.h"
#include "Noise.h"
#include "Random.h"

namespace bake
{

namespace
{

struct Vec3
{
	float x, y, z;
};

Vec3 cross(const Vec3& a, const Vec3& b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vec3& a, const Vec3& b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

//! Collects polygons and writes them as Wavefront OBJ. Positions are in the
//! file's own right-handed frame; the engine's loader mirrors X on reading,
//! so what lies at -X here stands at +X in the scene.
class ObjBuilder
{
public:
	//! A flat polygon, turned so that it faces `outward`.
	void polygon(std::vector<Vec3> points, const Vec3& outward)
	{
		Vec3 normal = {0, 0, 0};
		for (size_t i = 0; i < points.size(); ++i)
		{
			const Vec3 c = cross(points[i], points[(i + 1) % points.size()]);
			normal = {normal.x + c.x, normal.y + c.y, normal.z + c.z};
		}
		if (dot(normal, outward) < 0.0f)
			points = std::vector<Vec3>(points.rbegin(), points.rend());
		const float length = std::sqrt(dot(outward, outward));
		const int n = index(Normals, {outward.x / length, outward.y / length, outward.z / length});
		std::vector<std::pair<int, int>> face;
		for (const Vec3& p : points)
			face.push_back({index(Positions, p), n});
		Faces.push_back(face);
		Triangles += int(points.size()) - 2;
	}

	void box(const Vec3& lo, const Vec3& hi, bool withBottom = true)
	{
		const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
		polygon({{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}}, {0, 1, 0});
		if (withBottom)
			polygon({{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {0, -1, 0});
		polygon({{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}, {-1, 0, 0});
		polygon({{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}, {1, 0, 0});
		polygon({{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}, {0, 0, -1});
		polygon({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, {0, 0, 1});
	}

	//! A round piece standing on the ground plane at (x, z): a frustum of
	//! `sides` flat faces from radius r0 at y0 to r1 at y1, without caps.
	void frustum(float x, float z, float y0, float y1, float r0, float r1, int sides)
	{
		const float pi = 3.14159265f;
		for (int i = 0; i < sides; ++i)
		{
			const float a0 = 2.0f * pi * float(i) / float(sides);
			const float a1 = 2.0f * pi * float(i + 1) / float(sides);
			const float am = 0.5f * (a0 + a1);
			polygon({{x + r0 * std::cos(a0), y0, z + r0 * std::sin(a0)},
					{x + r0 * std::cos(a1), y0, z + r0 * std::sin(a1)},
					{x + r1 * std::cos(a1), y1, z + r1 * std::sin(a1)},
					{x + r1 * std::cos(a0), y1, z + r1 * std::sin(a0)}},
				{std::cos(am), (r0 - r1) / (y1 - y0), std::sin(am)});
		}
	}

	int triangles() const { return Triangles; }

	std::string text(const std::string& header) const
	{
		std::string out = header;
		char line[96];
		for (const Vec3& p : PositionList)
		{
			std::snprintf(line, sizeof(line), "v %.4f %.4f %.4f\n", p.x, p.y, p.z);
			out += line;
		}
		for (const Vec3& n : NormalList)
		{
			std::snprintf(line, sizeof(line), "vn %.4f %.4f %.4f\n", n.x, n.y, n.z);
			out += line;
		}
		out += "g temple\nusemtl stone\n";
		for (const auto& face : Faces)
		{
			out += "f";
			for (const auto& corner : face)
			{
				std::snprintf(line, sizeof(line), " %d//%d", corner.first + 1, corner.second + 1);
				out += line;
			}
			out += "\n";
		}
		return out;
	}

private:
	using Key = std::tuple<long, long, long>;
	struct Table
	{
		std::map<Key, int> lookup;
		std::vector<Vec3>* list;
	};

	int index(Table& table, const Vec3& v)
	{
		const Key key(std::lround(v.x * 10000.0f), std::lround(v.y * 10000.0f),
			std::lround(v.z * 10000.0f));
		const auto found = table.lookup.find(key);
		if (found != table.lookup.end())
			return found->second;
		const int i = int(table.list->size());
		table.list->push_back(v);
		table.lookup[key] = i;
		return i;
	}

	std::vector<Vec3> PositionList;
	std::vector<Vec3> NormalList;
	Table Positions = {{}, &PositionList};
	Table Normals = {{}, &NormalList};
	std::vector<std::vector<std::pair<int, int>>> Faces;
	int Triangles = 0;
};

// Model units; the scene scales by 100. The door faces -X in the file (+X
// in the scene, towards the walk's start).
constexpr float STEP_HEIGHT = BUILDING_PLINTH_TOP / 3.0f;
constexpr float STEP_DEPTH = 0.25f;
constexpr float FLOOR_Y = BUILDING_PLINTH_TOP;
constexpr float COLUMN_TOP = 3.6f;
constexpr float ENTABLATURE_TOP = 4.48f;
constexpr float ROOF_APEX = 5.35f;
constexpr int COLUMN_SIDES = 16;
constexpr int COLUMNS_LONG = 6;
constexpr int COLUMNS_SHORT = 4;
constexpr float COLUMN_SPAN_X = 3.4f;
constexpr float COLUMN_SPAN_Z = 2.1f;

void addSteps(ObjBuilder& mesh)
{
	for (int i = 0; i < 3; ++i)
	{
		const float hx = BUILDING_HALF_X - STEP_DEPTH * float(i);
		const float hz = BUILDING_HALF_Z - STEP_DEPTH * float(i);
		// The lowest step reaches down as a foundation, for ground that is not quite level.
		const float bottom = i == 0 ? -BUILDING_FOUNDATION_DEPTH : STEP_HEIGHT * float(i);
		mesh.box({-hx, bottom, -hz}, {hx, STEP_HEIGHT * float(i + 1), hz}, i == 0);
	}
}

void addColumn(ObjBuilder& mesh, float x, float z)
{
	mesh.box({x - 0.3f, FLOOR_Y, z - 0.3f}, {x + 0.3f, FLOOR_Y + 0.1f, z + 0.3f}, false);
	mesh.frustum(x, z, FLOOR_Y + 0.1f, FLOOR_Y + 0.17f, 0.29f, 0.25f, COLUMN_SIDES);
	mesh.frustum(x, z, FLOOR_Y + 0.17f, 3.3f, 0.25f, 0.21f, COLUMN_SIDES);
	mesh.frustum(x, z, 3.3f, 3.45f, 0.21f, 0.31f, COLUMN_SIDES);
	mesh.box({x - 0.34f, 3.45f, z - 0.34f}, {x + 0.34f, COLUMN_TOP, z + 0.34f});
}

void addColonnade(ObjBuilder& mesh)
{
	for (int i = 0; i < COLUMNS_LONG; ++i)
	{
		const float x = -COLUMN_SPAN_X + 2.0f * COLUMN_SPAN_X * float(i) / float(COLUMNS_LONG - 1);
		addColumn(mesh, x, -COLUMN_SPAN_Z);
		addColumn(mesh, x, COLUMN_SPAN_Z);
	}
	for (int j = 1; j + 1 < COLUMNS_SHORT; ++j)
	{
		const float z = -COLUMN_SPAN_Z + 2.0f * COLUMN_SPAN_Z * float(j) / float(COLUMNS_SHORT - 1);
		addColumn(mesh, -COLUMN_SPAN_X, z);
		addColumn(mesh, COLUMN_SPAN_X, z);
	}
}

void addRoom(ObjBuilder& mesh)
{
	const float front = -2.5f, back = 2.7f, side = 1.35f, wall = 0.22f;
	const float door = 0.55f, doorTop = 2.7f;
	mesh.box({back - wall, FLOOR_Y, -side}, {back, COLUMN_TOP, side}, false);
	mesh.box({front, FLOOR_Y, side - wall}, {back, COLUMN_TOP, side}, false);
	mesh.box({front, FLOOR_Y, -side}, {back, COLUMN_TOP, -side + wall}, false);
	mesh.box({front, FLOOR_Y, -side}, {front + wall, COLUMN_TOP, -door}, false);
	mesh.box({front, FLOOR_Y, door}, {front + wall, COLUMN_TOP, side}, false);
	mesh.box({front, doorTop, -door}, {front + wall, COLUMN_TOP, door});
	// An altar block at the back of the room.
	mesh.box({1.6f, FLOOR_Y, -0.45f}, {2.2f, 1.3f, 0.45f}, false);
}

void addRoof(ObjBuilder& mesh)
{
	mesh.box({-3.74f, COLUMN_TOP, -2.44f}, {3.74f, 4.0f, 2.44f});
	mesh.box({-3.7f, 4.0f, -2.4f}, {3.7f, 4.32f, 2.4f}, false);
	mesh.box({-3.92f, 4.32f, -2.62f}, {3.92f, ENTABLATURE_TOP, 2.62f});

	const float x0 = -3.98f, x1 = 3.98f, hz = 2.7f, y0 = ENTABLATURE_TOP, y1 = ROOF_APEX;
	mesh.polygon({{x0, y0, -hz}, {x1, y0, -hz}, {x1, y1, 0}, {x0, y1, 0}}, {0, hz, -(y1 - y0)});
	mesh.polygon({{x0, y0, hz}, {x1, y0, hz}, {x1, y1, 0}, {x0, y1, 0}}, {0, hz, y1 - y0});
	mesh.polygon({{x0, y0, -hz}, {x0, y0, hz}, {x0, y1, 0}}, {-1, 0, 0});
	mesh.polygon({{x1, y0, -hz}, {x1, y0, hz}, {x1, y1, 0}}, {1, 0, 0});
	mesh.polygon({{x0, y0, -hz}, {x1, y0, -hz}, {x1, y0, hz}, {x0, y0, hz}}, {0, -1, 0});
}

//! Pale limestone laid in courses of blocks, as the program maps it flat
//! onto every face along whichever axis suits the face: the texture spans
//! about 1000 scene units, a block about 60 x 30. Grey with a little blue,
//! so that the moonlit ambient light leaves it pale rather than navy, and
//! joints and weathering dark enough to show by lantern and by moonlight.
Raster stoneTexture()
{
	const int size = 512, period = 8;
	const int courses = 32, blocksPerCourse = 16;
	Raster raster(size, size);
	for (int y = 0; y < size; ++y)
	{
		for (int x = 0; x < size; ++x)
		{
			const float fx = float(x) * period / size, fy = float(y) * period / size;
			const float cloud = fractalNoise(fx, fy, 5, 81, period, period);
			const float vein = 1.0f - std::fabs(fractalNoise(fx * 0.5f, fy * 0.5f, 4, 82, period / 2, period / 2));
			const CellDistances pores = cellNoise(fx * 6.0f, fy * 6.0f, 83, period * 6, period * 6);
			const float pore = 1.0f - smoothstep(0.05f, 0.16f, pores.nearest);

			// Courses of blocks, every other course shifted by half a block;
			// each block a shade of its own.
			// Texel centres, so that the joints on opposite edges meet.
			const float cy = (float(y) + 0.5f) * courses / size;
			const int course = int(cy);
			const float cx = (float(x) + 0.5f) * blocksPerCourse / size + (course % 2 ? 0.5f : 0.0f);
			const int block = int(std::floor(cx));
			const float inX = cx - float(block), inY = cy - float(course);
			const float joint = std::min(std::min(inX, 1.0f - inX) * 2.0f, std::min(inY, 1.0f - inY));
			const float mortar = 1.0f - smoothstep(0.02f, 0.07f, joint);
			const uint32_t h = hashPoint(block % blocksPerCourse, course, 0, 84);
			const float blockShade = 0.74f + 0.32f * float(h & 0xffff) / 65535.0f;

			Rgba stone = mix(rgb255(236, 232, 222), rgb255(196, 192, 180), 0.5f + 0.5f * cloud);
			stone = scaled(stone, blockShade);
			stone = mix(stone, rgb255(150, 146, 136), 0.5f * std::pow(vein, 12.0f));
			stone = scaled(stone, 1.0f - 0.22f * pore * (0.5f + 0.5f * std::fabs(cloud)));
			stone = mix(stone, rgb255(70, 70, 68), 0.75f * mortar);
			raster.at(x, y) = Rgba(std::min(1.0f, stone.r), std::min(1.0f, stone.g), std::min(1.0f, stone.b));
		}
	}
	return raster;
}

} // namespace

void bakeBuilding(BakeTarget& target)
{
	ObjBuilder mesh;
	addSteps(mesh);
	addColonnade(mesh);
	addRoom(mesh);
	addRoof(mesh);
	char header[256];
	std::snprintf(header, sizeof(header),
		"# Lunadel temple, made by lunadel-bake: %d triangles, base at the origin,\n"
		"# 1 unit = 100 scene units.\n"
		"mtllib luna-delFixed.mtl\n",
		mesh.triangles());
	target.text("models/luna-delFixed.obj", mesh.text(header));
	// The stone's material: white, without shine, and a faint glow of its own
	// that stands for the moonlight the scene's dim blue ambient light leaves
	// out, as the terrain's detail map does for the ground. Warm, so that
	// with the ambient light's blue it comes out a pale blue grey.
	target.text("models/luna-delFixed.mtl",
		"# The temple's stone, made by lunadel-bake.\n"
		"newmtl stone\n"
		"Ka 1.000 1.000 1.000\n"
		"Kd 1.000 1.000 1.000\n"
		"Ks 0.000 0.000 0.000\n"
		"Ke 0.100 0.100 0.035\n"
		"illum 1\n");
	target.image(stoneTexture(), "textures/lite_earth_texture.jpg", ImageKind::Jpeg, 90);
}

} // namespace bake
