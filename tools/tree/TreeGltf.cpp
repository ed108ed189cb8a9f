/*
 * Builds a glTF 2.0 model in memory and serialises it to a byte string. gltfBytes drives the work:
 * it makes the two materials with their embedded textures, then the branch and leaf meshes, then a
 * scene for each level of detail. SBuilder appends all binary data to one shared buffer and hands
 * back indices, by which glTF objects refer to each other. The order matters: materials are
 * numbered as they are made, and the buffer joins the model only after the last byte is in it.
 */
#include "TreeGltf.h"
#include "RegularFile.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <tiny_gltf.h>

using namespace irr;

namespace lunadel
{
namespace tree
{

namespace
{

//! Embedded textures above this size are refused; ours are a few hundred KB.
const long long MAX_TEXTURE_BYTES = 64ll << 20;

// glTF is right-handed with +Y up, the engine left-handed with +Y up: the
// Z axis turns round. The mirror also turns the engine's clockwise front
// faces into glTF's counter-clockwise ones, so indices keep their order.
core::vector3df toGltf(const core::vector3df& v)
{
	// Normals pass through here as well as positions, so that both are mirrored alike: (1, 2, 3)
	// becomes (1, 2, -3).
	return core::vector3df(v.X, v.Y, -v.Z);
}

// Collects the model and its binary data. The add methods return the index of what they added, and
// addMesh and the two methods that end in it return -1 when there is nothing to draw.
struct SBuilder
{
	tinygltf::Model Model;
	// The caller's vector, held by reference: it must outlive the builder and take no other writes
	// in between, as the views store offsets into it.
	std::vector<unsigned char>& Data;
	// Applied to positions and not to normals, which must keep their length.
	f32 Scale;

	SBuilder(std::vector<unsigned char>& data, f32 scale)
		: Data(data), Scale(scale) {}

	int addView(const void* bytes, size_t size, int target)
	{
		// glTF wants float and 32-bit index data at offsets that are multiples of 4, and a texture
		// may have any length. After 10 bytes two zeros are added and the next view starts at 12;
		// the padding belongs to no view, so it must come before byteOffset is taken.
		while (Data.size() % 4)
			Data.push_back(0);
		tinygltf::BufferView view;
		view.buffer = 0;
		view.byteOffset = Data.size();
		view.byteLength = size;
		view.target = target;
		const unsigned char* p = static_cast<const unsigned char*>(bytes);
		Data.insert(Data.end(), p, p + size);
		Model.bufferViews.push_back(view);
		return static_cast<int>(Model.bufferViews.size() - 1);
	}

