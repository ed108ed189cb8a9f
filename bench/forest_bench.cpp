// Forests of many trees: N trees of the four shipped designs, each with its
// own seed, on a square grid at spacing 600 on flat ground, the camera at
// the middle of one edge looking across, leaves dressed and shaded as in the
// walk-through. For each N it prints, in one run:
// - growing the trees on one thread and on every core (the planter's grow);
// - making the nodes from the grown trees;
// - the CPU time of a frame with the null driver (the thread's CPU time, the
//   scene clock advanced by hand at 60 frames per second), median and 95th
//   percentile;
// - heap allocations per frame with the null driver, beyond what the same
//   scene without trees allocates (the engine's own per-frame allocations);
// - the OpenGL frame (640 x 480, llvmpipe under Xvfb), median, with every
//   tree and with only the 192 nearest ones shown, the two in turns.
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/forest-bench [N ...]
//
// Options: --trees N adds a forest of N trees (as N alone does; up to
// 100,000 and beyond); --seeds S plants S seeds of each design (by default
// every tree has its own up to 12,288 trees, and larger forests 64 of each
// design); --view D gives the camera a view distance of D (by default the
// whole forest is in view); --cell S plants the trees in cells S wide,
// culled as one (by default each tree is a child of the root); --picture P
// writes each forest's OpenGL frame to PN.png (N the number of trees); --memory prints the memory figures instead
// (heap and peak of a forest of one design and seed, of 256 variants, of
// distinct trees, and of far trees made one by one, still and in the wind,
// with what such a tree held when made by part; then the 256 variants in
// the wind; counts N1 N2 N3 N4 replace 5,000, 100,000, 3,072 and 256); --no-gl skips the OpenGL runs; --no-batch has every far tree
// draw its own picture; --loose-order draws the far pictures of each design
// in one call even where designs overlap; --frames F sets the number of
// measured frames (default 300 null, F / 5 OpenGL); --grow-only times only
// the growing, each time beside two limits of the machine on the same
// threads: a compute loop that touches no memory, and making the grown
// trees' arrays in new memory without growing them (--rounds R times each,
// default once); --dress-only times only dressing the trees and setting
// their wind, node by node against the planter's dressNodes.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <irrlicht.h>

#include "CBillboardGroupSceneNode.h"
#include "CForestPlanter.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "IWindGenerator.h"
#include "CountingAllocator.h"
#include "FrameCapture.h"
#include "TreeDesignText.h"
#include "TreeDressing.h"

using namespace irr;
using scene::CTreeSceneNode;

