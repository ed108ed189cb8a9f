// Tree generation for each of our designs, at the two levels of detail a
// tree node asks for: microseconds per tree and nanoseconds per vertex.

#include <benchmark/benchmark.h>

#include <irrlicht.h>

#include <string>

#include "CTreeGenerator.h"
#include "NullDevice.h"

using namespace irr;

namespace
{

const char* const DESIGNS[] = { "Oak", "Aspen", "Pine", "Willow" };

IrrlichtDevice* device()
{
	static IrrlichtDevice* d = testsupport::createQuietNullDevice();
	return d;
}

scene::CTreeGenerator* loadDesign(const std::string& name)
{
	scene::CTreeGenerator* gen = new scene::CTreeGenerator(device()->getSceneManager());
	const std::string path = std::string(LUNADEL_MEDIA_DIR) + "/trees/" + name + ".xml";
	io::IXMLReader* xml = device()->getFileSystem()->createXMLReader(path.c_str());
	gen->loadFromXML(xml);
	if (xml)
		xml->drop();
	return gen;
}

void generate(benchmark::State& state, const char* design, s32 radial, bool leaves, s32 cutoff)
{
	scene::CTreeGenerator* gen = loadDesign(design);
	u32 vertices = 0;
	u32 leafCount = 0;
	for (auto _ : state)
	{
		scene::STreeMesh* tree = gen->generateTree(radial, 0, leaves, cutoff);
		vertices = tree->MeshBuffer->Vertices.size();
		leafCount = tree->Leaves.size();
		benchmark::DoNotOptimize(tree->MeshBuffer->Vertices.const_pointer());
		tree->drop();
	}
	gen->drop();
	state.counters["vertices"] = vertices;
	state.counters["leaves"] = leafCount;
	// Time per output vertex, the inverse of a per-vertex rate (printed in
	// seconds with an SI prefix: "150n" is 150 ns).
	state.counters["per_vertex"] = benchmark::Counter(
		static_cast<double>(vertices) * state.iterations(),
		benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	if (vertices == 0)
		state.SkipWithError("design yields no branch mesh");
}

void registerAll()
{
	for (const char* d : DESIGNS)
	{
		benchmark::RegisterBenchmark((std::string("full/") + d).c_str(),
			[d](benchmark::State& s) { generate(s, d, 8, true, 0); })->Unit(benchmark::kMicrosecond);
		benchmark::RegisterBenchmark((std::string("mid/") + d).c_str(),
			[d](benchmark::State& s) { generate(s, d, 4, false, 1); })->Unit(benchmark::kMicrosecond);
	}
}

} // end anonymous namespace

int main(int argc, char** argv)
{
	registerAll();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
