// Loads arbitrary bytes as a tree design through the engine's XML reader and
// grows both levels of detail the tree node asks for. Any crash, sanitizer
// report, or a tree outside the mesh and leaf limits is a finding.

#include <irrlicht.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "FuzzDevice.h"
#include "TreeDesignCheck.h"
#include "TreeDesignText.h"

using namespace irr;

namespace
{

void check(bool ok, const char* what)
{
	if (!ok)
	{
		fprintf(stderr, "tree-design-fuzzer: %s\n", what);
		abort();
	}
}

void checkTree(const scene::STreeMesh* tree)
{
	check(tree != nullptr, "null tree");
	check(tree->MeshBuffer != nullptr, "tree without a mesh buffer");
	const scene::CMeshBuffer<video::S3DVertex>* mb = tree->MeshBuffer;
	const u32 vertexCount = mb->Vertices.size();
	check(vertexCount <= scene::CTreeGenerator::MAX_VERTICES, "more vertices than 16-bit indices reach");
	check(mb->Indices.size() % 3 == 0, "index count not a whole number of triangles");
	for (u32 i = 0; i < mb->Indices.size(); ++i)
		check(mb->Indices[i] < vertexCount, "index past the vertices");
	check(tree->Leaves.size() <= scene::CTreeGenerator::MAX_LEAVES, "more leaves than a leaf group holds");
}

} // end anonymous namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	IrrlichtDevice* device = fuzzDevice();
	if (!device)
		return 0;
	io::IFileSystem* fs = device->getFileSystem();

	// The engine's reader crashes or tries to allocate gigabytes on some
	// malformed text (see TreeDesignText.h); designs are opened through the
	// guard, as the program and the tree tool open them.
	io::IXMLReader* xml = scene::createTreeDesignReader(fs,
		std::vector<char>(data, data + size), "design.xml");
	if (!xml)
		return 0;

	scene::CTreeGenerator* generator = new scene::CTreeGenerator(device->getSceneManager());
	generator->loadFromXML(xml);
	// The lines of the problems come from a split of the text of our own
	// beside the engine's reader: the two must agree on every tag.
	const auto* text = dynamic_cast<const scene::treegen::IDesignTextInfo*>(xml);
	check(text && text->isSplitAsTheReader(), "the design's tags are split otherwise than the reader splits them");
	for (const scene::CTreeGenerator::SDesignProblem& p : generator->getLoadProblems())
		check(!p.Message.empty() && p.Message.find('\n') == std::string::npos, "a problem that is not one line");
	xml->drop();

	// The two trees of a tree node, as the walk-through grows them.
	scene::STreeMesh* full = scene::CTreeSceneNode::growHighLOD(generator, 0);
	checkTree(full);
	scene::STreeMesh* mid = scene::CTreeSceneNode::growMidLOD(generator, 0);
	checkTree(mid);
	check(mid->Leaves.size() == 0, "leaves in a tree grown without them");
	full->drop();
	mid->drop();

	generator->drop();
	return 0;
}
