// Cost of rebuilding a leaf group's quads, per billboard, with the null
// driver: near (every leaf its own view vector) and far (one shared
// orientation), and the far group that stays frozen.

#include <benchmark/benchmark.h>

#include "BenchmarkMain.h"

#include <irrlicht.h>

#include <cstdlib>

#include "CBillboardGroupSceneNode.h"
#include "NullDevice.h"

using namespace irr;
using scene::CBillboardGroupSceneNode;

namespace
{

struct SLeafScene
{
	explicit SLeafScene(int leaves)
	{
		device = testsupport::createQuietNullDevice();
		smgr = device->getSceneManager();
		camera = smgr->addCameraSceneNode();
		group = new CBillboardGroupSceneNode(smgr->getRootSceneNode(), smgr, -1);
		group->drop();

		// A crown of leaves about a tree's size; one in four bound to an axis.
		srand(1);
		for (int i = 0; i < leaves; ++i)
		{
			const core::vector3df pos(rand() % 200 - 100.0f, 100.0f + rand() % 200, rand() % 200 - 100.0f);
			const core::dimension2df size(10, 12);
			const video::SColor colour(255, 60, 140, 40);
			if (i % 4 == 0)
				group->addBillboardWithAxis(pos, size, core::vector3df(0, 1, 0), (f32)(rand() % 360), colour);
			else
				group->addBillboard(pos, size, (f32)(rand() % 360), colour);
		}
		group->updateAbsolutePosition();
	}

	~SLeafScene() { device->drop(); }

	void placeCamera(const core::vector3df& pos)
	{
		camera->setPosition(pos);
		camera->updateAbsolutePosition();
	}

	IrrlichtDevice* device;
	scene::ISceneManager* smgr;
	scene::ICameraSceneNode* camera;
	CBillboardGroupSceneNode* group;
};

//! Shown as seconds per billboard ("3.2n" is 3.2 ns).
void setPerBillboard(benchmark::State& state, int leaves)
{
	state.counters["per_billboard"] = benchmark::Counter(leaves,
		benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LeafRebuildNear(benchmark::State& state)
{
	const int leaves = (int)state.range(0);
	SLeafScene scene(leaves);
	scene.placeCamera(core::vector3df(0, 150, -150));

	for (auto _ : state)
	{
		scene.group->render();
		benchmark::DoNotOptimize(scene.group->getMeshBuffer().Vertices.const_pointer());
	}
	setPerBillboard(state, leaves);
}
BENCHMARK(BM_LeafRebuildNear)->Arg(1000)->Arg(4000)->Arg(16000);

void BM_LeafRebuildFar(benchmark::State& state)
{
	const int leaves = (int)state.range(0);
	SLeafScene scene(leaves);
	// Two spots 100 units apart, so that every frame turns the leaves.
	const core::vector3df spots[2] = {{0, 150, -1500}, {100, 150, -1500}};
	int frame = 0;

	for (auto _ : state)
	{
		scene.placeCamera(spots[++frame & 1]);
		scene.group->render();
		benchmark::DoNotOptimize(scene.group->getMeshBuffer().Vertices.const_pointer());
	}
	setPerBillboard(state, leaves);
}
BENCHMARK(BM_LeafRebuildFar)->Arg(1000)->Arg(4000)->Arg(16000);

void BM_LeafFrozenFar(benchmark::State& state)
{
	const int leaves = (int)state.range(0);
	SLeafScene scene(leaves);
	scene.placeCamera(core::vector3df(0, 150, -1500));
	scene.group->render();

	for (auto _ : state)
		scene.group->render();
	setPerBillboard(state, leaves);
}
BENCHMARK(BM_LeafFrozenFar)->Arg(4000);

} // namespace

LUNADEL_BENCHMARK_MAIN()
