#include "CGrassFieldSceneNode.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace irr
{
namespace scene
{

namespace
{

const f32 CELL = CGrassPatchSceneNode::CELL_SIZE;
const f32 DEFAULT_DRAW_DISTANCE = 1536.f;
// A patch registers for drawing within sqrt(1.5) times its draw distance of
// the centre of its blades, which lies inside its cell's square.
const f32 REGISTER_RANGE = 1.2247449f;
// Cells are planted this much sooner, so that a planting spread over a few
// frames is done before the patch could be drawn.
const f32 PLANT_LEAD = 0.25f * CELL;
// Cells are let go this far beyond the reach, so that a walker pacing along
// a cell's edge does not plant it again and again.
const f32 LET_GO_MARGIN = 0.5f * CELL;
// However far the grass is drawn, no more cells than this around the camera
// (a side of 129 cells) are planted.
const f32 MAX_REACH = 64.f * CELL;
const u32 DEFAULT_BUILDS_PER_FRAME = 1;
// The candidates a planting takes at most, its draw records counted in.
const f64 PLANTING_MOST = (1.0 + CGrassPatchSceneNode::RECORD_CANDIDATES) * CGrassPatchSceneNode::MAX_BLADES;
// While the field holds no more patches than this, each is given room for
// a patch's most blades when it is made (about 0.6 MB), so that no frame of
// the walk allocates; past it, the patches grow their room as they need it.
const u32 MOST_PATCHES_WITH_ROOM = 100;
// A patch scatters its candidates, and makes its draw records, over about
// twenty frames: a frame that plants then costs about a quarter more than
// one that does not (a candidate takes about 80 ns), instead of twice as
// much.
const u32 DEFAULT_CANDIDATES_PER_FRAME = 200;
// What a refresh costs, in microseconds as measured on the walk (they only
// need to be right relative to each other): a wind sample, the rebuild
// itself, each blade it looks at and each blade it draws.
const f32 WIND_SAMPLE_COST = 0.23f;
const f32 REBUILD_COST = 4.6f;
const f32 BLADE_LOOKED_AT_COST = 0.0027f;
const f32 BLADE_DRAWN_COST = 0.0146f;

} // end anonymous namespace

CGrassFieldSceneNode::CGrassFieldSceneNode(ITerrainSceneNode* terrain, ISceneManager* mgr, s32 id,
	const core::rect<s32>& cells, video::IImage* heightMap, video::IImage* colourMap,
	video::IImage* grassMap, IWindGenerator* windgen)
	: ISceneNode(terrain, mgr, id),
	  Cells(cells),
	  HeightMap(heightMap),
	  ColourMap(colourMap),
	  GrassMap(grassMap),
	  WindGen(windgen),
	  Planting(EGP_PLANTED),
	  DrawDistance(DEFAULT_DRAW_DISTANCE),
	  BuildsPerFrame(DEFAULT_BUILDS_PER_FRAME),
	  CandidatesPerFrame(DEFAULT_CANDIDATES_PER_FRAME),
	  Plants(0),
	  Walkers(nullptr),
	  LastFrameTime(0),
	  Animated(false),
	  PoolFilled(false),
	  MostPatches(0),
	  SpeedNeed(0),
	  LastAt(0, 0),
	  Walked(false),
	  Box(0, 0, 0, 0, 0, 0)
{
	for (video::IImage* image : {HeightMap, ColourMap, GrassMap})
		if (image)
			image->grab();
	if (!terrain)
		Planting = EGP_NO_TERRAIN;
	else if (!HeightMap || !ColourMap || !GrassMap)
		Planting = EGP_NO_MAPS;
	else if (!(Cells.UpperLeftCorner.X < Cells.LowerRightCorner.X
			 && Cells.UpperLeftCorner.Y < Cells.LowerRightCorner.Y))
		Planting = EGP_OFF_TERRAIN;
	else if (terrain->getRotation() != core::vector3df(0, 0, 0))
		Planting = EGP_ROTATED_TERRAIN;
	// A rotated terrain is planted as its patches would be, saying so; the
	// other cases plant nothing.
}

CGrassFieldSceneNode::~CGrassFieldSceneNode()
{
	// The field's own references; the live patches' places in the child
	// list are let go by the scene node's destructor.
	for (u32 k = 0; k < Live.size(); ++k)
		Live[k].patch->drop();
	for (u32 k = 0; k < Sowing.size(); ++k)
		Sowing[k].patch->drop();
	for (u32 k = 0; k < Pool.size(); ++k)
		Pool[k]->drop();
	for (video::IImage* image : {HeightMap, ColourMap, GrassMap})
		if (image)
			image->drop();
}

void CGrassFieldSceneNode::OnRegisterSceneNode()
{
	if (IsVisible)
		ISceneNode::OnRegisterSceneNode();
}

void CGrassFieldSceneNode::OnAnimate(u32 timeMs)
{
	const ICameraSceneNode* camera = SceneManager ? SceneManager->getActiveCamera() : nullptr;
	if (IsVisible && camera)
	{
		if (update(camera->getAbsolutePosition(), BuildsPerFrame))
		{
			// A frame whose refreshes fall short of their share plants
			// more, one over it less, so that the planting evens the frames
			// out; a fast camera gets what it needs.
			const f64 room = spreadRefreshes(timeMs, camera);
			const f64 candidates = CandidatesPerFrame * core::clamp(1.0 + room, 0.5, 1.5);
			sow(core::max_(static_cast<u32>(core::min_(candidates, 4294967295.0)), SpeedNeed, 1u));
		}
	}
	ISceneNode::OnAnimate(timeMs);
}

video::SMaterial& CGrassFieldSceneNode::getMaterial(u32)
{
	return Material;
}

void CGrassFieldSceneNode::plantAround(const core::vector3df& place)
{
	if (update(place, 0xffffffffu))
		sow(0xffffffffu);
}

bool CGrassFieldSceneNode::setDrawDistance(f32 draw)
{
	if (!(draw >= 0))
		return false;
	DrawDistance = draw;
	PoolFilled = false;
	for (u32 k = 0; k < Live.size(); ++k)
		Live[k].patch->setDrawDistance(draw);
	return true;
}

void CGrassFieldSceneNode::setBuildsPerFrame(u32 builds)
{
	BuildsPerFrame = core::max_(builds, 1u);
}

void CGrassFieldSceneNode::setCandidatesPerFrame(u32 candidates)
{
	CandidatesPerFrame = core::max_(candidates, 1u);
}

void CGrassFieldSceneNode::setWalkers(const core::array<SGrassWalker>* walkers)
{
	Walkers = walkers;
	for (u32 k = 0; k < Live.size(); ++k)
		Live[k].patch->setWalkers(walkers);
}

const CGrassPatchSceneNode* CGrassFieldSceneNode::getPatch(s32 x, s32 z) const
{
	for (u32 k = 0; k < Live.size(); ++k)
		if (Live[k].cell.X == x && Live[k].cell.Y == z)
			return Live[k].patch;
	return nullptr;
}

ITerrainSceneNode* CGrassFieldSceneNode::terrain() const
{
	if (!Parent || Parent->getType() != ESNT_TERRAIN)
		return nullptr;
	return static_cast<ITerrainSceneNode*>(Parent);
}

f32 CGrassFieldSceneNode::reach() const
{
	return core::min_(REGISTER_RANGE * DrawDistance + PLANT_LEAD, MAX_REACH);
}

f32 CGrassFieldSceneNode::distanceToCell(const core::vector2df& at, const core::vector2d<s32>& cell) const
{
	const f32 dx = core::max_(std::fabs(at.X - CELL * cell.X) - 0.5f * CELL, 0.f);
	const f32 dz = core::max_(std::fabs(at.Y - CELL * cell.Y) - 0.5f * CELL, 0.f);
	return std::sqrt(dx * dx + dz * dz);
}

bool CGrassFieldSceneNode::isLive(const core::vector2d<s32>& cell) const
{
	for (u32 k = 0; k < Live.size(); ++k)
		if (Live[k].cell == cell)
			return true;
	for (u32 k = 0; k < Sowing.size(); ++k)
		if (Sowing[k].cell == cell)
			return true;
	return false;
}

bool CGrassFieldSceneNode::update(const core::vector3df& camera, u32 maxBuilds)
{
	ITerrainSceneNode* ground = terrain();
	if (!ground || (Planting != EGP_PLANTED && Planting != EGP_ROTATED_TERRAIN))
		return false;
	// In the terrain's frame, where the cells are laid out.
	const core::vector3df& origin = ground->getPosition();
	const core::vector2df at(camera.X - origin.X, camera.Z - origin.Z);
	if (!std::isfinite(at.X) || !std::isfinite(at.Y))
		return false;

	if (Material != GivenMaterial)
	{
		for (u32 k = 0; k < Live.size(); ++k)
			Live[k].patch->getMaterial(0) = Material;
		GivenMaterial = Material;
	}
	if (!PoolFilled)
		MostPatches = mostPatches();
	// A camera faster than the walker plants faster: a planting, however
	// large, is done within two thirds of the lead at the speed of the last
	// frame.
	SpeedNeed = 0;
	if (Walked)
	{
		const f64 moved = (at - LastAt).getLength();
		SpeedNeed = static_cast<u32>(core::min_(1.5 * PLANTING_MOST * moved / PLANT_LEAD, 4294967295.0));
	}
	LastAt = at;
	Walked = true;
	takeBackRemoved();
	letGo(at);
	plantNearest(at, maxBuilds);
	if (!PoolFilled)
		fillPool(at);
	return true;
}

void CGrassFieldSceneNode::fillPool(const core::vector2df& at)
{
	// Patches made now, at the start or after a change of the draw
	// distance, so that no frame of the walk makes one and plants it whole.
	PoolFilled = true;
	// The lists too, so that a frame of the walk never grows one.
	for (auto* list : {&Live, &Sowing})
		if (list->allocated_size() < MostPatches)
			list->reallocate(MostPatches);
	if (Pool.allocated_size() < MostPatches)
		Pool.reallocate(MostPatches);
	if (Wanted.allocated_size() < MostPatches)
		Wanted.reallocate(MostPatches);
	if (Early.allocated_size() < MostPatches)
		Early.reallocate(MostPatches);
	u32 held = Live.size() + Sowing.size() + Pool.size();
	if (held >= MostPatches)
		return;
	// Planted on the cell under the place, which the field plants anyway.
	const auto cellOf = [](f32 w, s32 low, s32 high) {
		return static_cast<s32>(core::clamp(std::floor(static_cast<f64>(w) / CELL + 0.5),
			static_cast<f64>(low), static_cast<f64>(high) - 1));
	};
	const core::vector3d<s32> gridpos(cellOf(at.X, Cells.UpperLeftCorner.X, Cells.LowerRightCorner.X), 0,
		cellOf(at.Y, Cells.UpperLeftCorner.Y, Cells.LowerRightCorner.Y));
	for (; held < MostPatches; ++held)
	{
		CGrassPatchSceneNode* patch = makePatch(gridpos);
		patch->remove(); // from the terrain; the field's reference keeps it
		Pool.push_back(patch);
	}
}

CGrassPatchSceneNode* CGrassFieldSceneNode::makePatch(const core::vector3d<s32>& gridpos)
{
	// It plants itself at once, in its constructor, as a child of the
	// terrain.
	CGrassPatchSceneNode* patch = new CGrassPatchSceneNode(terrain(), SceneManager, -1, gridpos,
		HeightMap, ColourMap, GrassMap, WindGen);
	patch->setRefreshWhenDrawn(true);
	if (MostPatches <= MOST_PATCHES_WITH_ROOM)
		patch->reserveRoom(CGrassPatchSceneNode::MAX_BLADES);
	return patch;
}

u32 CGrassFieldSceneNode::mostPatches() const
{
	// The cells whose squares come within the let-go distance of one place,
	// at most: counted at places a sixteenth of a cell apart over a quarter
	// of a cell (the count is the same in the other quarters and cells), the
	// distance widened by half the places' diagonal so that no place between
	// them finds more.
	const f32 spacing = CELL / 16;
	const f32 keep = reach() + LET_GO_MARGIN + 0.70711f * spacing;
	const s32 span = static_cast<s32>(std::ceil(keep / CELL)) + 1;
	u32 most = 0;
	for (u32 a = 0; a <= 8; ++a)
		for (u32 b = 0; b <= 8; ++b)
		{
			const core::vector2df place(a * spacing, b * spacing);
			u32 cells = 0;
			for (s32 x = -span; x <= span; ++x)
				for (s32 z = -span; z <= span; ++z)
					cells += distanceToCell(place, core::vector2d<s32>(x, z)) <= keep;
			most = core::max_(most, cells);
		}
	// No more than the field has.
	const u64 fieldCells = static_cast<u64>(static_cast<s64>(Cells.LowerRightCorner.X) - Cells.UpperLeftCorner.X)
		* static_cast<u64>(static_cast<s64>(Cells.LowerRightCorner.Y) - Cells.UpperLeftCorner.Y);
	return static_cast<u32>(core::min_(static_cast<u64>(most), fieldCells));
}

void CGrassFieldSceneNode::takeBackRemoved()
{
	// A patch taken out of the field behind its back: out of the scene it
	// goes to the pool, under another parent it is the other's.
	for (u32 k = Live.size(); k-- > 0;)
	{
		CGrassPatchSceneNode* patch = Live[k].patch;
		if (patch->getParent() == this)
			continue;
		if (patch->getParent())
			patch->drop();
		else
		{
			patch->setWalkers(nullptr);
			Pool.push_back(patch);
		}
		Live[k] = Live.getLast();
		Live.erase(Live.size() - 1);
	}
}

void CGrassFieldSceneNode::sow(u32 candidates)
{
	// The oldest first; a planting done is counted as a whole patch's
	// candidates, however few it took.
	u32 left = candidates;
	while (!Sowing.empty() && left > 0)
	{
		if (!Sowing[0].patch->continueReplant(left))
			return;
		const SLivePatch done = Sowing[0];
		Sowing.erase(0);
		addChild(done.patch);
		goLive(done);
		left -= core::min_(left, CGrassPatchSceneNode::MAX_BLADES);
	}
}

void CGrassFieldSceneNode::goLive(const SLivePatch& sown)
{
	CGrassPatchSceneNode* patch = sown.patch;
	patch->setDrawDistance(DrawDistance);
	patch->setWalkers(Walkers);
	patch->getMaterial(0) = Material;
	patch->setRefreshWhenDrawn(true);
	Live.push_back(sown);
	++Plants;
}

void CGrassFieldSceneNode::letGo(const core::vector2df& at)
{
	const f32 keep = reach() + LET_GO_MARGIN;
	for (u32 k = Live.size(); k-- > 0;)
	{
		if (distanceToCell(at, Live[k].cell) <= keep)
			continue;
		CGrassPatchSceneNode* patch = Live[k].patch;
		// The field's own reference keeps it when the scene lets it go.
		removeChild(patch);
		patch->setWalkers(nullptr);
		Pool.push_back(patch);
		Live[k] = Live.getLast();
		Live.erase(Live.size() - 1);
	}
	// Plantings left behind are given up; their patches wait in the pool.
	for (u32 k = Sowing.size(); k-- > 0;)
	{
		if (distanceToCell(at, Sowing[k].cell) <= keep)
			continue;
		Pool.push_back(Sowing[k].patch);
		Sowing.erase(k);
	}
}

void CGrassFieldSceneNode::plantNearest(const core::vector2df& at, u32 maxBuilds)
{
	// The cells whose squares the reach can touch, within the field.
	const f32 r = reach();
	const auto firstCell = [](f32 w, s32 low, s32 high) {
		return static_cast<s32>(core::clamp(std::floor(static_cast<f64>(w) / CELL + 0.5),
			static_cast<f64>(low), static_cast<f64>(high)));
	};
	const s32 x0 = firstCell(at.X - r, Cells.UpperLeftCorner.X, Cells.LowerRightCorner.X);
	const s32 x1 = firstCell(at.X + r + CELL, Cells.UpperLeftCorner.X, Cells.LowerRightCorner.X);
	const s32 z0 = firstCell(at.Y - r, Cells.UpperLeftCorner.Y, Cells.LowerRightCorner.Y);
	const s32 z1 = firstCell(at.Y + r + CELL, Cells.UpperLeftCorner.Y, Cells.LowerRightCorner.Y);

	Wanted.set_used(0);
	for (s32 x = x0; x < x1; ++x)
		for (s32 z = z0; z < z1; ++z)
		{
			const core::vector2d<s32> cell(x, z);
			if (distanceToCell(at, cell) < r && !isLive(cell))
				Wanted.push_back(cell);
		}
	if (Wanted.empty())
		return;
	// Nearest first; ties in a fixed order, so that a walk plants the same
	// cells in the same frames every time.
	std::sort(Wanted.pointer(), Wanted.pointer() + Wanted.size(),
		[&](const core::vector2d<s32>& a, const core::vector2d<s32>& b) {
			const f32 da = distanceToCell(at, a), db = distanceToCell(at, b);
			if (da != db)
				return da < db;
			return a.X != b.X ? a.X < b.X : a.Y < b.Y;
		});
	const u32 builds = core::min_(maxBuilds, Wanted.size());
	for (u32 k = 0; k < builds; ++k)
		plant(Wanted[k]);
}

void CGrassFieldSceneNode::plant(const core::vector2d<s32>& cell)
{
	const core::vector3d<s32> gridpos(cell.X, 0, cell.Y);
	if (Pool.empty())
	{
		// The field keeps the reference of its making besides its place as
		// a child.
		CGrassPatchSceneNode* patch = makePatch(gridpos);
		addChild(patch); // from the terrain to the field; it stands where it stood
		goLive({cell, patch});
		return;
	}
	// From the pool, in steps over the next frames.
	CGrassPatchSceneNode* patch = Pool.getLast();
	Pool.erase(Pool.size() - 1);
	patch->beginReplant(terrain(), gridpos, HeightMap, ColourMap, GrassMap);
	Sowing.push_back({cell, patch});
}

f32 CGrassFieldSceneNode::spreadRefreshes(u32 timeMs, const ICameraSceneNode* camera)
{
	// Left to themselves, patches planted together refresh on the same
	// frames, and a frame that refreshes them all costs several times one
	// that refreshes none. Each frame here takes about its share of the
	// refresh work of the patches in view: the ones that are due, and as
	// many of those that would be due at the next frame as the share still
	// holds, the longest waiting first. A refresh moved a frame earlier
	// keeps its new place, so that the frames soon settle into an even load
	// and no patch waits longer than it would alone.
	const u32 step = timeMs - LastFrameTime;
	const bool first = !Animated;
	LastFrameTime = timeMs;
	Animated = true;
	if (first || step == 0)
		return 0;

	const core::vector3df eye = camera->getAbsolutePosition();
	f32 share = 0, load = 0;
	Early.set_used(0);
	for (u32 k = 0; k < Live.size(); ++k)
	{
		const CGrassPatchSceneNode* patch = Live[k].patch;
		if (!drawsNext(patch, camera))
			continue;
		const f32 cost = refreshCost(patch, eye);
		// Refreshed every (delay / step + 1)th frame at this frame rate.
		share += cost / static_cast<f32>(patch->getRefreshDelay() / step + 1);
		if (patch->isRefreshDue(timeMs))
			load += cost;
		else if (patch->isRefreshDue(timeMs + step))
			Early.push_back({timeMs - patch->getLastRefreshTime(), cost, k});
	}
	std::sort(Early.pointer(), Early.pointer() + Early.size(),
		[](const SEarlyRefresh& a, const SEarlyRefresh& b) {
			return a.age != b.age ? a.age > b.age : a.live < b.live;
		});
	for (u32 k = 0; k < Early.size(); ++k)
	{
		if (load + 0.5f * Early[k].cost > share)
			continue;
		Live[Early[k].live].patch->refreshEarly();
		load += Early[k].cost;
	}
	return share > 0 ? (share - load) / share : 0;
}

bool CGrassFieldSceneNode::drawsNext(const CGrassPatchSceneNode* patch, const ICameraSceneNode* camera) const
{
	// As the patch registers, and as the scene culls it, with the view of
	// the last frame: a guess, for the balance only (a patch refreshes when
	// it is drawn, whatever the guess).
	if (patch->getParticles().empty() || !patch->isVisible())
		return false;
	const core::vector3df centre = patch->getAbsolutePosition() + patch->getBoundingBox().getCenter();
	const f32 drawSQ = DrawDistance * DrawDistance;
	if (!((camera->getPosition() - centre).getLengthSQ() < 1.5f * drawSQ))
		return false;
	return !SceneManager->isCulled(patch);
}

f32 CGrassFieldSceneNode::refreshCost(const CGrassPatchSceneNode* patch, const core::vector3df& camera) const
{
	// The blades a rebuild looks at fall with the square of the distance
	// beyond one cell; the blades it draws are taken as many as the last
	// time, or half, for a patch not drawn since its planting.
	f32 blades = static_cast<f32>(core::min_(patch->getParticles().size(), patch->getMaxDensity()));
	const f32 d = (patch->getAbsolutePosition() - camera).getLengthSQ() / (CELL * CELL);
	if (d > 1)
		blades /= d;
	const u32 lastDrawn = patch->getDrawCount();
	const f32 drawn = lastDrawn > 0 ? static_cast<f32>(lastDrawn) : 0.5f * blades;
	const f32 side = static_cast<f32>(patch->getWindRes() + 1);
	return REBUILD_COST + WIND_SAMPLE_COST * side * side + BLADE_LOOKED_AT_COST * blades
		+ BLADE_DRAWN_COST * drawn;
}

} // end namespace scene
} // end namespace irr
