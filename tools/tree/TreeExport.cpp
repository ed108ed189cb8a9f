#include "TreeExport.h"

#include <cstdio>

using namespace irr;

namespace lunadel
{
namespace tree
{

void getLeafCorners(const scene::STreeLeaf& leaf, core::vector3df corners[4])
{
	const core::vector3df view(0.0f, 0.0f, 1.0f);
	core::vector3df right(1.0f, 0.0f, 0.0f);
	core::vector3df up(0.0f, 1.0f, 0.0f);
	if (leaf.HasAxis)
	{
		right = leaf.Axis.crossProduct(view);
		up = leaf.Axis;
	}
	const f32 roll = leaf.Roll * core::DEGTORAD;
	const f32 c = cosf(roll);
	const f32 s = sinf(roll);
	const core::vector3df a = (right * c + up * s) * (leaf.Size.Width / 2.0f);
	const core::vector3df b = (right * -s + up * c) * (leaf.Size.Height / 2.0f);
	corners[0] = leaf.Position - a + b;
	corners[1] = leaf.Position + a + b;
	corners[2] = leaf.Position + a - b;
	corners[3] = leaf.Position - a - b;
}

STreeStats computeStats(const scene::STreeMesh* tree, s32 levels)
{
	STreeStats stats;
	const scene::CMeshBuffer<video::S3DVertex>* mb = tree->MeshBuffer;
	stats.Vertices = mb ? mb->Vertices.size() : 0;
	stats.Triangles = mb ? mb->Indices.size() / 3 : 0;
	stats.Leaves = tree->Leaves.size();
	stats.Levels = levels;
	stats.HasBounds = false;

	auto add = [&stats](const core::vector3df& p) {
		if (stats.HasBounds)
			stats.Bounds.addInternalPoint(p);
		else
			stats.Bounds.reset(p);
		stats.HasBounds = true;
	};
	for (u32 i = 0; i < stats.Vertices; ++i)
		add(mb->Vertices[i].Pos);
	for (u32 i = 0; i < stats.Leaves; ++i)
	{
		core::vector3df corners[4];
		getLeafCorners(tree->Leaves[i], corners);
		for (const core::vector3df& p : corners)
			add(p);
	}
	return stats;
}

bool writeObj(const std::string& path, const scene::STreeMesh* tree, const std::string& title)
{
	FILE* f = fopen(path.c_str(), "w");
	if (!f)
		return false;

	fprintf(f, "# %s\n", title.c_str());
	const scene::CMeshBuffer<video::S3DVertex>* mb = tree->MeshBuffer;
	const u32 vertexCount = mb ? mb->Vertices.size() : 0;

	if (vertexCount > 0)
	{
		fprintf(f, "o branches\n");
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			fprintf(f, "v %.6g %.6g %.6g\n", v.Pos.X, v.Pos.Y, v.Pos.Z);
		}
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			fprintf(f, "vt %.6g %.6g\n", v.TCoords.X, v.TCoords.Y);
		}
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			fprintf(f, "vn %.6g %.6g %.6g\n", v.Normal.X, v.Normal.Y, v.Normal.Z);
		}
		for (u32 i = 0; i + 2 < mb->Indices.size(); i += 3)
		{
			const u32 a = mb->Indices[i] + 1, b = mb->Indices[i + 1] + 1, c = mb->Indices[i + 2] + 1;
			fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
		}
	}

	if (tree->Leaves.size() > 0)
	{
		// Leaf corners follow the branch vertices; texture corners and the
		// leaf normal are shared by every quad.
		fprintf(f, "o leaves\n");
		for (u32 i = 0; i < tree->Leaves.size(); ++i)
		{
			core::vector3df corners[4];
			getLeafCorners(tree->Leaves[i], corners);
			for (const core::vector3df& p : corners)
				fprintf(f, "v %.6g %.6g %.6g\n", p.X, p.Y, p.Z);
		}
		fprintf(f, "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 -1\n");
		const u32 vt = vertexCount + 1;
		const u32 vn = vertexCount + 1;
		for (u32 i = 0; i < tree->Leaves.size(); ++i)
		{
			const u32 v = vertexCount + 4 * i + 1;
			fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u\n",
				v, vt, vn, v + 1, vt + 1, vn, v + 2, vt + 2, vn, v + 3, vt + 3, vn);
		}
	}

	const bool ok = !ferror(f);
	return fclose(f) == 0 && ok;
}

} // end namespace tree
} // end namespace lunadel
