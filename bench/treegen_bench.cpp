// Tree generation for each of our designs, at the two levels of detail a
// tree node asks for, and the full tree without leaves: microseconds per tree
// and nanoseconds per vertex.
// Then hostile designs made here: large ones whose cost must stay linear in
// their size (loading and growing both trees of a node), and ones whose
// rules would grow without end, which must stop well within a second.

#include <benchmark/benchmark.h>

#include <irrlicht.h>

#include <string>
#include <vector>

#include "CTreeGenerator.h"
#include "NullDevice.h"

using namespace irr;

namespace
{

const char* const DESIGNS[] = {"Oak", "Aspen", "Pine", "Willow"};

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

std::string repeat(const std::string& text, int times)
{
	std::string out;
	out.reserve(text.size() * times);
	for (int i = 0; i < times; ++i)
		out += text;
	return out;
}

// A bushy tree of about 3,300 branches; the large designs add to it what
// never applies, or branch types to look past.
const char* const BUSH_ROOT = "<root ref='1' levels='8'/>";
const char* const BUSH =
	"<branch id='1'><length value='50'/><child ref='1'><count value='3'/><pitch value='30'/></child>"
	"<leaf><count value='2'/></leaf></branch>";

struct SHostile
{
	const char* Name;
	std::string Xml;
};

std::vector<SHostile> hostileDesigns()
{
	const int N = 40000; // each design below stays under 1 MB
	return {
		{"linear/child_rules_naming_no_branch", std::string(BUSH_ROOT) + "<branch id='1'><length value='50'/>" + repeat("<child ref='9'></child>", N) + "<child ref='1'><count value='3'/><pitch value='30'/></child><leaf><count value='2'/></leaf></branch>"},
		{"linear/leaf_rules_for_levels_never_reached", std::string(BUSH_ROOT) + "<branch id='1'><length value='50'/><child ref='1'><count value='3'/><pitch value='30'/></child>" + repeat("<leaf level='99'></leaf>", N) + "<leaf><count value='2'/></leaf></branch>"},
		{"linear/branch_types_before_the_one_in_use", std::string(BUSH_ROOT) + repeat("<branch id='7'></branch>", N) + BUSH},
		{"endless/two_billion_level_chain", "<root ref='1' levels='2000000000'/><branch id='1'>"
						    "<child ref='1'><levelRange min='0' max='2000000000'/></child>"
						    "<leaf><levelRange min='0' max='2000000000'/></leaf></branch>"},
		{"endless/rare_leaves_forever", "<root ref='1' levels='60'/><branch id='1'>"
						"<child ref='1'><count value='3'/></child>"
						"<leaf><levelRange min='0' max='100'/><count min='-1000000' max='1'/></leaf></branch>"},
		{"endless/random_subtrees_adding_nothing", "<root ref='1' levels='40'/><branch id='1'>"
							   "<child ref='2'><count min='1' max='5'/></child><child ref='1'><count value='2'/></child>"
							   "<leaf level='1'></leaf></branch><branch id='2'><child ref='2'><count min='0' max='4'/></child></branch>"},
		{"endless/astronomical_branching", "<root ref='1' levels='40'/><branch id='1'>"
						   "<child ref='1'><count value='10'/></child><leaf><count value='5'/></leaf></branch>"},
		{"endless/interval_level_jumps", "<root ref='1' levels='30'/><branch id='1'>"
						 "<child ref='1'><relativeLevel min='-3' max='2'/><count min='0' max='9'/></child>"
						 "<leaf><count min='-5' max='5'/></leaf></branch>"},
	};
}

// Loads the design from memory and grows the two trees a tree node grows.
void hostile(benchmark::State& state, const std::string& xmlText)
{
	io::IFileSystem* fs = device()->getFileSystem();
	u32 vertices = 0;
	u32 leafCount = 0;
	for (auto _ : state)
	{
		io::IReadFile* file = fs->createMemoryReadFile(const_cast<char*>(xmlText.data()),
			static_cast<s32>(xmlText.size()), "hostile.xml", false);
		io::IXMLReader* xml = fs->createXMLReader(file);
		file->drop();
		scene::CTreeGenerator* gen = new scene::CTreeGenerator(device()->getSceneManager());
		gen->loadFromXML(xml);
		xml->drop();
		scene::STreeMesh* full = gen->generateTree(8, 0, true, 0);
		scene::STreeMesh* mid = gen->generateTree(4, 0, false, 1);
		vertices = full->MeshBuffer->Vertices.size();
		leafCount = full->Leaves.size();
		full->drop();
		mid->drop();
		gen->drop();
	}
	state.counters["bytes"] = static_cast<double>(xmlText.size());
	state.counters["vertices"] = vertices;
	state.counters["leaves"] = leafCount;
}

void registerAll()
{
	for (const char* d : DESIGNS)
	{
		benchmark::RegisterBenchmark((std::string("full/") + d).c_str(),
			[d](benchmark::State& s) { generate(s, d, 8, true, 0); })
			->Unit(benchmark::kMicrosecond);
		// The full tree without its leaves: what the leaves cost is the rest.
		benchmark::RegisterBenchmark((std::string("branches/") + d).c_str(),
			[d](benchmark::State& s) { generate(s, d, 8, false, 0); })
			->Unit(benchmark::kMicrosecond);
		benchmark::RegisterBenchmark((std::string("mid/") + d).c_str(),
			[d](benchmark::State& s) { generate(s, d, 4, false, 1); })
			->Unit(benchmark::kMicrosecond);
	}
	for (const SHostile& h : hostileDesigns())
	{
		const std::string xml = h.Xml;
		benchmark::RegisterBenchmark(h.Name, [xml](benchmark::State& s) { hostile(s, xml); })
			->Unit(benchmark::kMillisecond)
			->Iterations(1);
	}
}

} // end anonymous namespace

int main(int argc, char** argv)
{
	registerAll();
	benchmark::Initialize(&argc, argv);
	// An option the library does not know is a wrong command line.
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 2;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