namespace
{

using Clock = std::chrono::steady_clock;

const f32 SPACING = 600.0f;
const u32 NULL_FRAME_MS = 16;
const int WARM_UP_FRAMES = 30;
const u32 NEAREST = 192;
const int GL_BLOCKS = 6;
//! Tiles of the ground along each side at most.
const u32 MAX_GROUND_TILES = 200;

//! One of the walk-through's designs, loaded through the library as any
//! program would load it: its generator, bark, leaves and far picture.
struct STreeDesign
{
	scene::CTreeGenerator* Generator = nullptr;
	video::ITexture* BarkTexture = nullptr;
	video::ITexture* LeafTexture = nullptr;
	video::ITexture* BillboardTexture = nullptr;
};
const s32 NUM_TREE_DESIGNS = 4;
const char* const DESIGN_NAMES[NUM_TREE_DESIGNS] = {"Oak", "Aspen", "Pine", "Willow"};
STreeDesign treeDesigns[NUM_TREE_DESIGNS];
//! The leaf shader's material once made, else plain alpha blending.
s32 leafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
//! The walk-through's leaf light: the moon almost straight above.
const core::vector3df LEAF_LIGHT(-0.12f, -1, -0.12f);

//! The four designs from the media folder (the working directory).
void loadTreeDesigns(IrrlichtDevice* device)
{
	video::IVideoDriver* driver = device->getVideoDriver();
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
	{
		const std::string name = DESIGN_NAMES[d];
		STreeDesign& design = treeDesigns[d];
		design.Generator = new scene::CTreeGenerator(device->getSceneManager());
		if (io::IXMLReader* xml = scene::createTreeDesignReader(device->getFileSystem(), ("trees/" + name + ".xml").c_str()))
		{
			design.Generator->loadFromXML(xml);
			xml->drop();
		}
		design.BarkTexture = driver->getTexture(("textures/" + name + "Bark.png").c_str());
		design.LeafTexture = driver->getTexture(("textures/leaves/" + name + "Leaf.png").c_str());
		design.BillboardTexture = driver->getTexture(("textures/" + name + "Billboard.png").c_str());
	}
}

void createLeafShader(video::IVideoDriver* driver)
{
	leafMaterialType = scene::addLeafShaderMaterial(driver, "shaders/leaves.vert", "shaders/leaves.frag");
}

void releaseTreeGenerators()
{
	for (STreeDesign& design : treeDesigns)
	{
		if (design.Generator)
			design.Generator->drop();
		design = STreeDesign();
	}
	leafMaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
}

//! Far trees drawn in batches (the default) or each by itself (--no-batch).
bool batching = true;
//! Far pictures of different designs strictly far to near (the default), or
//! one call per design (--loose-order).
bool strictOrder = true;
//! Seeds per design (--seeds S); 0: every tree its own, up to
//! DISTINCT_LIMIT trees, and beyond that SEEDS_BEYOND_LIMIT per design, as
//! a forest that size is planted.
u32 seedsPerDesign = 0;
const u32 DISTINCT_LIMIT = 12288;
const u32 SEEDS_BEYOND_LIMIT = 64;
//! The camera's view distance (--view D); 0: the whole forest in view.
f32 viewDistance = 0;
//! The planter's cell size (--cell S); 0: every tree a child of the root.
f32 cellSize = 0;
//! Where to write a picture of each forest's OpenGL frame (--picture PREFIX).
std::string picturePrefix;

u32 seedsFor(u32 trees)
{
	if (seedsPerDesign)
		return seedsPerDesign;
	return trees <= DISTINCT_LIMIT ? (trees + NUM_TREE_DESIGNS - 1) / NUM_TREE_DESIGNS : SEEDS_BEYOND_LIMIT;
}

double msSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

//! CPU time of this thread: other programs on the machine do not count.
double threadCpuMs()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> values, double p)
{
	if (values.empty())
		return 0;
	std::sort(values.begin(), values.end());
	return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

struct SGrid
{
	u32 columns;
	u32 rows;
};

SGrid gridFor(u32 trees)
{
	SGrid grid;
	grid.columns = (u32)std::ceil(std::sqrt((double)trees));
	grid.rows = grid.columns ? (trees + grid.columns - 1) / grid.columns : 0;
	return grid;
}

core::vector3df treePosition(u32 i, const SGrid& grid)
{
	return core::vector3df((i % grid.columns) * SPACING, 0, (i / grid.columns) * SPACING);
}

//! One planter with every tree of the forest, designs from the globals.
void fillPlanter(scene::CForestPlanter& planter, u32 trees)
{
	const SGrid grid = gridFor(trees);
	for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
		planter.addDesign(treeDesigns[d].Generator, treeDesigns[d].BillboardTexture);
	// With a seed per tree, tree i has seed i, as it always had.
	const u32 seeds = seedsFor(trees);
	const bool distinct = seeds * NUM_TREE_DESIGNS >= trees;
	for (u32 i = 0; i < trees; ++i)
		planter.addTree(i % NUM_TREE_DESIGNS, distinct ? (s32)i : (s32)((i / NUM_TREE_DESIGNS) % seeds),
			treePosition(i, grid));
}

//! Bark, leaf texture, filtering, shading and leaf material as the walk-through has them.
scene::STreeDressing dressingOf(const STreeDesign& design)
{
	return scene::getTreeDressing(design.BarkTexture, design.LeafTexture, leafMaterialType, true, LEAF_LIGHT);
}

struct SScene
{
	IrrlichtDevice* device = nullptr;
	core::array<CTreeSceneNode*> trees;
	double growOneMs = 0;
	double growAllMs = 0;
	u32 threads = 0;
	double createMs = 0;
	scene::CImpostorBatchSceneNode* batch = nullptr;
};

//! Device, ground, camera, designs; then the forest, grown twice to time it.
bool buildScene(SScene& scene, video::E_DRIVER_TYPE driverType, u32 trees, bool timeGrowing)
{
	SIrrlichtCreationParameters params;
	params.DriverType = driverType;
	params.WindowSize = core::dimension2du(640, 480);
	params.LoggingLevel = ELL_NONE;
	scene.device = createDeviceEx(params);
	if (!scene.device)
		return false;
	video::IVideoDriver* driver = scene.device->getVideoDriver();
	scene::ISceneManager* smgr = scene.device->getSceneManager();

	const SGrid grid = gridFor(trees);
	const f32 width = core::max_(1u, grid.columns) * SPACING;
	const f32 depth = core::max_(1u, grid.rows) * SPACING;

	// Flat ground under the whole grid, one tile per tree (or per few trees,
	// so that the ground stays within one buffer's 16-bit indices).
	const u32 tiles = core::max_(1u, core::max_(grid.columns, grid.rows)) + 2;
	const u32 perTile = (tiles + MAX_GROUND_TILES - 1) / MAX_GROUND_TILES;
	scene::IAnimatedMesh* ground = smgr->addHillPlaneMesh("ground",
		core::dimension2df(SPACING * perTile, SPACING * perTile),
		core::dimension2du((core::max_(1u, grid.columns) + 2 + perTile - 1) / perTile,
			(core::max_(1u, grid.rows) + 2 + perTile - 1) / perTile));
	scene::ISceneNode* groundNode = smgr->addMeshSceneNode(ground->getMesh(0));
	groundNode->setPosition(core::vector3df(width / 2 - SPACING, 0, depth / 2 - SPACING));
	groundNode->setMaterialFlag(video::EMF_LIGHTING, false);
	groundNode->setMaterialTexture(0, driver->getTexture("textures/terrain-texture.jpg"));

	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode(nullptr,
		core::vector3df(width / 2 - SPACING / 2, 170, -SPACING),
		core::vector3df(width / 2 - SPACING / 2, 170, depth));
	camera->setFarValue(viewDistance > 0 ? viewDistance : 2 * (width + depth) + 1000);
	smgr->setAmbientLight(video::SColorf(0.6f, 0.6f, 0.6f));

	loadTreeDesigns(scene.device);
	createLeafShader(driver);

	if (timeGrowing)
	{
		scene::CForestPlanter single;
		fillPlanter(single, trees);
		const Clock::time_point start = Clock::now();
		single.grow(1);
		scene.growOneMs = msSince(start);
	}

	scene::CForestPlanter planter;
	fillPlanter(planter, trees);
	planter.setCellSize(cellSize);
	Clock::time_point start = Clock::now();
	scene.threads = planter.grow();
	scene.growAllMs = msSince(start);

	// Held until the scene goes, so that the trees find it with this setting.
	scene.batch = scene::CImpostorBatchSceneNode::grabBatch(smgr);
	scene.batch->setStrictOrder(strictOrder);
	start = Clock::now();
	planter.createNodes(smgr->getRootSceneNode(), smgr, &scene.trees);
	for (u32 i = 0; i < scene.trees.size(); ++i)
	{
		scene::dressTree(scene.trees[i], dressingOf(treeDesigns[i % NUM_TREE_DESIGNS]));
		scene.trees[i]->setImpostorBatching(batching);
	}
	scene.createMs = msSince(start);
	return true;
}

void dropScene(SScene& scene)
{
	releaseTreeGenerators();
	if (scene.batch)
		scene.batch->drop();
	scene.batch = nullptr;
	if (scene.device)
		scene.device->drop();
	scene.device = nullptr;
	scene.trees.clear();
}

struct SNullFigures
{
	double medianMs = 0;
	double p95Ms = 0;
	double allocationsPerFrame = 0;
	u32 bands[4] = {0, 0, 0, 0}; //!< trees per band in the last frame
	u32 batchCalls = 0;	     //!< draw calls of the far pictures, last frame
};

SNullFigures nullFrames(SScene& scene, int frames)
{
	IrrlichtDevice* device = scene.device;
	ITimer* timer = device->getTimer();
	timer->stop();
	u32 timeMs = timer->getTime();
	std::vector<double> ms;
	long allocations = 0;
	for (int i = 0; i < WARM_UP_FRAMES + frames; ++i)
	{
		timer->setTime(timeMs += NULL_FRAME_MS);
		const long before = testsupport::heapAllocations();
		const double start = threadCpuMs();
		device->getVideoDriver()->beginScene(true, true, video::SColor(255, 120, 150, 200));
		device->getSceneManager()->drawAll();
		device->getVideoDriver()->endScene();
		const double took = threadCpuMs() - start;
		if (i >= WARM_UP_FRAMES)
		{
			ms.push_back(took);
			allocations += testsupport::heapAllocations() - before;
		}
	}
	SNullFigures figures;
	figures.medianMs = percentile(ms, 0.5);
	figures.p95Ms = percentile(ms, 0.95);
	figures.allocationsPerFrame = double(allocations) / frames;
	for (u32 i = 0; i < scene.trees.size(); ++i)
		++figures.bands[scene.trees[i]->getLastBand()];
	figures.batchCalls = scene.batch->getLastCallCount();
	return figures;
}

//! Times `frames` OpenGL frames, appending each one's milliseconds.
void glFrames(SScene& scene, int frames, std::vector<double>& ms)
{
	IrrlichtDevice* device = scene.device;
	video::IVideoDriver* driver = device->getVideoDriver();
	for (int i = 0; i < frames && device->run(); ++i)
	{
		const Clock::time_point start = Clock::now();
		driver->beginScene(true, true, video::SColor(255, 120, 150, 200));
		device->getSceneManager()->drawAll();
		driver->endScene();
		ms.push_back(msSince(start));
	}
}

//! Shows only the `count` trees nearest the camera, or all again.
void showNearest(SScene& scene, u32 count)
{
	const core::vector3df eye = scene.device->getSceneManager()->getActiveCamera()->getAbsolutePosition();
	std::vector<std::pair<f32, u32>> byDistance;
	for (u32 i = 0; i < scene.trees.size(); ++i)
		byDistance.push_back({scene.trees[i]->getAbsolutePosition().getDistanceFromSQ(eye), i});
	std::sort(byDistance.begin(), byDistance.end());
	for (u32 i = 0; i < byDistance.size(); ++i)
		scene.trees[byDistance[i].second]->setVisible(i < count);
}

//! A chain of dependent multiplications that stays in registers: work that
//! scales with the cores and nothing else.
u32 computeChunk(u32 chunk)
{
	u32 x = chunk * 2654435761u + 1u;
	for (u32 i = 0; i < 200000; ++i)
		x = x * 1664525u + 1013904223u;
	return x;
}

//! Milliseconds for `work` run on `threads` threads, this one among them.
template<class F>
double runOnThreads(u32 threads, F& work)
{
	const Clock::time_point start = Clock::now();
	std::vector<std::thread> workers;
	for (u32 t = 1; t < threads; ++t)
		workers.emplace_back(work);
	work();
	for (std::thread& worker : workers)
		worker.join();
	return msSince(start);
}

//! Milliseconds for `chunks` compute chunks on `threads` threads, handed out
//! one at a time as the planter hands out its trees.
double computeMs(u32 chunks, u32 threads)
{
	std::atomic<u32> next(0);
	std::atomic<u32> sink(0);
	auto work = [&]() {
		u32 sum = 0;
		for (u32 c = next.fetch_add(1); c < chunks; c = next.fetch_add(1))
			sum += computeChunk(c);
		sink.fetch_add(sum);
	};
	const double ms = runOnThreads(threads, work);
	if (sink.load() == 1)
		std::printf(" ");
	return ms;
}

//! The bytes of one grown tree's arrays: vertices, indices, leaves.
struct STreeBytes
{
	size_t Vertices;
	size_t Indices;
	size_t Leaves;
};

//! Milliseconds for making the grown trees' arrays anew, each at its final
//! size, and copying a tree's worth of bytes into them from a buffer of the
//! thread's own, as growing does; on `threads` threads, one tree at a time
//! as the planter hands them out. All of them are kept until the end, as
//! the planter keeps its results.
double memoryMs(const std::vector<STreeBytes>& trees, u32 threads)
{
	std::vector<core::array<u8>> arrays(3 * trees.size());
	std::atomic<u32> next(0);
	auto work = [&]() {
		std::vector<u8> scratch;
		for (u32 t = next.fetch_add(1); t < trees.size(); t = next.fetch_add(1))
		{
			const size_t sizes[3] = {trees[t].Vertices, trees[t].Indices, trees[t].Leaves};
			for (int k = 0; k < 3; ++k)
			{
				if (scratch.size() < sizes[k])
					scratch.resize(sizes[k], 1);
				core::array<u8>& to = arrays[3 * t + k];
				to.reallocate((u32)sizes[k]);
				to.set_used((u32)sizes[k]);
				if (sizes[k])
					std::memcpy(to.pointer(), scratch.data(), sizes[k]);
			}
		}
	};
	return runOnThreads(threads, work);
}

void addBytes(std::vector<STreeBytes>& trees, const scene::STreeMesh* tree)
{
	if (!tree || !tree->MeshBuffer)
		return;
	trees.push_back({tree->MeshBuffer->Vertices.size() * sizeof(video::S3DVertex),
		tree->MeshBuffer->Indices.size() * sizeof(u16), tree->Leaves.size() * sizeof(scene::STreeLeaf)});
}

//! Growing alone, for `rounds` rounds: one thread, all cores, and two loops
//! that show the machine's own limits on the same threads, so that each
//! ratio comes from the same minute of the machine: the compute loop, and
//! making the grown trees' arrays without growing them (run after the
//! planter, in memory it has given back, so never less favoured than it).
int growOnly(const std::vector<u32>& counts, int rounds)
{
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_NULL;
	params.LoggingLevel = ELL_NONE;
	IrrlichtDevice* device = createDeviceEx(params);
	if (!device)
		return 1;
	loadTreeDesigns(device);
	const u32 cores = core::max_(1u, std::thread::hardware_concurrency());
	const u32 CHUNKS = 4 * 16 * 16;
	std::printf("cores: %u\n", cores);
	std::printf("%6s | %9s %9s %7s | %9s %9s %7s | %9s %9s %7s | %8s\n", "trees", "grow 1t", "grow all",
		"speedup", "loop 1t", "loop all", "limit", "mem 1t", "mem all", "limit", "MB");
	for (u32 n : counts)
	{
		for (int r = 0; r < rounds; ++r)
		{
			double growOne, growAll;
			u32 threads;
			std::vector<STreeBytes> bytes;
			{
				scene::CForestPlanter single;
				fillPlanter(single, n);
				const Clock::time_point start = Clock::now();
				single.grow(1);
				growOne = msSince(start);
			}
			{
				scene::CForestPlanter planter;
				fillPlanter(planter, n);
				const Clock::time_point start = Clock::now();
				threads = planter.grow();
				growAll = msSince(start);
				for (u32 g = 0; g < planter.getTreeCount(); ++g)
				{
					addBytes(bytes, planter.getHighLOD(g));
					addBytes(bytes, planter.getMidLOD(g));
				}
			}
			double megabytes = 0;
			for (const STreeBytes& b : bytes)
				megabytes += (b.Vertices + b.Indices + b.Leaves) / 1e6;
			const double memoryOne = memoryMs(bytes, 1);
			const double memoryAll = memoryMs(bytes, threads);
			const double loopOne = computeMs(CHUNKS, 1);
			const double loopAll = computeMs(CHUNKS, threads);
			const double speedup = growAll > 0 ? growOne / growAll : 0.0;
			const double limit = loopAll > 0 ? loopOne / loopAll : 0.0;
			std::printf("%6u | %7.1fms %7.1fms %6.2fx | %7.1fms %7.1fms %6.2fx | %7.1fms %7.1fms %6.2fx | %8.1f\n",
				n, growOne, growAll, speedup, loopOne, loopAll, limit, memoryOne, memoryAll,
				memoryAll > 0 ? memoryOne / memoryAll : 0.0, megabytes);
			std::fflush(stdout);
		}
	}
	releaseTreeGenerators();
	device->drop();
	return 0;
}

void printUsage(FILE* out)
{
	std::fprintf(out,
		"usage: forest-bench [TREES...] [--trees N] [--no-gl] [--no-batch] [--loose-order]\n"
		"                    [--grow-only] [--dress-only] [--memory] [--seeds N]\n"
		"                    [--picture PREFIX] [--cell F] [--view F] [--rounds N] [--frames N]\n"
		"  Plants forests of TREES trees each (default 12, 192, 768 and 3072) and\n"
		"  prints their figures: growing on one thread and on all, nodes, frames with\n"
		"  the null driver and in an OpenGL window, allocations.\n"
		"  --trees N         one more forest of N trees (as N alone does)\n"
		"  --no-gl           no OpenGL window (figures of the null driver only)\n"
		"  --no-batch        far trees drawn one by one instead of in batches\n"
		"  --loose-order     the batch's loose order instead of the strict one\n"
		"  --grow-only       only the growing figures\n"
		"  --dress-only      only the dressing and wind figures\n"
		"  --memory          the memory figures instead, each in a process of its own\n"
		"  --seeds N         N seeds of each design (by default a seed per tree up to\n"
		"                    12,288 trees, 64 of each design beyond)\n"
		"  --picture PREFIX  writes each forest's OpenGL frame to PREFIX<trees>.png\n"
		"  --cell F          plants the trees in cells F wide, culled as one\n"
		"  --view F          the camera's view distance (default: the whole forest)\n"
		"  --rounds N        rounds per forest (default 1)\n"
		"  --frames N        frames per timing (default 300, at least 5)\n"
		"  --help            shows this text\n");
}

bool isCount(const char* text)
{
	char* end = nullptr;
	const long value = std::strtol(text, &end, 10);
	return end != text && *end == '\0' && value >= 0 && value <= 1000000;
}

//! Bytes the heap holds for the program right now.
double heapMB()
{
	const struct mallinfo2 info = mallinfo2();
	return (info.uordblks + info.hblkhd) / 1e6;
}

//! One forest for the memory figures: `trees` trees of the first
//! `designs` designs, tree i of design i % designs with seed
//! (i / designs) % seeds, planted with the planter and dressed; then a few
//! null frames. Prints the time per tree and the heap it holds.
void plantedMemory(u32 trees, s32 designs, u32 seeds, bool windy = false)
{
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_NULL;
	params.LoggingLevel = ELL_NONE;
	IrrlichtDevice* device = createDeviceEx(params);
	if (!device)
		return;
	scene::ISceneManager* smgr = device->getSceneManager();
	const SGrid grid = gridFor(trees);
	const f32 width = core::max_(1u, grid.columns) * SPACING;
	const f32 depth = core::max_(1u, grid.rows) * SPACING;
	scene::ICameraSceneNode* camera = smgr->addCameraSceneNode(nullptr,
		core::vector3df(width / 2 - SPACING / 2, 170, -SPACING),
		core::vector3df(width / 2 - SPACING / 2, 170, depth));
	camera->setFarValue(2 * (width + depth) + 1000);
	loadTreeDesigns(device);
	const double heapBefore = heapMB();

	const Clock::time_point start = Clock::now();
	core::array<CTreeSceneNode*> nodes;
	{
		scene::CForestPlanter planter;
		for (s32 d = 0; d < designs; ++d)
			planter.addDesign(treeDesigns[d].Generator, treeDesigns[d].BillboardTexture);
		for (u32 i = 0; i < trees; ++i)
			planter.addTree(i % designs, (s32)((i / designs) % seeds), treePosition(i, grid));
		planter.createNodes(smgr->getRootSceneNode(), smgr, &nodes);
		planter.clear();
		for (u32 i = 0; i < nodes.size(); ++i)
			scene::dressTree(nodes[i], dressingOf(treeDesigns[i % designs]));
	}
	const double plantMs = msSince(start);
	scene::IWindGenerator* wind = windy ? scene::createWindGenerator(30.0f, 3.0f) : nullptr;
	for (u32 i = 0; wind && i < nodes.size(); ++i)
		nodes[i]->setWind(wind);
	for (int f = 0; f < 40; ++f)
	{
		device->getTimer()->setTime(f * NULL_FRAME_MS);
		device->getVideoDriver()->beginScene(true, true, video::SColor(255, 120, 150, 200));
		smgr->drawAll();
		device->getVideoDriver()->endScene();
	}
	const double heapAfter = heapMB();
	std::printf("%7u trees, %u designs x %3u seeds%s | planted in %8.1f ms, %6.1f us per tree | heap %8.1f MB (%6.1f KB per tree)",
		trees, designs, seeds, wind ? ", wind" : "", plantMs, 1e3 * plantMs / core::max_(1u, trees), heapAfter - heapBefore,
		1e3 * (heapAfter - heapBefore) / core::max_(1u, trees));
	if (wind)
		wind->drop();
	releaseTreeGenerators();
	device->drop();
}

//! Trees made one by one through the node API, each with a seed of its own
//! as the walk-through makes them, all beyond the far range: the heap each
//! one holds once the frames have drawn them as far pictures.
void ownSeedMemory(u32 trees, bool windy)
{
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_NULL;
	params.LoggingLevel = ELL_NONE;
	IrrlichtDevice* device = createDeviceEx(params);
	if (!device)
		return;
	scene::ISceneManager* smgr = device->getSceneManager();
	smgr->addCameraSceneNode(nullptr, core::vector3df(0, 170, 0), core::vector3df(1, 170, 0))->setFarValue(1e6f);
	loadTreeDesigns(device);
	scene::IWindGenerator* wind = windy ? scene::createWindGenerator(30.0f, 3.0f) : nullptr;
	const double heapBefore = heapMB();
	// What the trees held when made, by part: the branch meshes as
	// allocated, the leaf records with their shading, and the two nodes.
	double meshBytes = 0, leafBytes = 0;
	for (u32 i = 0; i < trees; ++i)
	{
		const STreeDesign& design = treeDesigns[i % NUM_TREE_DESIGNS];
		CTreeSceneNode* node = new CTreeSceneNode(smgr->getRootSceneNode(), smgr, -1,
			core::vector3df(5000.0f + SPACING * (i / 16), 0, SPACING * (i % 16)));
		node->drop();
		node->setup(design.Generator, (s32)i, design.BillboardTexture);
		scene::dressTree(node, dressingOf(design));
		if (wind)
			node->setWind(wind);
		for (const scene::CMeshBuffer<video::S3DVertex>* mesh :
			{scene::CTreeSceneNodeAccess::getHighLODMeshBuffer(node), scene::CTreeSceneNodeAccess::getMidLODMeshBuffer(node)})
			if (mesh)
				meshBytes += mesh->Vertices.allocated_size() * sizeof(video::S3DVertex) + mesh->Indices.allocated_size() * sizeof(u16);
		if (scene::CBillboardGroupSceneNode* leaves = node->getLeafNode())
			leafBytes += leaves->getBillboardCount()
				* (sizeof(scene::CBillboardGroupSceneNode::SBillboard) + sizeof(core::vector2df) + sizeof(video::SColor));
	}
	const double heapMade = heapMB();
	for (int f = 0; f < 40; ++f)
	{
		device->getTimer()->setTime(f * NULL_FRAME_MS);
		device->getVideoDriver()->beginScene(true, true, video::SColor(255, 120, 150, 200));
		smgr->drawAll();
		device->getVideoDriver()->endScene();
	}
	const double heapAfter = heapMB();
	const double n = core::max_(1u, trees);
	std::printf("%7u far trees made one by one, seeds of their own%s | heap %8.1f MB (%6.1f KB per tree; %6.1f KB when made:"
		    " meshes %5.1f, leaf records and colours %5.1f, nodes %4.1f)",
		trees, wind ? ", in the wind" : "", heapAfter - heapBefore, 1e3 * (heapAfter - heapBefore) / n,
		1e3 * (heapMade - heapBefore) / n, meshBytes / 1e3 / n, leafBytes / 1e3 / n,
		(sizeof(CTreeSceneNode) + sizeof(scene::CBillboardGroupSceneNode)) / 1e3);
	if (wind)
		wind->drop();
	releaseTreeGenerators();
	device->drop();
}

//! Runs `job` in a child process, so that each figure has a process of its
//! own, and adds the child's peak resident memory to its line.
template<class F>
void inChild(F job)
{
	std::fflush(stdout);
	const pid_t child = fork();
	if (child == 0)
	{
		job();
		std::fflush(stdout);
		_exit(0);
	}
	int status = 0;
	struct rusage usage;
	if (child < 0 || wait4(child, &status, 0, &usage) != child)
	{
		std::printf("(could not run)\n");
		return;
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		std::printf(" (ended abnormally)");
	std::printf(" | process peak %7.1f MB\n", usage.ru_maxrss / 1024.0);
}

//! The memory figures: the forests of one design and seed, of 256
//! variants and of distinct trees, and far trees made through the node API.
int memoryFigures(const std::vector<u32>& counts)
{
	const u32 same = counts.size() > 0 ? counts[0] : 5000;
	const u32 variants = counts.size() > 1 ? counts[1] : 100000;
	const u32 distinct = counts.size() > 2 ? counts[2] : 3072;
	const u32 own = counts.size() > 3 ? counts[3] : 256;
	inChild([&]() { plantedMemory(same, 1, 1); });
	inChild([&]() { plantedMemory(variants, NUM_TREE_DESIGNS, 64); });
	inChild([&]() { plantedMemory(distinct, NUM_TREE_DESIGNS, (distinct + NUM_TREE_DESIGNS - 1) / NUM_TREE_DESIGNS); });
	inChild([&]() { ownSeedMemory(own, false); });
	inChild([&]() { ownSeedMemory(own, true); });
	inChild([&]() { plantedMemory(variants, NUM_TREE_DESIGNS, 64, true); });
	return 0;
}

} // namespace

//! Dressing the forest and setting its wind: node by node on this thread,
//! against the planter's one call on one thread and on every core. Each on
//! its own freshly made forest, so that none finds the work done.
int dressOnly(const std::vector<u32>& counts, int rounds)
{
	SIrrlichtCreationParameters params;
	params.DriverType = video::EDT_NULL;
	params.LoggingLevel = ELL_NONE;
	IrrlichtDevice* device = createDeviceEx(params);
	if (!device)
		return 1;
	scene::ISceneManager* smgr = device->getSceneManager();
	loadTreeDesigns(device);
	scene::IWindGenerator* wind = scene::createWindGenerator(30.0f, 3.0f);
	std::printf("cores: %u\n", std::thread::hardware_concurrency());
	std::printf("%6s | %11s %11s %11s %7s | %9s\n", "trees", "node/node", "planter 1t", "planter all",
		"speedup", "grow all");
	for (u32 n : counts)
	{
		std::vector<double> byNode, one, all, grow;
		for (int r = 0; r < rounds; ++r)
		{
			for (int way = 0; way < 3; ++way)
			{
				scene::CForestPlanter planter;
				fillPlanter(planter, n);
				for (s32 d = 0; d < NUM_TREE_DESIGNS; ++d)
					planter.setDressing(d, dressingOf(treeDesigns[d]));
				Clock::time_point start = Clock::now();
				planter.grow();
				if (way == 0)
					grow.push_back(msSince(start));
				scene::ISceneNode* forest = smgr->addEmptySceneNode();
				core::array<CTreeSceneNode*> nodes;
				planter.createNodes(forest, smgr, &nodes);
				start = Clock::now();
				if (way == 0)
					for (u32 i = 0; i < nodes.size(); ++i)
					{
						scene::dressTree(nodes[i], dressingOf(treeDesigns[i % NUM_TREE_DESIGNS]));
						nodes[i]->setWind(wind);
					}
				else
					planter.dressNodes(nodes, wind, way == 1 ? 1 : 0);
				(way == 0 ? byNode : way == 1 ? one
							      : all)
					.push_back(msSince(start));
				forest->remove();
			}
		}
		const double a = percentile(byNode, 0.5);
		const double c = percentile(all, 0.5);
		std::printf("%6u | %9.1fms %9.1fms %9.1fms %6.2fx | %7.1fms\n", n, a, percentile(one, 0.5), c,
			c > 0 ? a / c : 0.0, percentile(grow, 0.5));
		std::fflush(stdout);
	}
	wind->drop();
	releaseTreeGenerators();
	device->drop();
	return 0;
}

int main(int argc, char** argv)
{
	std::vector<u32> counts;
	bool gl = true;
	bool growing = false;
	bool dressing = false;
	bool memory = false;
	int rounds = 1;
	int frames = 300;
	for (int i = 1; i < argc; ++i)
		if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
		{
			printUsage(stdout);
			return 0;
		}
	for (int i = 1; i < argc; ++i)
	{
		if (!std::strcmp(argv[i], "--no-gl"))
			gl = false;
		else if (!std::strcmp(argv[i], "--no-batch"))
			batching = false;
		else if (!std::strcmp(argv[i], "--loose-order"))
			strictOrder = false;
		else if (!std::strcmp(argv[i], "--grow-only"))
			growing = true;
		else if (!std::strcmp(argv[i], "--dress-only"))
			dressing = true;
		else if (!std::strcmp(argv[i], "--memory"))
			memory = true;
		else if (!std::strcmp(argv[i], "--trees") && i + 1 < argc)
			counts.push_back((u32)std::max(0, std::atoi(argv[++i])));
		else if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc)
			seedsPerDesign = (u32)std::max(0, std::atoi(argv[++i]));
		else if (!std::strcmp(argv[i], "--picture") && i + 1 < argc)
			picturePrefix = argv[++i];
		else if (!std::strcmp(argv[i], "--cell") && i + 1 < argc)
			cellSize = (f32)std::max(0.0, std::atof(argv[++i]));
		else if (!std::strcmp(argv[i], "--view") && i + 1 < argc)
			viewDistance = (f32)std::max(0.0, std::atof(argv[++i]));
		else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
			rounds = std::max(1, std::atoi(argv[++i]));
		else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
			frames = std::max(5, std::atoi(argv[++i]));
		else if (argv[i][0] == '-')
		{
			std::fprintf(stderr, "forest-bench: unknown option or a missing value: %s\n", argv[i]);
			printUsage(stderr);
			return 2;
		}
		else
			counts.push_back((u32)std::max(0, std::atoi(argv[i])));
	}
	// Told apart from an unknown option anywhere on the line first.
	for (int i = 1; i < argc; ++i)
	{
		const char* before = i > 1 ? argv[i - 1] : "";
		if (!std::strcmp(before, "--picture"))
			continue;
		const bool number = !std::strcmp(before, "--cell") || !std::strcmp(before, "--view");
		const bool count = !std::strcmp(before, "--rounds") || !std::strcmp(before, "--frames")
			|| !std::strcmp(before, "--trees") || !std::strcmp(before, "--seeds");
		char* end = nullptr;
		if (number ? (std::strtod(argv[i], &end), end == argv[i] || *end != '\0')
			   : argv[i][0] != '-' && !isCount(argv[i]))
		{
			std::fprintf(stderr, "forest-bench: %s %s\n", number || count ? "not a number:" : "not a number of trees:", argv[i]);
			printUsage(stderr);
			return 2;
		}
	}
	if (memory)
	{
		if (chdir(LUNADEL_MEDIA_DIR) != 0)
			return 1;
		return memoryFigures(counts);
	}
	if (counts.empty())
		counts = {12, 192, 768, 3072};
	if (chdir(LUNADEL_MEDIA_DIR) != 0)
	{
		std::fprintf(stderr, "forest-bench: cannot enter %s\n", LUNADEL_MEDIA_DIR);
		return 1;
	}
	if (growing)
		return growOnly(counts, rounds);
	if (dressing)
		return dressOnly(counts, rounds);

	// The engine's own allocations per frame in the same scene without trees.
	SScene bare;
	if (!buildScene(bare, video::EDT_NULL, 0, false))
		return 1;
	const double bareAllocations = nullFrames(bare, frames).allocationsPerFrame;
	dropScene(bare);

	std::printf("cores: %u; view distance: %s; cells: %s\n", std::thread::hardware_concurrency(),
		viewDistance > 0 ? std::to_string((int)viewDistance).c_str() : "the whole forest",
		cellSize > 0 ? std::to_string((int)cellSize).c_str() : "none");
	std::printf("%6s | %9s %9s %7s %8s | %9s %9s | %8s %8s | %9s %9s\n", "trees",
		"grow 1t", "grow all", "speedup", "nodes", "null med", "null p95", "allocs", "(bare)",
		"GL frame", "GL near");
	for (u32 n : counts)
	{
		SScene scene;
		if (!buildScene(scene, video::EDT_NULL, n, true))
			return 1;
		const SNullFigures null = nullFrames(scene, frames);
		const double growOne = scene.growOneMs;
		const double growAll = scene.growAllMs;
		const u32 threads = scene.threads;
		const double create = scene.createMs;
		dropScene(scene);

		double glAll = 0;
		double glNear = 0;
		if (gl)
		{
			SScene glScene;
			if (buildScene(glScene, video::EDT_OPENGL, n, false))
			{
				// The two scenes take turns in short blocks, so that a change
				// in the machine's load weighs on both alike.
				std::vector<double> all, nearest;
				std::vector<double> warmUp;
				glFrames(glScene, WARM_UP_FRAMES / 3, warmUp);
				for (int block = 0; block < GL_BLOCKS; ++block)
				{
					showNearest(glScene, (u32)glScene.trees.size());
					glFrames(glScene, 2, warmUp);
					glFrames(glScene, std::max(2, frames / 5 / GL_BLOCKS), all);
					showNearest(glScene, NEAREST);
					glFrames(glScene, 2, warmUp);
					glFrames(glScene, std::max(2, frames / 5 / GL_BLOCKS), nearest);
				}
				glAll = percentile(all, 0.5);
				glNear = percentile(nearest, 0.5);
				if (!picturePrefix.empty())
				{
					// The whole forest, read back before it is shown.
					showNearest(glScene, (u32)glScene.trees.size());
					video::IVideoDriver* driver = glScene.device->getVideoDriver();
					driver->beginScene(true, true, video::SColor(255, 120, 150, 200));
					glScene.device->getSceneManager()->drawAll();
					const testsupport::Frame frame = testsupport::readBackBuffer(640, 480);
					driver->endScene();
					const std::string path = picturePrefix + std::to_string(n) + ".png";
					if (!testsupport::writeFrame(driver, frame, path))
						std::fprintf(stderr, "forest-bench: cannot write %s\n", path.c_str());
				}
			}
			else
				std::fprintf(stderr, "forest-bench: no OpenGL window (run under Xvfb)\n");
			dropScene(glScene);
		}

		std::printf("%6u | %7.1fms %7.1fms %6.2fx %6.1fms | %7.3fms %7.3fms | %8.2f %8.2f | %7.2fms %7.2fms\n",
			n, growOne, growAll, growAll > 0 ? growOne / growAll : 0.0, create,
			null.medianMs, null.p95Ms, null.allocationsPerFrame - bareAllocations, bareAllocations,
			glAll, glNear);
		std::printf("       (%u seeds per design; %u threads; last frame: %u near, %u mid, %u far, %u not drawn; far pictures in %u calls)\n",
			seedsFor(n), threads, null.bands[CTreeSceneNode::ETB_NEAR], null.bands[CTreeSceneNode::ETB_MID],
			null.bands[CTreeSceneNode::ETB_IMPOSTOR], null.bands[CTreeSceneNode::ETB_NONE],
			batching ? null.batchCalls : null.bands[CTreeSceneNode::ETB_IMPOSTOR]);
		std::fflush(stdout);
	}
	return 0;
}
