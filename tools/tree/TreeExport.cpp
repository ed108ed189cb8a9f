/*
 * Measures a generated tree and turns it into OBJ and MTL text. getLeafCorners makes a quad from
 * each stored leaf, both for the bounds in computeStats and for the faces in objText, so the two
 * agree. The text functions return strings and write no file, and the path helpers work out names
 * for the material file and its textures. The tree pointer must not be null, but its MeshBuffer
 * may be, which counts as a tree without branches.
 */
#include "TreeExport.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
		// An upright axis (0, 1, 0) crossed with the view gives (1, 0, 0), the same right as a
		// free leaf's; swapping the operands would mirror the quad.
		right = leaf.Axis.crossProduct(view);
		up = leaf.Axis;
	}
	const f32 roll = leaf.Roll * core::DEGTORAD;
	const f32 c = cosf(roll);
	const f32 s = sinf(roll);
	// Half extents along the rolled sides, so that the corners lie around Position. A positive
	// roll turns the leaf counter-clockwise for the viewer: at 90 degrees c is 0 and s is 1, and
	// the leaf's top points left.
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
		// The first point replaces the box instead of widening it, since a default box already has
		// a size that would be counted in. Without points HasBounds stays false.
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

namespace
{

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& out, const char* format, ...)
{
	char line[256];
	va_list args;
	va_start(args, format);
	// vsnprintf returns the length the whole line would have had, so a longer line is cut at 255
	// characters. The longest face record, twelve numbers of up to ten digits, needs 134.
	const int n = vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	if (n > 0)
		out.append(line, static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
}

std::string resolved(const std::string& path)
{
	// With a null buffer realpath allocates its result, which must be freed. It fails for a path
	// that does not exist.
	char* real = realpath(path.c_str(), nullptr);
	if (!real)
		return std::string();
	const std::string result = real;
	free(real);
	return result;
}

} // end anonymous namespace

std::string relativePath(const std::string& target, const std::string& folder)
{
	const std::string t = resolved(target);
	const std::string f = resolved(folder);
	if (t.empty())
		return target;
	if (f.empty())
		return t;
	auto split = [](const std::string& path) {
		std::vector<std::string> parts;
		std::string part;
		for (char c : path + "/")
		{
			if (c != '/')
				part += c;
			else if (!part.empty())
			{
				parts.push_back(part);
				part.clear();
			}
		}
		return parts;
	};
	const std::vector<std::string> tp = split(t), fp = split(f);
	// /a/tex/bark.png seen from /a/out/obj shares one part, so two "../" climb out and the result
	// is ../../tex/bark.png.
	size_t common = 0;
	while (common < tp.size() && common < fp.size() && tp[common] == fp[common])
		++common;
	std::string out;
	for (size_t i = common; i < fp.size(); ++i)
		out += "../";
	for (size_t i = common; i < tp.size(); ++i)
		out += tp[i] + (i + 1 < tp.size() ? "/" : "");
	return out;
}

std::string mtlPathFor(const std::string& objPath)
{
	const size_t slash = objPath.find_last_of('/');
	const size_t dot = objPath.find_last_of('.');
	// A dot in a folder's name is no extension: out.d/oak becomes out.d/oak.mtl. Nor is one right
	// after the slash: out/.obj becomes out/.obj.mtl.
	if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
		return objPath.substr(0, dot) + ".mtl";
	return objPath + ".mtl";
}

std::string mtlText(const SExportTextures& textures, const std::string& mtlFolder)
{
	// Without a texture the colours are those of the side view.
	std::string out = "# bark and leaves of a lunadel-tree export\n";
	out += "newmtl bark\nKa 1 1 1\nKd 0.45 0.33 0.22\nKs 0 0 0\nillum 1\n";
	if (!textures.Bark.empty())
		out += "map_Kd " + relativePath(textures.Bark, mtlFolder) + "\n";
	out += "\nnewmtl leaf\nKa 1 1 1\nKd 0.42 0.62 0.28\nKs 0 0 0\nillum 1\n";
	if (!textures.Leaf.empty())
	{
		// The leaf's alpha channel cuts it out.
		const std::string leaf = relativePath(textures.Leaf, mtlFolder);
		out += "map_Kd " + leaf + "\nmap_d " + leaf + "\n";
	}
	return out;
}

std::string objText(const scene::STreeMesh* tree, const std::string& title, const std::string& mtlName)
{
	std::string out;
	out.reserve(1 << 20);
	out += "# " + title + "\n";
	if (!mtlName.empty())
		out += "mtllib " + mtlName + "\n";
	const scene::CMeshBuffer<video::S3DVertex>* mb = tree->MeshBuffer;
	const u32 vertexCount = mb ? mb->Vertices.size() : 0;

	if (vertexCount > 0)
	{
		out += "o branches\n";
		if (!mtlName.empty())
			out += "usemtl bark\n";
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			appendf(out, "v %.9g %.9g %.9g\n", v.Pos.X, v.Pos.Y, v.Pos.Z);
		}
		// The engine's texture V runs down the image, OBJ's up.
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			appendf(out, "vt %.9g %.9g\n", v.TCoords.X, 1.0f - v.TCoords.Y);
		}
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			appendf(out, "vn %.6g %.6g %.6g\n", v.Normal.X, v.Normal.Y, v.Normal.Z);
		}
		for (u32 i = 0; i + 2 < mb->Indices.size(); i += 3)
		{
			const u32 a = mb->Indices[i] + 1, b = mb->Indices[i + 1] + 1, c = mb->Indices[i + 2] + 1;
			appendf(out, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
		}
	}

	if (tree->Leaves.size() > 0)
	{
		// Leaf corners follow the branch vertices; texture corners and the
		// leaf normal are shared by every quad.
		out += "o leaves\n";
		if (!mtlName.empty())
			out += "usemtl leaf\n";
		for (u32 i = 0; i < tree->Leaves.size(); ++i)
		{
			core::vector3df corners[4];
			getLeafCorners(tree->Leaves[i], corners);
			for (const core::vector3df& p : corners)
				appendf(out, "v %.9g %.9g %.9g\n", p.X, p.Y, p.Z);
		}
		out += "vt 0 1\nvt 1 1\nvt 1 0\nvt 0 0\nvn 0 0 -1\n";
		const u32 vt = vertexCount + 1;
		const u32 vn = vertexCount + 1;
		for (u32 i = 0; i < tree->Leaves.size(); ++i)
		{
			// OBJ counts from 1 through the whole file, separately for v, vt and vn. After 100
			// branch vertices the third leaf (i = 2) starts at v 109, while its vt and vn start at
			// 101.
			const u32 v = vertexCount + 4 * i + 1;
			appendf(out, "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u\n",
				v, vt, vn, v + 1, vt + 1, vn, v + 2, vt + 2, vn, v + 3, vt + 3, vn);
		}
	}
	return out;
}

} // end namespace tree
} // end namespace lunadel
