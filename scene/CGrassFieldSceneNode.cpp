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
// A patch scatters its candidates over about four frames.
const u32 DEFAULT_CANDIDATES_PER_FRAME = 800;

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
	  Walkers(0),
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
	const ICameraSceneNode* camera = SceneManager ? SceneManager->getActiveCamera() : 0;
	if (IsVisible && camera)
		update(camera->getAbsolutePosition(), BuildsPerFrame, CandidatesPerFrame);
	ISceneNode::OnAnimate(timeMs);
}

video::SMaterial& CGrassFieldSceneNode::getMaterial(u32)
{
	return Material;
}

void CGrassFieldSceneNode::plantAround(const core::vector3df& place)
{
	update(place, 0xffffffffu, 0xffffffffu);
}

bool CGrassFieldSceneNode::setDrawDistance(f32 draw)
{
	if (!(draw >= 0))
		return false;
	DrawDistance = draw;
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
	return 0;
}

ITerrainSceneNode* CGrassFieldSceneNode::terrain() const
{
	if (!Parent || Parent->getType() != ESNT_TERRAIN)
		return 0;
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

void CGrassFieldSceneNode::update(const core::vector3df& camera, u32 maxBuilds, u32 candidates)
{
	ITerrainSceneNode* ground = terrain();
	if (!ground || (Planting != EGP_PLANTED && Planting != EGP_ROTATED_TERRAIN))
		return;
	// In the terrain's frame, where the cells are laid out.
	const core::vector3df& origin = ground->getPosition();
	const core::vector2df at(camera.X - origin.X, camera.Z - origin.Z);
	if (!std::isfinite(at.X) || !std::isfinite(at.Y))
		return;

	if (Material != GivenMaterial)
	{
		for (u32 k = 0; k < Live.size(); ++k)
			Live[k].patch->getMaterial(0) = Material;
		GivenMaterial = Material;
	}
	letGo(at);
	plantNearest(at, maxBuilds);
	sow(candidates);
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
		done.patch->drop(); // the list's reference; the field's child list holds it now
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
		// The pool's reference keeps it when the scene lets it go.
		patch->grab();
		removeChild(patch);
		patch->setWalkers(0);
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
		// A new patch plants itself at once, in its constructor.
		CGrassPatchSceneNode* patch = new CGrassPatchSceneNode(terrain(), SceneManager, -1, gridpos,
			HeightMap, ColourMap, GrassMap, WindGen);
		addChild(patch); // from the terrain to the field; it stands where it stood
		patch->drop();
		goLive({cell, patch});
		return;
	}
	// From the pool, in steps over the next frames; the sowing list keeps the
	// pool's reference meanwhile.
	CGrassPatchSceneNode* patch = Pool.getLast();
	Pool.erase(Pool.size() - 1);
	patch->beginReplant(terrain(), gridpos, HeightMap, ColourMap, GrassMap);
	Sowing.push_back({cell, patch});
}
} // end namespace scene
} // end namespace irr