	// `values` holds whole elements one after another, so its size must be a multiple of
	// `components`: 12 floats of 3 components make 4 elements. `bounds` is set for positions, for
	// which glTF requires the minimum and maximum.
	int addAccessor(const std::vector<float>& values, int type, int components, bool bounds)
	{
		tinygltf::Accessor a;
		a.bufferView = addView(values.data(), values.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
		a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
		a.type = type;
		a.count = values.size() / components;
		if (bounds && a.count > 0)
		{
			// Starting from the first element rather than from zero keeps the origin out of the
			// bounds when no vertex lies there.
			a.minValues.assign(values.begin(), values.begin() + components);
			a.maxValues = a.minValues;
			for (size_t i = 0; i < values.size(); ++i)
			{
				// The remainder picks the axis: value 7 of a three-component list is the Y of the
				// third element.
				double& lo = a.minValues[i % components];
				double& hi = a.maxValues[i % components];
				lo = std::min(lo, static_cast<double>(values[i]));
				hi = std::max(hi, static_cast<double>(values[i]));
			}
		}
		Model.accessors.push_back(a);
		return static_cast<int>(Model.accessors.size() - 1);
	}

	int addIndices(const std::vector<u32>& indices)
	{
		tinygltf::Accessor a;
		a.bufferView = addView(indices.data(), indices.size() * sizeof(u32), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
		// 32-bit indices let one mesh hold more than 65535 vertices, which four corners a leaf
		// soon reach.
		a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
		a.type = TINYGLTF_TYPE_SCALAR;
		a.count = indices.size();
		Model.accessors.push_back(a);
		return static_cast<int>(Model.accessors.size() - 1);
	}

	//! A mesh of one triangle list; -1 when it has no triangles.
	int addMesh(const std::string& name, const std::vector<float>& positions,
		const std::vector<float>& normals, const std::vector<float>& uvs,
		const std::vector<float>& colours, const std::vector<u32>& indices, int material)
	{
		// Tested before the first accessor is made, so that a mesh without triangles leaves no
		// unused data in the buffer.
		if (indices.empty())
			return -1;
		tinygltf::Primitive p;
		p.attributes["POSITION"] = addAccessor(positions, TINYGLTF_TYPE_VEC3, 3, true);
		p.attributes["NORMAL"] = addAccessor(normals, TINYGLTF_TYPE_VEC3, 3, false);
		p.attributes["TEXCOORD_0"] = addAccessor(uvs, TINYGLTF_TYPE_VEC2, 2, false);
		// glTF multiplies COLOR_0 into the material's base colour, which is how a leaf's own tint
		// reaches its texture. Branches pass an empty list and get no such attribute.
		if (!colours.empty())
			p.attributes["COLOR_0"] = addAccessor(colours, TINYGLTF_TYPE_VEC4, 4, false);
		p.indices = addIndices(indices);
		p.material = material;
		p.mode = TINYGLTF_MODE_TRIANGLES;
		tinygltf::Mesh mesh;
		mesh.name = name;
		mesh.primitives.push_back(p);
		Model.meshes.push_back(mesh);
		return static_cast<int>(Model.meshes.size() - 1);
	}

	int addBranchMesh(const std::string& name, const scene::STreeMesh* tree, int material)
	{
		std::vector<float> positions, normals, uvs;
		std::vector<u32> indices;
		const scene::CMeshBuffer<video::S3DVertex>* mb = tree ? tree->MeshBuffer : nullptr;
		// A null tree is accepted here, so gltfBytes may be given no mid tree. addLeafMesh has no
		// such test: the full tree must exist.
		if (!mb)
			return -1;
		for (u32 i = 0; i < mb->Vertices.size(); ++i)
		{
			const video::S3DVertex& v = mb->Vertices[i];
			const core::vector3df p = toGltf(v.Pos * Scale), n = toGltf(v.Normal);
			positions.insert(positions.end(), {p.X, p.Y, p.Z});
			normals.insert(normals.end(), {n.X, n.Y, n.Z});
			// Both the engine and glTF put texture V = 0 at the image's top.
			uvs.insert(uvs.end(), {v.TCoords.X, v.TCoords.Y});
		}
		const u32 count = mb->Vertices.size();
		// One or two indices left over at the end make no triangle and are ignored.
		for (u32 i = 0; i + 2 < mb->Indices.size(); i += 3)
		{
			const u32 a = mb->Indices[i], b = mb->Indices[i + 1], c = mb->Indices[i + 2];
			// The range tests must come first, as hasArea reads the vertices they guard. Vertices
			// of a dropped triangle stay in the lists, so the remaining indices need no
			// renumbering.
			if (a < count && b < count && c < count
				&& hasArea(mb->Vertices[a].Pos, mb->Vertices[b].Pos, mb->Vertices[c].Pos))
				indices.insert(indices.end(), {a, b, c});
		}
		return addMesh(name, positions, normals, uvs, std::vector<float>(), indices, material);
	}

	int addLeafMesh(const scene::STreeMesh* tree, int material)
	{
		std::vector<float> positions, normals, uvs, colours;
		std::vector<u32> indices;
		// Texture corners in the order of the quad's corners: top left, top right, bottom right,
		// bottom left, with V = 0 at the top.
		const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		for (u32 i = 0; i < tree->Leaves.size(); ++i)
		{
			const scene::STreeLeaf& leaf = tree->Leaves[i];
			core::vector3df corners[4], normal;
			getExportLeafCorners(leaf, i, corners, normal);
			const core::vector3df n = toGltf(normal);
			// Counted before this leaf's corners are added. The fourth leaf finds 36 floats, so it
			// starts at vertex 12 and its triangles are 12, 13, 14 and 14, 15, 12.
			const u32 first = static_cast<u32>(positions.size() / 3);
			for (int k = 0; k < 4; ++k)
			{
				const core::vector3df p = toGltf(corners[k] * Scale);
				positions.insert(positions.end(), {p.X, p.Y, p.Z});
				normals.insert(normals.end(), {n.X, n.Y, n.Z});
				uvs.insert(uvs.end(), {corner[k][0], corner[k][1]});
				colours.insert(colours.end(), {leaf.Color.getRed() / 255.0f, leaf.Color.getGreen() / 255.0f, leaf.Color.getBlue() / 255.0f, leaf.Color.getAlpha() / 255.0f});
			}
			for (u32 q : {0u, 1u, 2u, 2u, 3u, 0u})
				indices.push_back(first + q);
		}
		return addMesh("leaves", positions, normals, uvs, colours, indices, material);
	}

	int addNode(const std::string& name, int mesh)
	{
		tinygltf::Node node;
		node.name = name;
		node.mesh = mesh;
		Model.nodes.push_back(node);
		return static_cast<int>(Model.nodes.size() - 1);
	}
};

//! The bytes and MIME type of a PNG or JPEG file, the two that glTF carries.
bool readTexture(const std::string& path, std::vector<unsigned char>& bytes, std::string& mime, std::string& why)
{
	std::vector<char> raw;
	const irr::scene::SFileCheck read = irr::scene::readPlainFile(path.c_str(), MAX_TEXTURE_BYTES, raw);
	switch (read.Kind)
	{
	case irr::scene::EFC_UNOPENABLE: why = "cannot open texture " + path + ": " + std::strerror(read.Error); return false;
	case irr::scene::EFC_FOLDER:
	case irr::scene::EFC_NOT_REGULAR: why = "texture " + path + " is not a regular file"; return false;
	case irr::scene::EFC_TOO_LARGE: why = "texture " + path + " is larger than 64 MB"; return false;
	case irr::scene::EFC_UNREADABLE:
	case irr::scene::EFC_CHANGED: why = "cannot read texture " + path; return false;
	// An empty file passes here and is refused below, where it matches neither signature.
	case irr::scene::EFC_EMPTY:
	case irr::scene::EFC_REGULAR: break;
	}
	bytes.assign(raw.begin(), raw.end());
	static const unsigned char PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	// The type is told from the content, so a wrong extension does no harm. The size is tested
	// first to keep the comparison within the data.
	if (bytes.size() > 8 && !std::memcmp(bytes.data(), PNG, 8))
		mime = "image/png";
	else if (bytes.size() > 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
		mime = "image/jpeg";
	else
	{
		why = "texture " + path + " is neither PNG nor JPEG, the two images glTF carries";
		return false;
	}
	return true;
}

} // end anonymous namespace

bool wantsBinaryGltf(const std::string& path)
{
	// Without this test size() - 4 would wrap round for a shorter name and substr would throw.
	if (path.size() < 4)
		return false;
	std::string end = path.substr(path.size() - 4);
	for (char& c : end)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return end == ".glb";
}

bool gltfBytes(const scene::STreeMesh* full, const scene::STreeMesh* mid,
	const SExportTextures& textures, bool binary, const std::string& title, f32 scale,
	std::string& bytes, std::string& why)
{
	// A NaN would slip through the comparison alone, since it is neither above nor below 0;
	// isfinite catches it.
	if (!std::isfinite(scale) || scale <= 0.0f)
	{
		why = "the scale must be a number above 0";
		return false;
	}
	tinygltf::Buffer buffer;
	SBuilder b(buffer.data, scale);
	b.Model.asset.version = "2.0";
	b.Model.asset.generator = title;

	// Materials: bark, and leaves cut out by their alpha and seen from both sides.
	const std::string* paths[2] = {&textures.Bark, &textures.Leaf};
	const char* names[2] = {"bark", "leaf"};
	const double plain[2][4] = {{0.45, 0.33, 0.22, 1.0}, {0.42, 0.62, 0.28, 1.0}};
	// Bark becomes material 0 and leaf material 1, the numbers that the mesh calls below pass.
	for (int m = 0; m < 2; ++m)
	{
		tinygltf::Material material;
		material.name = names[m];
		material.pbrMetallicRoughness.metallicFactor = 0.0;
		material.pbrMetallicRoughness.roughnessFactor = 1.0;
		if (!paths[m]->empty())
		{
			tinygltf::Image image;
			std::vector<unsigned char> data;
			if (!readTexture(*paths[m], data, image.mimeType, why))
				return false;
			image.name = names[m];
			// An image's view has no target: it is not vertex data.
			image.bufferView = b.addView(data.data(), data.size(), 0);
			b.Model.images.push_back(image);
			tinygltf::Texture texture;
			// Taken from the list's size and not from m: with a leaf texture alone, the leaf's
			// image is number 0.
			texture.source = static_cast<int>(b.Model.images.size() - 1);
			b.Model.textures.push_back(texture);
			material.pbrMetallicRoughness.baseColorTexture.index = static_cast<int>(b.Model.textures.size() - 1);
		}
		else
			material.pbrMetallicRoughness.baseColorFactor.assign(plain[m], plain[m] + 4);
		if (m == 1)
		{
			// Each point is either drawn whole or dropped, so viewers need not sort the leaves.
			// The vertex alpha counts too: a texture alpha of 0.8 under a leaf alpha of 0.5 gives
			// 0.4, which is cut.
			material.alphaMode = "MASK";
			material.alphaCutoff = 0.5;
			material.doubleSided = true;
		}
		b.Model.materials.push_back(material);
	}

	const int fullMesh = b.addBranchMesh("full", full, 0);
	const int midMesh = b.addBranchMesh("mid", mid, 0);
	const int leafMesh = b.addLeafMesh(full, 1);

	// The full tree at the origin is the default scene, what a viewer
	// shows; the mid-distance tree, with the same leaves, is a second scene
	// at the origin too, for a program that wants it as a level of detail.
	const struct
	{
		const char* Name;
		int Mesh;
	} levels[2] = {{"full", fullMesh}, {"mid", midMesh}};
	for (const auto& level : levels)
	{
		// A level without branches still gets a node when there are leaves: its mesh is -1,
		// meaning none, and it serves as the parent of the leaves.
		if (level.Mesh < 0 && leafMesh < 0)
			continue;
		const int node = b.addNode(level.Name, level.Mesh);
		if (leafMesh >= 0)
		{
			// addNode may move the node list in memory, so the parent is kept as an index and
			// looked up afterwards. Both levels point to the same leaf mesh, whose data is stored
			// once.
			const int leaves = b.addNode(std::string(level.Name) + " leaves", leafMesh);
			b.Model.nodes[node].children.push_back(leaves);
		}
		tinygltf::Scene scene;
		scene.name = level.Name;
		scene.nodes.push_back(node);
		b.Model.scenes.push_back(scene);
	}
	b.Model.defaultScene = b.Model.scenes.empty() ? -1 : 0;
	// push_back copies the buffer, so anything added through the builder after this would be
	// missing from the output.
	b.Model.buffers.push_back(buffer);

	std::ostringstream out;
	tinygltf::TinyGLTF writer;
	if (!writer.WriteGltfSceneToStream(&b.Model, out, !binary, binary))
	{
		why = "the glTF library could not write the model";
		return false;
	}
	bytes = out.str();
	return true;
}

} // end namespace tree
} // end namespace lunadel
