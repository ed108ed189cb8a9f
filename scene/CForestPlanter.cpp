#include "CForestPlanter.h"

#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "CForestCellSceneNode.h"
#include "CTreeGenerator.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"
#include "IWindGenerator.h"

namespace irr
{
namespace scene
{

namespace
{

const u32 JOBS_PER_THREAD = 4;

//! Runs job(0) to job(jobCount - 1) on up to `threadCount` threads (0: one
//! per core), this one among them, and returns how many took part. Jobs
//! must not share anything but what they only read.
template<class F>
u32 runJobs(u32 jobCount, u32 threadCount, F job)
{
	if (jobCount == 0)
		return 0;
	if (threadCount == 0)
		threadCount = core::max_(1u, std::thread::hardware_concurrency());
	// A thread costs more to start than a small job takes: give each a few
	// jobs at least.
	threadCount = core::min_(threadCount, (jobCount + JOBS_PER_THREAD - 1) / JOBS_PER_THREAD);

	std::atomic<u32> next(0);
	auto work = [&]() {
		for (u32 j = next.fetch_add(1); j < jobCount; j = next.fetch_add(1))
			job(j);
	};

	std::vector<std::thread> workers;
	for (u32 t = 1; t < threadCount; ++t)
	{
		try
		{
			workers.emplace_back(work);
		}
		catch (const std::system_error&)
		{
			// No more threads to be had: the ones running, and this one,
			// do the rest.
			break;
		}
	}
	work();
	for (std::thread& worker : workers)
		worker.join();
	return (u32)workers.size() + 1;
}

} // namespace

CForestPlanter::CForestPlanter()
	: CellSize(0)
{
}

void CForestPlanter::setCellSize(f32 size)
{
	CellSize = std::isfinite(size) && size > 0 ? size : 0;
}

void CForestPlanter::placeInCells(ISceneNode* parent, ISceneManager* manager,
	core::array<ISceneNode*>& parents) const
{
	parents.set_used(Trees.size());
	if (CellSize <= 0)
	{
		for (u32 i = 0; i < Trees.size(); ++i)
			parents[i] = parent;
		return;
	}
	// Cells in the order their first trees were added.
	std::map<std::pair<s64, s64>, ISceneNode*> cells;
	for (u32 i = 0; i < Trees.size(); ++i)
	{
		const core::vector3df& at = Trees[i].Position;
		// Far beyond any forest (or not a number): such trees share one cell.
		const f64 x = std::floor(at.X / (f64)CellSize), z = std::floor(at.Z / (f64)CellSize);
		const std::pair<s64, s64> key(std::isfinite(x) && std::fabs(x) < 1e15 ? (s64)x : INT64_MAX,
			std::isfinite(z) && std::fabs(z) < 1e15 ? (s64)z : INT64_MAX);
		ISceneNode*& cell = cells[key];
		if (!cell)
		{
			cell = new CForestCellSceneNode(parent, manager);
			cell->drop();
		}
		parents[i] = cell;
	}
}

CForestPlanter::~CForestPlanter()
{
	clear();
	for (u32 i = 0; i < Designs.size(); ++i)
		Designs[i].Generator->drop();
}

s32 CForestPlanter::addDesign(CTreeGenerator* generator, video::ITexture* billboardTexture)
{
	if (!generator)
		return -1;
	generator->grab();
	SDesign design = {generator, billboardTexture, STreeDressing(), false};
	Designs.push_back(design);
	return (s32)Designs.size() - 1;
}

s32 CForestPlanter::addDesign(CTreeGenerator* generator, video::ITexture* billboardTexture,
	const STreeDressing& dressing)
{
	const s32 design = addDesign(generator, billboardTexture);
	setDressing(design, dressing);
	return design;
}

bool CForestPlanter::setDressing(s32 design, const STreeDressing& dressing)
{
	if (design < 0 || design >= (s32)Designs.size())
		return false;
	Designs[design].Dressing = dressing;
	Designs[design].Dressed = true;
	return true;
}

video::ITexture* CForestPlanter::getPicture(s32 design) const
{
	return design >= 0 && design < (s32)Designs.size() ? Designs[design].BillboardTexture : nullptr;
}

u32 CForestPlanter::makePictures(ISceneManager* manager, const STreePictureLight& light,
	const STreePictureView& view, core::array<core::stringc>* problems)
{
	// Texture names are the driver's keys: each picture gets one never used.
	static std::atomic<u32> pictures(0);
	u32 made = 0;
	for (u32 d = 0; d < Designs.size(); ++d)
	{
		SDesign& design = Designs[d];
		if (design.BillboardTexture)
			continue;
		s32 seed = 0;
		for (u32 i = 0; i < Trees.size(); ++i)
			if (Trees[i].Design == (s32)d)
			{
				seed = Trees[i].Seed;
				break;
			}
		std::string problem;
		const core::stringc name = core::stringc("lunadel planter picture ") + core::stringc(++pictures);
		design.BillboardTexture = addTreePictureTexture(manager, name.c_str(), design.Generator, seed,
			design.Dressing, light, view, &problem);
		if (design.BillboardTexture)
			++made;
		else if (problems)
			problems->push_back((core::stringc("design ") + core::stringc(d) + ": " + problem.c_str()));
	}
	return made;
}

bool CForestPlanter::addTree(s32 design, s32 seed, const core::vector3df& position,
	const core::vector3df& rotation, const core::vector3df& scale)
{
	if (design < 0 || design >= (s32)Designs.size())
		return false;

	const std::pair<s32, s32> key(design, seed);
	std::map<std::pair<s32, s32>, u32>::const_iterator found = GrownLookup.find(key);
	u32 grown;
	if (found != GrownLookup.end())
		grown = found->second;
	else
	{
		grown = Grown.size();
		SGrown entry = {design, seed, nullptr, nullptr};
		Grown.push_back(entry);
		GrownLookup[key] = grown;
	}

	STreePlacement tree = {design, seed, position, rotation, scale};
	Trees.push_back(tree);
	GrownIndex.push_back(grown);
	return true;
}

// Job 2i grows the full tree of entry i, job 2i + 1 its mid-distance tree:
// the two take very different times, and splitting them evens out the load.
void CForestPlanter::growJob(u32 job)
{
	// A loaded generator grows trees on any number of threads at once.
	SGrown& entry = Grown[job / 2];
	CTreeGenerator* generator = Designs[entry.Design].Generator;
	if (job % 2 == 0)
		entry.HighLOD = CTreeSceneNode::growHighLOD(generator, entry.Seed);
	else
		entry.MidLOD = CTreeSceneNode::growMidLOD(generator, entry.Seed);
}

u32 CForestPlanter::grow(u32 threadCount)
{
	// The jobs still to do, in the order the trees were added.
	std::vector<u32> jobs;
	for (u32 i = 0; i < Grown.size(); ++i)
	{
		if (!Grown[i].HighLOD)
			jobs.push_back(2 * i);
		if (!Grown[i].MidLOD)
			jobs.push_back(2 * i + 1);
	}
	// Every job writes only its own result.
	return runJobs((u32)jobs.size(), threadCount, [&](u32 j) { growJob(jobs[j]); });
}

u32 CForestPlanter::createNodes(ISceneNode* parent, ISceneManager* manager,
	core::array<CTreeSceneNode*>* nodes)
{
	if (!manager)
		return 0;
	if (!parent)
		parent = manager->getRootSceneNode();

	grow();

	// All nodes first, then their places among the parent's children, then
	// their trees: the nodes lie side by side in memory instead of between
	// their leaf arrays, and so do the parent's list entries for them, which
	// every sweep of the scene walks one by one. With thousands of trees,
	// the frame's sweeps then read memory in order.
	core::array<CTreeSceneNode*> made;
	made.reallocate(Trees.size());
	for (u32 i = 0; i < Trees.size(); ++i)
	{
		const STreePlacement& placement = Trees[i];
		made.push_back(new CTreeSceneNode(nullptr, manager, -1, placement.Position, placement.Rotation, placement.Scale));
	}
	core::array<ISceneNode*> parents;
	placeInCells(parent, manager, parents);
	for (u32 i = 0; i < Trees.size(); ++i)
	{
		parents[i]->addChild(made[i]);
		made[i]->drop();
	}
	// The first tree of each distinct result fills its leaf group; the
	// others share its records.
	core::array<s32> firstOf;
	firstOf.set_used(Grown.size());
	for (u32 g = 0; g < Grown.size(); ++g)
		firstOf[g] = -1;
	core::array<u32> firsts;
	for (u32 i = 0; i < Trees.size(); ++i)
	{
		const u32 g = GrownIndex[i];
		CTreeSceneNodeAccess::setupWithoutLeaves(made[i], Grown[g].HighLOD, Grown[g].MidLOD, Designs[Trees[i].Design].BillboardTexture);
		if (firstOf[g] < 0)
		{
			firstOf[g] = (s32)i;
			firsts.push_back(i);
		}
		if (nodes)
			nodes->push_back(made[i]);
	}
	// Each of those is filled by one thread from its own tree's leaves, in
	// their order, exactly as setup fills it.
	runJobs(firsts.size(), 0, [&](u32 j) {
		const u32 i = firsts[j];
		CTreeSceneNodeAccess::fillLeaves(made[i], Grown[GrownIndex[i]].HighLOD);
	});
	for (u32 i = 0; i < Trees.size(); ++i)
	{
		const s32 first = firstOf[GrownIndex[i]];
		if (first != (s32)i)
			CTreeSceneNodeAccess::shareLeaves(made[i], made[first]);
	}
	return Trees.size();
}

u32 CForestPlanter::dressNodes(const core::array<CTreeSceneNode*>& nodes, IWindGenerator* wind, u32 threadCount)
{
	if (nodes.size() != Trees.size())
		return 0;
	for (u32 i = 0; i < nodes.size(); ++i)
		if (!nodes[i])
			return 0;

	// Reference counts are not atomic: the wind is handed over here, and
	// only the work each node does on its own runs on the threads. A node
	// that keeps its wind does nothing, as setWind does.
	std::vector<u8> sway(nodes.size(), 0);
	for (u32 i = 0; i < nodes.size(); ++i)
	{
		CTreeSceneNode* node = nodes[i];
		if (node->getWind() == wind)
			continue;
		if (!wind)
		{
			node->setWind(nullptr);
			continue;
		}
		CTreeSceneNodeAccess::holdWind(node, wind);
		sway[i] = 1;
	}
	// Each job dresses and winds its own node, in the order node by node
	// would: dressed first, then set in the wind.
	runJobs(nodes.size(), threadCount, [&](u32 i) {
		const SDesign& design = Designs[Trees[i].Design];
		if (design.Dressed)
			dressTree(nodes[i], design.Dressing);
		if (sway[i])
			CTreeSceneNodeAccess::prepareSway(nodes[i]);
	});
	return nodes.size();
}

const CForestPlanter::STreePlacement& CForestPlanter::getTree(u32 i) const
{
	static const STreePlacement none = {-1, 0, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0),
		core::vector3df(1, 1, 1)};
	return i < Trees.size() ? Trees[i] : none;
}

const STreeMesh* CForestPlanter::getHighLOD(u32 tree) const
{
	return tree < Trees.size() ? Grown[GrownIndex[tree]].HighLOD : nullptr;
}

const STreeMesh* CForestPlanter::getMidLOD(u32 tree) const
{
	return tree < Trees.size() ? Grown[GrownIndex[tree]].MidLOD : nullptr;
}

void CForestPlanter::clear()
{
	for (u32 i = 0; i < Grown.size(); ++i)
	{
		if (Grown[i].HighLOD)
			Grown[i].HighLOD->drop();
		if (Grown[i].MidLOD)
			Grown[i].MidLOD->drop();
	}
	Grown.clear();
	GrownLookup.clear();
	GrownIndex.clear();
	Trees.clear();
}

} // end namespace scene
} // end namespace irr
