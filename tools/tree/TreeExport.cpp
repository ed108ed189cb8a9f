#include "TreeExport.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SafeOutput.h"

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

namespace
{

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& out, const char* format, ...)
{
	char line[256];
	va_list args;
	va_start(args, format);
	const int n = vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	if (n > 0)
		out.append(line, static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1);
}

std::string nameOf(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

//! The folder part of a path with its slash; empty for a bare name.
std::string folderWithSlash(const std::string& path)
{
	const size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string stemOf(const std::string& name)
{
	const size_t dot = name.find_last_of('.');
	return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string extensionOf(const std::string& name)
{
	const size_t dot = name.find_last_of('.');
	return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

//! The direction a free leaf is seen from in the export: golden-angle turns
//! about the vertical, tilted up and down by a second such sequence.
core::vector3df spreadDirection(u32 index)
{
	const f64 goldenAngle = 2.399963229728653;
	const f64 yaw = goldenAngle * index;
	const f64 t = std::fmod(index * 0.7548776662466927, 1.0);
	const f64 pitch = (t - 0.5) * 70.0 * core::DEGTORAD64;
	return core::vector3df(static_cast<f32>(sin(yaw) * cos(pitch)), static_cast<f32>(sin(pitch)),
		static_cast<f32>(cos(yaw) * cos(pitch)));
}

const f32 PARALLEL = 1e-3f;

} // end anonymous namespace

void getExportLeafCorners(const scene::STreeLeaf& leaf, u32 index, core::vector3df corners[4], core::vector3df& normal)
{
	const core::vector3df view = spreadDirection(index);
	core::vector3df right, up;
	core::vector3df axis = leaf.Axis;
	if (leaf.HasAxis && axis.getLength() > PARALLEL)
	{
		// Hanging along its axis, turned about it towards the direction of
		// its place in the spread.
		up = axis.normalize();
		right = up.crossProduct(view);
		if (right.getLength() < PARALLEL)
			right = up.crossProduct(core::vector3df(0.0f, 0.0f, 1.0f));
		if (right.getLength() < PARALLEL)
			right = up.crossProduct(core::vector3df(1.0f, 0.0f, 0.0f));
		right.normalize();
	}
	else
	{
		right = core::vector3df(0.0f, 1.0f, 0.0f).crossProduct(view).normalize();
		up = view.crossProduct(right).normalize();
	}
	normal = up.crossProduct(right).normalize();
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

bool hasArea(const core::vector3df& a, const core::vector3df& b, const core::vector3df& c)
{
	const core::vector3d<f64> p(a.X, a.Y, a.Z), q(b.X, b.Y, b.Z), r(c.X, c.Y, c.Z);
	const core::vector3d<f64> u = q - p, v = r - p;
	const f64 longest = core::max_(u.getLengthSQ(), v.getLengthSQ(), (r - q).getLengthSQ());
	// Twice the area against the longest side squared: a sliver of a real
	// tree is far above this, a line or a point is at it.
	return longest > 0.0 && u.crossProduct(v).getLength() > 1e-7 * longest;
}

std::string safeFileName(const std::string& name)
{
	std::string out = name;
	for (char& ch : out)
	{
		const unsigned char c = static_cast<unsigned char>(ch);
		if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '#' || c == '/')
			ch = '_';
	}
	// A name of a leading '-' reads as an option in some readers' tools.
	if (!out.empty() && out[0] == '-')
		out[0] = '_';
	return out;
}

std::string escapeControls(const std::string& text)
{
	std::string out;
	for (char ch : text)
	{
		const unsigned char c = static_cast<unsigned char>(ch);
		if (c < ' ' || c == 0x7f || c == '\\')
			appendf(out, "\\x%02x", c);
		else
			out += ch;
	}
	return out;
}

std::string mtlPathFor(const std::string& objPath)
{
	const std::string name = nameOf(objPath);
	return folderWithSlash(objPath) + safeFileName(stemOf(name)) + ".mtl";
}

std::string textureCopyName(const std::string& objPath, const std::string& role, const std::string& texturePath)
{
	std::string extension = extensionOf(nameOf(texturePath));
	for (char& c : extension)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return safeFileName(stemOf(nameOf(objPath)) + "-" + role + extension);
}

std::vector<STextureCopy> textureCopies(const std::string& objPath, const SExportTextures& textures)
{
	std::vector<STextureCopy> copies;
	const std::pair<const char*, const std::string*> given[2] = {{"bark", &textures.Bark}, {"leaf", &textures.Leaf}};
	for (const auto& g : given)
	{
		if (g.second->empty())
			continue;
		STextureCopy copy;
		copy.Role = g.first;
		copy.Source = *g.second;
		copy.Name = textureCopyName(objPath, copy.Role, copy.Source);
		copy.Target = folderWithSlash(objPath) + copy.Name;
		copy.Kept = output::identify(copy.Source).sameFileAs(output::identify(copy.Target));
		copies.push_back(copy);
	}
	return copies;
}

bool readTextureBytes(const std::string& path, std::string& bytes, std::string& why)
{
	const long long MAX_BYTES = 64ll << 20;
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
	{
		why = "cannot read texture " + path + ": " + (S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file");
		return false;
	}
	if (st.st_size > MAX_BYTES)
	{
		why = "texture " + path + " is larger than 64 MB";
		return false;
	}
	FILE* in = fopen(path.c_str(), "rb");
	if (!in)
	{
		why = "cannot read texture " + path + ": " + std::strerror(errno);
		return false;
	}
	bytes.resize(static_cast<size_t>(st.st_size));
	const size_t n = bytes.empty() ? 0 : fread(&bytes[0], 1, bytes.size(), in);
	const bool more = fgetc(in) != EOF;
	fclose(in);
	if (n != bytes.size() || more)
	{
		why = "cannot read texture " + path + ": it changed while it was read";
		return false;
	}
	return true;
}

std::string mtlText(const SExportTextures& names)
{
	// Without a texture the colours are those of the side view.
	std::string out = "# bark and leaves of a lunadel-tree export\n";
	out += "newmtl bark\nKa 1 1 1\nKd 0.45 0.33 0.22\nKs 0 0 0\nillum 1\n";
	if (!names.Bark.empty())
		out += "map_Kd " + safeFileName(names.Bark) + "\n";
	out += "\nnewmtl leaf\nKa 1 1 1\nKd 0.42 0.62 0.28\nKs 0 0 0\nillum 1\n";
	if (!names.Leaf.empty())
	{
		// The leaf's alpha channel cuts it out.
		const std::string leaf = safeFileName(names.Leaf);
		out += "map_Kd " + leaf + "\nmap_d " + leaf + "\n";
	}
	return out;
}

std::string objText(const scene::STreeMesh* tree, const std::string& title, const std::string& mtlName, f32 scale)
{
	std::string out;
	out.reserve(1 << 20);
	out += "# " + escapeControls(title) + "\n";
	if (!mtlName.empty())
		out += "mtllib " + safeFileName(mtlName) + "\n";
	const scene::CMeshBuffer<video::S3DVertex>* mb = tree->MeshBuffer;
	const u32 vertexCount = mb ? mb->Vertices.size() : 0;

	if (vertexCount > 0)
	{
		out += "o branches\n";
		if (!mtlName.empty())
			out += "usemtl bark\n";
		for (u32 i = 0; i < vertexCount; ++i)
		{
			const core::vector3df p = mb->Vertices[i].Pos * scale;
			appendf(out, "v %.9g %.9g %.9g\n", p.X, p.Y, p.Z);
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
			const u32 ia = mb->Indices[i], ib = mb->Indices[i + 1], ic = mb->Indices[i + 2];
			if (ia >= vertexCount || ib >= vertexCount || ic >= vertexCount
				|| !hasArea(mb->Vertices[ia].Pos, mb->Vertices[ib].Pos, mb->Vertices[ic].Pos))
				continue;
			const u32 a = ia + 1, b = ib + 1, c = ic + 1;
			appendf(out, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
		}
	}

	const u32 leafCount = tree->Leaves.size();
	if (leafCount > 0)
	{
		// Leaf corners follow the branch vertices, then the four texture
		// corners every quad shares, then each leaf's front and back normal.
		out += "o leaves\n";
		if (!mtlName.empty())
			out += "usemtl leaf\n";
		std::vector<core::vector3df> normals(leafCount);
		for (u32 i = 0; i < leafCount; ++i)
		{
			core::vector3df corners[4];
			getExportLeafCorners(tree->Leaves[i], i, corners, normals[i]);
			for (const core::vector3df& corner : corners)
			{
				const core::vector3df p = corner * scale;
				appendf(out, "v %.9g %.9g %.9g\n", p.X, p.Y, p.Z);
			}
		}
		out += "vt 0 1\nvt 1 1\nvt 1 0\nvt 0 0\n";
		for (const core::vector3df& n : normals)
			appendf(out, "vn %.6g %.6g %.6g\nvn %.6g %.6g %.6g\n", n.X, n.Y, n.Z, -n.X, -n.Y, -n.Z);
		const u32 vt = vertexCount + 1;
		for (u32 i = 0; i < leafCount; ++i)
		{
			const u32 v = vertexCount + 4 * i + 1;
			const u32 front = vertexCount + 2 * i + 1, back = front + 1;
			appendf(out, "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u\n",
				v, vt, front, v + 1, vt + 1, front, v + 2, vt + 2, front, v + 3, vt + 3, front);
			appendf(out, "f %u/%u/%u %u/%u/%u %u/%u/%u %u/%u/%u\n",
				v + 3, vt + 3, back, v + 2, vt + 2, back, v + 1, vt + 1, back, v, vt, back);
		}
	}
	return out;
}

} // end namespace tree
} // end namespace lunadel
