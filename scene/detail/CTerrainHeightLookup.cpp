#include "CTerrainHeightLookup.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// Built with -ffp-contract=off: a fused multiply-add would round differently
// from the engine's separate multiply and add.

namespace irr
{
namespace scene
{

CTerrainHeightLookup::CTerrainHeightLookup(ITerrainSceneNode* terrain)
	: Terrain(terrain), Vertices(nullptr), Size(0)
{
	if (!terrain || terrain->getType() != ESNT_TERRAIN)
		return;
	// With a zero rotation the engine's matrix is exactly the identity,
	// whichever precision its sines and cosines are worked out in.
	if (terrain->getRotation() != core::vector3df(0, 0, 0))
		return;
	IMesh* mesh = terrain->getMesh();
	if (!mesh || mesh->getMeshBufferCount() == 0)
		return;
	const IMeshBuffer* buffer = mesh->getMeshBuffer(0);
	if (!buffer || buffer->getVertexType() != video::EVT_2TCOORDS)
		return;
	const u32 count = buffer->getVertexCount();
	const s32 size = static_cast<s32>(std::lround(std::sqrt(static_cast<f64>(count))));
	if (count == 0 || static_cast<u32>(size) * static_cast<u32>(size) != count)
		return;

	Rotation.setRotationDegrees(terrain->getRotation());
	Position = terrain->getPosition();
	Scale = terrain->getScale();
	Size = size;
	Vertices = static_cast<const video::S3DVertex2TCoords*>(buffer->getVertices());
	if (!agreesWithEngine())
		Vertices = nullptr;
}

f32 CTerrainHeightLookup::lookUp(f32 x, f32 z) const
{
	// The engine's steps in its order: rotate, move, scale into grid units,
	// then interpolate on the triangle of the grid cell the point lies in.
	core::vector3df pos(x, 0.0f, z);
	Rotation.rotateVect(pos);
	pos -= Position;
	pos /= Scale;

	// The engine floors first and tests the cell index; its floor lies in
	// 0..Size-2 exactly when the coordinate lies in [0, Size - 1), and there
	// truncation is the floor. A coordinate that is not a number fails too.
	const f32 last = static_cast<f32>(Size - 1);
	if (!(pos.X >= 0.f && pos.X < last && pos.Z >= 0.f && pos.Z < last))
		return -FLT_MAX;
	const s32 X = static_cast<s32>(pos.X);
	const s32 Z = static_cast<s32>(pos.Z);

	const f32 a = Vertices[X * Size + Z].Pos.Y;
	const f32 b = Vertices[(X + 1) * Size + Z].Pos.Y;
	const f32 c = Vertices[X * Size + (Z + 1)].Pos.Y;
	const f32 d = Vertices[(X + 1) * Size + (Z + 1)].Pos.Y;
	const f32 dx = pos.X - X;
	const f32 dz = pos.Z - Z;

	f32 height;
	if (dx > dz)
		height = a + (d - b) * dz + (b - a) * dx;
	else
		height = a + (d - c) * dx + (c - a) * dz;
	height *= Scale.Y;
	height += Position.Y;
	return height;
}

bool CTerrainHeightLookup::agreesWithEngine() const
{
	// Points inside three different cells, on both triangles of a cell, and
	// one beyond the far edge: a grid laid out other than assumed shows here.
	const f32 span = static_cast<f32>(Size - 1);
	const f32 probes[][2] = {{0.3f, 0.6f}, {0.71f, 0.29f}, {0.5f, 0.37f}, {1.5f, 0.5f}};
	for (const auto& probe : probes)
	{
		const f32 x = Position.X + probe[0] * span * Scale.X;
		const f32 z = Position.Z + probe[1] * span * Scale.Z;
		const f32 ours = lookUp(x, z);
		const f32 engine = Terrain->getHeight(x, z);
		if (std::memcmp(&ours, &engine, sizeof ours) != 0)
			return false;
	}
	return true;
}

} // end namespace scene
} // end namespace irr
