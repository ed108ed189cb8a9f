#include "CGrassPatchSceneNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <type_traits>

#include "CGrassFieldSceneNode.h"
#include "CTerrainHeightLookup.h"
#include "ForceInline.h"
#include "SeededRandom.h"

namespace irr
{
namespace scene
{

namespace
{

const f32 PATCH_SIZE = CGrassPatchSceneNode::CELL_SIZE;
const f32 PATCH_AREA = PATCH_SIZE * PATCH_SIZE;
const u32 BLADE_CANDIDATES = CGrassPatchSceneNode::MAX_BLADES;
const u32 MULTI_ROW_SLOTS = 30; // only these first slots may use atlas rows above 0
const f32 DEFAULT_DRAW_DISTANCE = 1536.f;
const u32 DEFAULT_MAX_DENSITY = 2000;
const u32 DEFAULT_REFRESH_DELAY_MS = 30;
const u32 DEFAULT_WIND_RES = 5;
const f32 REGISTER_RANGE_FACTOR = 1.5f; // of the squared draw distance
const f32 BOTTOM_SHADE = 0.8f;
// Giving way: a blade right at a walker's feet leans its top this far aside,
// as a share of its height; the lean falls linearly to nothing at the
// walker's radius. Once the walker has passed, the lean eases back with
// this time constant, and below SNAP_BEND units the blade stands as before.
const f32 MAX_LEAN = 0.85f;
const f32 SPRING_BACK_MS = 200.f;
const f32 SNAP_BEND = 0.05f;
const u32 MAX_BEND_STEP_MS = 1000;
const u32 WALK_GRID_CELLS = 16; // per side of the patch's blade box
// The atlas the blades are scattered with, whatever atlas they are drawn with.
const core::dimension2d<s32> PLANTING_ATLAS(4, 2);

// Candidate coordinate in [-512, 511.9], in steps of 0.1.
f32 drawCoordinate(CSeededRandom& random)
{
	return static_cast<f32>(random.next() % 10240) / 10.f - 512.f;
}

// The map pixel index of world coordinate w, or -1 when it lies in pixel 0,
// before it, beyond lastPixel, or not a number. floor(q) lies in
// 1..lastPixel exactly when q does in [1, lastPixel + 1), and there the
// truncation is the floor.
s64 mapPixel(f32 w, f32 pixelSize, u32 lastPixel)
{
	const f32 q = w / pixelSize;
	if (!(q >= 1.f && q < static_cast<f32>(lastPixel) + 1.f))
		return -1;
	return static_cast<s64>(q);
}

u32 lastPixelOf(u32 size)
{
	return size > 0 ? size - 1 : 0;
}

// Cosine and sine of the 3600 yaws a blade can draw, (r mod 3600) / 10
// degrees, worked out once: every patch asks for them thousands of times.
struct SYawTable
{
	SYawTable()
	{
		for (u32 k = 0; k < 3600; ++k)
		{
			const f32 yaw = static_cast<f32>(k) / 10.f * core::DEGTORAD;
			turn[k].cosine = std::cos(yaw);
			turn[k].sine = std::sin(yaw);
		}
	}
	struct
	{
		f32 cosine, sine;
	} turn[3600];
};

const SYawTable& yawTable()
{
	static const SYawTable table;
	return table;
}

// Both windings of every quad, so that a blade shows from either side: the
// twelve indices of block k, for as many blades as a patch can have. Every
// patch copies its blocks from here.
struct SIndexPattern
{
	SIndexPattern()
	{
		for (u32 k = 0; k < BLADE_CANDIDATES; ++k)
		{
			const u16 b = static_cast<u16>(4 * k);
			const u16 block[12] = {
				b, u16(b + 2), u16(b + 1),
				b, u16(b + 3), u16(b + 2),
				u16(b + 1), u16(b + 2), b,
				u16(b + 2), u16(b + 3), b};
			std::memcpy(indices + 12 * k, block, sizeof block);
		}
	}
	u16 indices[12 * BLADE_CANDIDATES];
};

const SIndexPattern& indexPattern()
{
	static const SIndexPattern pattern;
	return pattern;
}

// The wind's push on a blade's top: the lattice samples around it,
// interpolated, then times the blade's flex. Inlined into the rebuild loop.
template<class TBladeDraw>
LUNADEL_FORCE_INLINE core::vector3df windDisplacement(const core::vector2df* grid, u32 stride,
	const SGrassParticle& blade, const TBladeDraw& draw)
{
	const core::vector2df* g = grid + draw.cell;
	const core::vector2df w = (g[0] * draw.weight[0] + g[stride] * draw.weight[1]
					  + g[1] * draw.weight[2] + g[stride + 1] * draw.weight[3])
		* blade.flex;
	return core::vector3df(w.X, 0, w.Y);
}

// A field of patches on a terrain that cannot grow grass would print the
// same line for every patch: say it once for each run of patches with the
// same terrain and reason. Every patch is told here, so that one planted in
// between ends the run.
void tellOnce(const ITerrainSceneNode* terrain, E_GRASS_PLANTING planting,
	const core::vector3d<s32>& cell, const core::vector3df& rotation)
{
	static std::mutex guard;
	static const ITerrainSceneNode* lastTerrain = nullptr;
	static E_GRASS_PLANTING lastPlanting = EGP_PLANTED;
	static bool told = false;
	{
		std::lock_guard<std::mutex> lock(guard);
		if (told && terrain == lastTerrain && planting == lastPlanting)
			return;
		told = planting != EGP_PLANTED;
		lastTerrain = terrain;
		lastPlanting = planting;
	}
	switch (planting)
	{
	case EGP_NO_TERRAIN:
		std::fprintf(stderr, "CGrassPatchSceneNode: no terrain to plant on; the patch stays empty\n");
		break;
	case EGP_NO_MAPS:
		std::fprintf(stderr,
			"CGrassPatchSceneNode: a height, colour or grass map is missing; "
			"the patches stay empty\n");
		break;
	case EGP_ROTATED_TERRAIN:
		std::fprintf(stderr,
			"CGrassPatchSceneNode: the terrain is rotated (%g, %g, %g); its grass stands on "
			"the ground the engine's getHeight gives, which on a rotated terrain is not the "
			"ground it draws\n",
			rotation.X, rotation.Y, rotation.Z);
		break;
	case EGP_OFF_TERRAIN:
		std::fprintf(stderr,
			"CGrassPatchSceneNode: cell (%d, %d) lies off the terrain and its maps; it stays "
			"empty (further such cells of this terrain are not reported)\n",
			cell.X, cell.Z);
		break;
	case EGP_PLANTED:
		break;
	}
}

// The engine terrain a patch under this parent stands on, or null.
ITerrainSceneNode* groundOf(ISceneNode* parent)
{
	if (parent && parent->getType() == CGrassFieldSceneNode::TYPE)
		parent = parent->getParent();
	if (!parent || parent->getType() != ESNT_TERRAIN)
		return nullptr;
	return static_cast<ITerrainSceneNode*>(parent);
}

} // end anonymous namespace

//! Where a planting stands between two of its steps: the scatter loop's
//! state, and what it reads.
struct CGrassPatchSceneNode::SScatter
{
	SScatter(ITerrainSceneNode* terrain, u32 seed)
		: random(seed), heights(terrain), terrain(terrain), colourMap(nullptr), grassMap(nullptr) {}

	CSeededRandom random;
	CTerrainHeightLookup heights;
	ITerrainSceneNode* terrain;
	video::IImage* colourMap;
	video::IImage* grassMap;
	u32 i, count;
	u32 prepared;  //!< blades whose draw records are made, once all are scattered
	bool roomMade; //!< the buffers have room for the blades scattered
	u32 lastColumn, lastRow;
	core::vector3df pixelSize, centre, origin;
	bool onMaps, rotated;
	core::matrix4 turn;
};

CGrassPatchSceneNode::CGrassPatchSceneNode(ITerrainSceneNode* terrain, ISceneManager* mgr,
	s32 id, core::vector3d<s32> gridpos, video::IImage* heightMap, video::IImage* colourMap,
	video::IImage* grassMap, IWindGenerator* windgen)
	: ISceneNode(terrain, mgr, id, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0),
		core::vector3df(1, 1, 1)),
	  gridpos(gridpos),
	  DrawDistanceSQ(DEFAULT_DRAW_DISTANCE * DEFAULT_DRAW_DISTANCE),
	  MaxDensity(DEFAULT_MAX_DENSITY),
	  imagecount(0, 0),
	  imagesize(0.f, 0.f),
	  Planting(EGP_NO_TERRAIN),
	  TerrainOrigin(0, 0, 0),
	  WindGen(windgen),
	  windGridRes(0),
	  fpsLock(DEFAULT_REFRESH_DELAY_MS),
	  lastwindtime(0),
	  redrawnextloop(true),
	  RefreshWhenDrawn(false),
	  RefreshSoon(false),
	  FrameTime(0),
	  lastdrawcount(0),
	  bladeDrawsValid(false),
	  Walkers(nullptr),
	  WalkGridOrigin(0, 0),
	  WalkCellSize(1),
	  lastbendtime(0),
	  bendsStarted(false),
	  Scatter(nullptr),
	  planting(false),
	  PlantedOn(nullptr)
{
	setPosition(core::vector3df(PATCH_SIZE * gridpos.X, 0, PATCH_SIZE * gridpos.Z));
	updateAbsolutePosition();
	setWindRes(DEFAULT_WIND_RES);
	setImageCount(PLANTING_ATLAS);
	plant(terrain, heightMap, colourMap, grassMap);
}

E_GRASS_PLANTING CGrassPatchSceneNode::replant(core::vector3d<s32> cell, video::IImage* heightMap,
	video::IImage* colourMap, video::IImage* grassMap)
{
	beginReplant(groundOf(Parent), cell, heightMap, colourMap, grassMap);
	continueReplant(0xffffffffu);
	return Planting;
}

void CGrassPatchSceneNode::beginReplant(ITerrainSceneNode* terrain, core::vector3d<s32> cell,
	video::IImage* heightMap, video::IImage* colourMap, video::IImage* grassMap)
{
	gridpos = cell;
	setPosition(core::vector3df(PATCH_SIZE * gridpos.X, 0, PATCH_SIZE * gridpos.Z));
	updateAbsolutePosition();

	// Back to the state of a new patch, keeping what was allocated.
	std::fill_n(WindGrid.pointer(), WindGrid.size(), core::vector2df(0, 0));
	lastwindtime = 0;
	redrawnextloop = true;
	RefreshSoon = false;
	lastdrawcount = 0;
	bladeDrawsValid = false;
	BentBlades.set_used(0);
	MovedBlades.set_used(0);
	lastbendtime = 0;
	bendsStarted = false;

	startPlanting(terrain, heightMap, colourMap, grassMap);
}

bool CGrassPatchSceneNode::continueReplant(u32 candidates)
{
	if (!planting)
		return true;
	u32 left = candidates;
	if (!stepPlanting(left))
		return false;
	// The draw records and the buffers' room follow in the same steps, so
	// that the first draw of the planted patch costs no more than another.
	if (!prepareInSteps(left))
		return false;
	finishPlanting();
	return true;
}

bool CGrassPatchSceneNode::prepareInSteps(u32& budget)
{
	SScatter& s = *Scatter;
	const u32 n = Particles.size();
	if (!s.roomMade)
	{
		// Room that is too small is let go before it is made anew: what it
		// held is written again below, so there is nothing to copy.
		if (BladeDraws.allocated_size() < n)
			BladeDraws.clear();
		BladeDraws.set_used(n);
		if (Vertices.allocated_size() < 4 * n)
			Vertices.clear();
		if (Vertices.size() < 4 * n)
			Vertices.set_used(4 * n);
		if (Indices.allocated_size() < 12 * n)
			Indices.clear();
		if (Indices.size() < 12 * n)
			Indices.set_used(12 * n);
		s.roomMade = true;
	}
	// A blade's records take about as long as RECORD_CANDIDATES
	// candidates, with the first writes to new room; a step makes at least
	// one.
	const u32 from = s.prepared;
	const u32 to = from + core::min_(core::max_(budget / RECORD_CANDIDATES, core::min_(budget, 1u)), n - from);
	prepareBladeDraws(from, to);
	video::S3DVertex* vertex = Vertices.pointer();
	for (u32 v = 4 * from; v < 4 * to; ++v)
		vertex[v].Normal.set(0, 1, 0);
	if (to > from)
		std::memcpy(Indices.pointer() + 12 * from, indexPattern().indices + 12 * from,
			12 * (to - from) * sizeof(u16));
	budget -= core::min_(budget, RECORD_CANDIDATES * (to - from));
	s.prepared = to;
	if (to < n)
		return false;
	bladeDrawsValid = true;
	return true;
}
CGrassPatchSceneNode::~CGrassPatchSceneNode()
{
	releaseMaps();
	delete Scatter;
}

void CGrassPatchSceneNode::releaseMaps()
{
	if (!Scatter)
		return;
	for (video::IImage** image : {&Scatter->colourMap, &Scatter->grassMap})
	{
		if (*image)
			(*image)->drop();
		*image = nullptr;
	}
}

void CGrassPatchSceneNode::updateAbsolutePosition()
{
	ITerrainSceneNode* terrain = groundOf(Parent);
	if (!terrain)
	{
		ISceneNode::updateAbsolutePosition();
		TerrainOrigin = Parent ? Parent->getAbsolutePosition() : core::vector3df(0, 0, 0);
		return;
	}
	// The engine's terrain bakes its position and scale into its vertices
	// and draws them untransformed; its node transformation still holds what
	// its construction was given, and is not where the ground is.
	TerrainOrigin = terrain->getPosition();
	core::matrix4 ground;
	ground.setTranslation(TerrainOrigin);
	// A terrain made at its place with unit scale keeps a node transformation
	// that is its ground's: there the engine's usual product serves, to the
	// sign of every zero.
	const core::matrix4& node = terrain->getAbsoluteTransformation();
	AbsoluteTransformation = (node.equals(ground, 0.f) ? node : ground) * getRelativeTransformation();
}

void CGrassPatchSceneNode::plant(ITerrainSceneNode* terrain, video::IImage* heightMap,
	video::IImage* colourMap, video::IImage* grassMap)
{
	startPlanting(terrain, heightMap, colourMap, grassMap);
	u32 all = BLADE_CANDIDATES;
	stepPlanting(all);
	finishPlanting();
}

void CGrassPatchSceneNode::startPlanting(ITerrainSceneNode* terrain, video::IImage* heightMap,
	video::IImage* colourMap, video::IImage* grassMap)
{
	Particles.set_used(0); // a patch planted again keeps its room
	Box.reset(0, 0, 0);
	releaseMaps();
	planting = false;
	PlantedOn = terrain;
	if (!terrain)
	{
		Planting = EGP_NO_TERRAIN;
		return;
	}
	if (!heightMap || !colourMap || !grassMap)
	{
		Planting = EGP_NO_MAPS;
		return;
	}

	// Each cell has its own seed, so that it always grows the same blades.
	const u32 seed = 100u * static_cast<u32>(gridpos.X) + static_cast<u32>(gridpos.Z);
	if (!Scatter)
		Scatter = new SScatter(terrain, seed);
	else
	{
		Scatter->random = CSeededRandom(seed);
		Scatter->heights = CTerrainHeightLookup(terrain);
	}
	SScatter& s = *Scatter;
	s.terrain = terrain;
	// Held while the planting lasts, which may be over several frames.
	s.colourMap = colourMap;
	s.grassMap = grassMap;
	colourMap->grab();
	grassMap->grab();
	s.i = 0;
	s.count = BLADE_CANDIDATES;
	s.prepared = 0;
	s.roomMade = false;
	// Room for every candidate at once; only the pages the accepted blades
	// fill become resident.
	Particles.reallocate(s.count);

	// Pixels are read only where all three maps have them. The maps are
	// read in the terrain's frame, the ground in the world's; the blades
	// stand in the patch's, which is the terrain's moved to the centre of
	// the cell.
	const core::dimension2d<u32>& heightSize = heightMap->getDimension();
	const core::dimension2d<u32>& colourSize = colourMap->getDimension();
	const core::dimension2d<u32>& grassSize = grassMap->getDimension();
	s.lastColumn = lastPixelOf(core::min_(heightSize.Width, colourSize.Width, grassSize.Width));
	s.lastRow = lastPixelOf(core::min_(heightSize.Height, colourSize.Height, grassSize.Height));
	s.pixelSize = terrain->getScale();
	s.centre = getPosition();
	s.origin = terrain->getType() == ESNT_TERRAIN ? terrain->getPosition() : terrain->getAbsolutePosition();
	TerrainOrigin = s.origin;
	s.onMaps = false;

	// On a rotated terrain the cell is turned back about its centre, and the
	// ground is the engine's getHeight, which there is not the ground the
	// terrain draws: said once, not silently.
	s.rotated = terrain->getRotation() != core::vector3df(0, 0, 0);
	s.turn.makeIdentity();
	if (s.rotated)
	{
		s.turn.setRotationDegrees(terrain->getRotation());
		s.turn.makeInverse();
	}
	planting = true;
}

void CGrassPatchSceneNode::finishPlanting()
{
	if (planting)
	{
		Planting = !Scatter->onMaps ? EGP_OFF_TERRAIN
			: Scatter->rotated  ? EGP_ROTATED_TERRAIN
					    : EGP_PLANTED;
		planting = false;
	}
	releaseMaps();
	tellOnce(PlantedOn, Planting, gridpos,
		PlantedOn ? PlantedOn->getRotation() : core::vector3df(0, 0, 0));
	PlantedOn = nullptr;
	if (Walkers)
	{
		bendsStarted = false;
		setWalkers(Walkers);
	}
	// Planted whole, the vertex and index buffers follow at the first
	// rebuild: a patch the walker never comes near never needs them. Planted
	// in steps, the steps made them.
}
bool CGrassPatchSceneNode::stepPlanting(u32& candidates)
{
	if (!planting)
		return true;
	SScatter& s = *Scatter;
	CSeededRandom& random = s.random;
	const CTerrainHeightLookup& heights = s.heights;
	video::IImage* const colourMap = s.colourMap;
	video::IImage* const grassMap = s.grassMap;
	const u32 lastColumn = s.lastColumn;
	const u32 lastRow = s.lastRow;
	const core::vector3df pixelSize = s.pixelSize;
	const core::vector3df centre = s.centre;
	const core::vector3df origin = s.origin;
	const bool rotated = s.rotated;
	const core::matrix4& turn = s.turn;
	const SYawTable& yaws = yawTable();
	u32 i = s.i;
	u32 count = s.count;
	bool onMaps = s.onMaps;

	u32 drawn = 0;
	for (; i < count && drawn < candidates; ++drawn)
	{
		const f32 x = drawCoordinate(random);
		const f32 z = drawCoordinate(random);
		const s32 column = static_cast<s32>(random.next() % static_cast<u32>(PLANTING_ATLAS.Width));
		const s32 row = (i < MULTI_ROW_SLOTS)
			? static_cast<s32>(random.next() % static_cast<u32>(PLANTING_ATLAS.Height))
			: 0;

		core::vector3df local(x, 0, z);
		if (rotated)
			turn.transformVect(local);
		const core::vector3df p = centre + local;

		bool accepted = false;
		const s64 px = mapPixel(p.X, pixelSize.X, lastColumn);
		const s64 pz = mapPixel(p.Z, pixelSize.Z, lastRow);
		if (px >= 0 && pz >= 0)
		{
			onMaps = true;
			const video::SColor density = grassMap->getPixel(static_cast<u32>(px),
				static_cast<u32>(pz));
			const u32 alpha = density.getAlpha();
			accepted = !(random.next() % 255 > alpha || alpha == 0);

			if (accepted)
			{
				const f32 ground = heights.getHeight(origin.X + p.X, origin.Z + p.Z);
				const f32 rise = ground - origin.Y;
				// The terrain has no surface along its far edges: no grass there.
				accepted = ground > -std::numeric_limits<f32>::max() && std::isfinite(rise);
				if (accepted)
				{
					Particles.set_used(i + 1);
					SGrassParticle& blade = Particles[i];
					const f32 width = static_cast<f32>(random.next() % 50 + 20);
					const f32 height = 100.f * density.getBlue() / 200.f;
					blade.flex = height / 120.f;
					blade.pos.set(local.X, height * 0.5f + rise, local.Z);
					blade.color = colourMap->getPixel(static_cast<u32>(px),
						static_cast<u32>(pz));
					blade.startColor = blade.color;
					blade.sprite = core::dimension2d<s32>(column, row);
					Box.addInternalPoint(blade.pos);

					const u32 yaw = random.next() % 3600;
					const core::vector3df d(0.5f * width * yaws.turn[yaw].cosine, -0.5f * height,
						-0.5f * width * yaws.turn[yaw].sine);
					blade.points[0] = blade.pos + core::vector3df(d.X, d.Y, d.Z);
					blade.points[1] = blade.pos + core::vector3df(d.X, -d.Y, d.Z);
					blade.points[2] = blade.pos - core::vector3df(d.X, d.Y, d.Z);
					blade.points[3] = blade.pos - core::vector3df(d.X, -d.Y, d.Z);
				}
			}
		}

		if (accepted)
			++i;
		else
			--count; // the slot stays for the next candidate
	}

	s.i = i;
	s.count = count;
	s.onMaps = onMaps;
	candidates -= drawn;
	return i >= count;
}

void CGrassPatchSceneNode::OnRegisterSceneNode()
{
	// A patch half planted draws nothing.
	if (!IsVisible || Particles.empty() || !SceneManager || planting)
		return;
	const ICameraSceneNode* camera = SceneManager->getActiveCamera();
	if (!camera)
		return;

	if (distanceSQToBox(camera) < REGISTER_RANGE_FACTOR * DrawDistanceSQ)
	{
		SceneManager->registerNodeForRendering(this, ESNRP_AUTOMATIC);
		ISceneNode::OnRegisterSceneNode();
	}
}

void CGrassPatchSceneNode::OnAnimate(u32 timeMs)
{
	const ICameraSceneNode* camera = SceneManager ? SceneManager->getActiveCamera() : nullptr;

	// Elapsed time in wrap-around arithmetic, so that the refresh goes on when
	// the millisecond clock wraps after 49 days or is set back; during the
	// first delay after time 0 every frame refreshes.
	const bool due = isRefreshDue(timeMs);
	RefreshSoon = false;
	if (RefreshWhenDrawn)
	{
		// The refresh, once due, waits for the draw (see render).
		FrameTime = timeMs;
		if (due && camera)
			redrawnextloop = true;
	}
	else if (due && camera)
	{
		lastwindtime = timeMs;
		redrawnextloop = true;
		sampleWindInReach(camera, timeMs);
	}
	else
		redrawnextloop = false;

	if (Walkers || !BentBlades.empty())
		updateBends(timeMs);
	else
		MovedBlades.set_used(0); // nothing left to move between refreshes

	ISceneNode::OnAnimate(timeMs);
}

bool CGrassPatchSceneNode::isRefreshDue(u32 timeMs) const
{
	if (RefreshSoon || (RefreshWhenDrawn && redrawnextloop))
		return true;
	return timeMs - lastwindtime > fpsLock || timeMs < fpsLock;
}

void CGrassPatchSceneNode::setRefreshWhenDrawn(bool on)
{
	RefreshWhenDrawn = on;
}

void CGrassPatchSceneNode::sampleWindInReach(const ICameraSceneNode* camera, u32 timeMs)
{
	const f32 dist = distanceSQToBox(camera) + 1;
	if (WindGen && dist < REGISTER_RANGE_FACTOR * DrawDistanceSQ)
		sampleWind(timeMs);
}

void CGrassPatchSceneNode::sampleWind(u32 timeMs)
{
	// The wind of the world's places, so that a gust crosses a moved
	// terrain's grass as it crosses the trees beside it.
	const u32 res = windGridRes;
	const core::vector3df& origin = TerrainOrigin;
	core::vector2df* grid = WindGrid.pointer();
	for (u32 a = 0; a <= res; ++a)
		for (u32 b = 0; b <= res; ++b)
		{
			const core::vector3df at(
				origin.X + (PATCH_SIZE * gridpos.X + a * PATCH_SIZE / res - PATCH_SIZE / 2),
				0,
				origin.Z + (PATCH_SIZE * gridpos.Z + b * PATCH_SIZE / res - PATCH_SIZE / 2));
			grid[a * (res + 1) + b] = WindGen->getWind(at, timeMs);
		}
}

void CGrassPatchSceneNode::render()
{
	if (!SceneManager || planting)
		return;
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	const ICameraSceneNode* camera = SceneManager->getActiveCamera();
	if (!driver || !camera)
		return;

	if (redrawnextloop && RefreshWhenDrawn)
	{
		lastwindtime = FrameTime;
		sampleWindInReach(camera, FrameTime);
		rebuild(camera);
		redrawnextloop = false;
	}
	else if (redrawnextloop)
		rebuild(camera);
	else if (!MovedBlades.empty())
		moveBentTops();
	drawBuffers(driver, lastdrawcount);

	if (DebugDataVisible != EDS_OFF)
		drawDebugBoxes(driver);
}

void CGrassPatchSceneNode::rebuild(const ICameraSceneNode* camera)
{
	reallocateBuffers();
	if (!bladeDrawsValid)
		prepareBladeDraws();

	const core::vector3df campos = camera->getAbsolutePosition();
	const core::aabbox3d<f32> cbox = camera->getViewFrustum()->getBoundingBox();
	const core::vector3df pos = getAbsolutePosition();

	// Beyond one patch width the blades considered fall with the square of
	// the distance.
	u32 max = core::min_(Particles.size(), MaxDensity);
	const f32 d = (pos - campos).getLengthSQ() / PATCH_AREA;
	if (d > 1)
		max = static_cast<u32>(static_cast<f32>(max) / d);

	const f32 outerZoneSQ = 0.5f * DrawDistanceSQ;
	const f32 thinningScale = 2.f * DrawDistanceSQ;
	const f32 budget = static_cast<f32>(max);
	if (bendsStarted)
		std::fill_n(DrawSlot.pointer(), DrawSlot.size(), -1);
	const u32 stride = windGridRes + 1;
	const core::vector2df* grid = WindGrid.const_pointer();

	const SGrassParticle* blades = Particles.const_pointer();
	const SBladeDraw* draws = BladeDraws.const_pointer();
	video::S3DVertex* out = Vertices.pointer();
	u32 drawcount = 0;

	for (u32 i = 0; i < max; ++i)
	{
		const SGrassParticle& blade = blades[i];
		const core::vector3df gpos = blade.pos + pos;
		if (!cbox.isPointInside(gpos))
			continue;
		const f32 dist = (campos - gpos).getLengthSQ();
		if (dist > DrawDistanceSQ)
			continue;
		if (dist > outerZoneSQ && blade.sprite.Height == 0
			&& dist / thinningScale > static_cast<f32>(i) / budget)
			continue;

		core::vector3df displacement = windDisplacement(grid, stride, blade, draws[i]);
		if (bendsStarted)
		{
			DrawSlot[i] = static_cast<s32>(drawcount);
			addBend(i, displacement);
		}
		const SBladeDraw& draw = draws[i];

		video::S3DVertex* vx = out + 4 * drawcount;
		vx[0].Pos = blade.points[0];
		vx[0].Color = draw.bottomColor;
		vx[0].TCoords.set(draw.left, draw.bottom);
		vx[1].Pos = blade.points[1] + displacement;
		vx[1].Color = blade.color;
		vx[1].TCoords.set(draw.left, draw.top);
		vx[2].Pos = blade.points[2] + displacement;
		vx[2].Color = blade.color;
		vx[2].TCoords.set(draw.right, draw.top);
		vx[3].Pos = blade.points[3];
		vx[3].Color = draw.bottomColor;
		vx[3].TCoords.set(draw.right, draw.bottom);
		++drawcount;
	}

	lastdrawcount = drawcount;
}

void CGrassPatchSceneNode::addBend(u32 i, core::vector3df& displacement) const
{
	const core::vector2df& bend = Bends[i];
	if (bend.X == 0 && bend.Y == 0)
		return;
	// The top swings aside on a circle about the root, so that a pressed
	// blade also gets lower instead of longer.
	const f32 height = Particles[i].flex * 120.f;
	const f32 aside = bend.getLength();
	const f32 drop = height - std::sqrt(core::max_(height * height - aside * aside, 0.f));
	displacement.X += bend.X;
	displacement.Y -= drop;
	displacement.Z += bend.Y;
}

void CGrassPatchSceneNode::setWalkers(const core::array<SGrassWalker>* walkers)
{
	Walkers = walkers;
	if (!walkers || bendsStarted)
		return;
	// Sized once for every blade, so that no frame allocates.
	const u32 n = Particles.size();
	Bends.set_used(n);
	for (u32 i = 0; i < n; ++i)
		Bends[i].set(0, 0);
	// Grown, never shrunk: a patch planted again reuses its room.
	if (BentBlades.allocated_size() < n)
		BentBlades.reallocate(n);
	if (MovedBlades.allocated_size() < n)
		MovedBlades.reallocate(n);
	DrawSlot.set_used(n);
	std::fill_n(DrawSlot.pointer(), n, -1);

	// A counting sort of the blades into the cells of the walk grid.
	WalkGridOrigin.set(Box.MinEdge.X, Box.MinEdge.Z);
	WalkCellSize = core::max_(core::max_(Box.MaxEdge.X - Box.MinEdge.X,
					  Box.MaxEdge.Z - Box.MinEdge.Z)
			/ WALK_GRID_CELLS,
		1.f);
	const u32 cells = WALK_GRID_CELLS * WALK_GRID_CELLS;
	WalkCellStart.set_used(cells + 1);
	std::fill_n(WalkCellStart.pointer(), cells + 1, 0u);
	for (u32 i = 0; i < n; ++i)
		++WalkCellStart[walkCell(Particles[i].pos) + 1];
	for (u32 c = 0; c < cells; ++c)
		WalkCellStart[c + 1] += WalkCellStart[c];
	WalkCellBlades.set_used(n);
	core::array<u32> next(cells);
	next.set_used(cells);
	std::copy(WalkCellStart.pointer(), WalkCellStart.pointer() + cells, next.pointer());
	for (u32 i = 0; i < n; ++i)
		WalkCellBlades[next[walkCell(Particles[i].pos)]++] = i;

	bendsStarted = true;
	// The blocks of the last rebuild are not known yet: take the next
	// refresh's before moving any top.
	redrawnextloop = true;
}

u32 CGrassPatchSceneNode::walkCell(const core::vector3df& pos) const
{
	return walkColumn(pos.X, WalkGridOrigin.X) * WALK_GRID_CELLS + walkColumn(pos.Z, WalkGridOrigin.Y);
}

u32 CGrassPatchSceneNode::walkColumn(f32 at, f32 origin) const
{
	const f32 c = (at - origin) / WalkCellSize;
	// Also catches a coordinate that is not a number.
	if (!(c >= 0))
		return 0;
	return core::min_(static_cast<u32>(core::min_(c, 1e6f)), WALK_GRID_CELLS - 1);
}

core::vector2df CGrassPatchSceneNode::getBend(u32 i) const
{
	return i < Bends.size() ? Bends[i] : core::vector2df(0, 0);
}

void CGrassPatchSceneNode::updateBends(u32 timeMs)
{
	if (!bendsStarted)
		return;
	const u32 elapsed = core::min_(timeMs - lastbendtime, MAX_BEND_STEP_MS);
	lastbendtime = timeMs;
	const f32 ease = std::exp(-static_cast<f32>(elapsed) / SPRING_BACK_MS);

	// Blades that were bent ease back first; walkers then press down what
	// they reach, and the stronger lean wins.
	MovedBlades.set_used(0);
	for (u32 k = 0; k < BentBlades.size(); ++k)
	{
		Bends[BentBlades[k]] *= ease;
		MovedBlades.push_back(BentBlades[k]);
	}

	const core::vector3df pos = getAbsolutePosition();
	for (u32 w = 0; Walkers && w < Walkers->size(); ++w)
	{
		const SGrassWalker& walker = (*Walkers)[w];
		const f32 radius = walker.Radius;
		if (!(radius > 0))
			continue;
		// In the patch frame, across the ground; walkers too far from the
		// blades' box to reach any blade cost nothing more.
		const f32 wx = walker.Position.X - pos.X;
		const f32 wz = walker.Position.Z - pos.Z;
		if (wx < Box.MinEdge.X - radius || wx > Box.MaxEdge.X + radius
			|| wz < Box.MinEdge.Z - radius || wz > Box.MaxEdge.Z + radius)
			continue;
		const f32 radiusSQ = radius * radius;
		const u32 x0 = walkColumn(wx - radius, WalkGridOrigin.X);
		const u32 x1 = walkColumn(wx + radius, WalkGridOrigin.X);
		const u32 z0 = walkColumn(wz - radius, WalkGridOrigin.Y);
		const u32 z1 = walkColumn(wz + radius, WalkGridOrigin.Y);
		for (u32 cx = x0; cx <= x1; ++cx)
			for (u32 cz = z0; cz <= z1; ++cz)
				for (u32 k = WalkCellStart[cx * WALK_GRID_CELLS + cz];
					k < WalkCellStart[cx * WALK_GRID_CELLS + cz + 1]; ++k)
				{
					const u32 i = WalkCellBlades[k];
					const SGrassParticle& blade = Particles[i];
					const f32 dx = blade.pos.X - wx;
					const f32 dz = blade.pos.Z - wz;
					const f32 distSQ = dx * dx + dz * dz;
					if (!(distSQ < radiusSQ))
						continue;
					const f32 dist = std::sqrt(distSQ);
					const f32 lean = MAX_LEAN * blade.flex * 120.f * (1 - dist / radius);
					// Right under the walker there is no "away"; +X will do.
					const core::vector2df away = dist > 0
						? core::vector2df(dx / dist, dz / dist)
						: core::vector2df(1, 0);
					core::vector2df& bend = Bends[i];
					if (lean * lean <= bend.getLengthSQ())
						continue;
					if (bend.X == 0 && bend.Y == 0)
						MovedBlades.push_back(i);
					bend = away * lean;
				}
	}

	// Blades that have eased back far enough stand as before.
	BentBlades.set_used(0);
	for (u32 k = 0; k < MovedBlades.size(); ++k)
	{
		core::vector2df& bend = Bends[MovedBlades[k]];
		if (bend.getLengthSQ() < SNAP_BEND * SNAP_BEND)
			bend.set(0, 0);
		else
			BentBlades.push_back(MovedBlades[k]);
	}
}

void CGrassPatchSceneNode::moveBentTops()
{
	// Between two refreshes the blades near a walker follow it on every
	// frame: only their top corners are written again, from the wind of the
	// last refresh and the bend of now.
	if (!bladeDrawsValid)
		return;
	video::S3DVertex* out = Vertices.pointer();
	for (u32 k = 0; k < MovedBlades.size(); ++k)
	{
		const u32 i = MovedBlades[k];
		const s32 slot = DrawSlot[i];
		if (slot < 0 || static_cast<u32>(slot) >= lastdrawcount)
			continue;
		const SGrassParticle& blade = Particles[i];
		core::vector3df displacement = windDisplacement(WindGrid.const_pointer(), windGridRes + 1,
			blade, BladeDraws[i]);
		addBend(i, displacement);
		video::S3DVertex* vx = out + 4 * slot;
		vx[1].Pos = blade.points[1] + displacement;
		vx[2].Pos = blade.points[2] + displacement;
	}
}

void CGrassPatchSceneNode::prepareBladeDraws()
{
	BladeDraws.set_used(Particles.size());
	prepareBladeDraws(0, Particles.size());
	bladeDrawsValid = true;
}

void CGrassPatchSceneNode::prepareBladeDraws(u32 from, u32 to)
{
	const u32 res = windGridRes;
	const u32 stride = res + 1;
	const f32 resf = static_cast<f32>(res);
	const f32 cellSize = PATCH_SIZE / resf;
	const f32 halfRes = resf / 2;
	const u32 columns = static_cast<u32>(imagecount.Width);
	const u32 rows = static_cast<u32>(imagecount.Height);

	for (u32 i = from; i < to; ++i)
	{
		const SGrassParticle& blade = Particles[i];
		SBladeDraw& draw = BladeDraws[i];

		// The blade's place on the wind lattice; a blade off the lattice
		// takes its edge.
		const f32 u = core::clamp(blade.pos.X / cellSize + halfRes, 0.f, resf);
		const f32 v = core::clamp(blade.pos.Z / cellSize + halfRes, 0.f, resf);
		const u32 xg = core::min_(static_cast<u32>(u), res - 1);
		const u32 zg = core::min_(static_cast<u32>(v), res - 1);
		const f32 fx = u - xg;
		const f32 fz = v - zg;
		draw.cell = xg * stride + zg;
		draw.weight[0] = (1 - fx) * (1 - fz);
		draw.weight[1] = fx * (1 - fz);
		draw.weight[2] = (1 - fx) * fz;
		draw.weight[3] = fx * fz;

		// An atlas made smaller after the blades keeps their cells inside it.
		u32 column = static_cast<u32>(blade.sprite.Width);
		u32 row = static_cast<u32>(blade.sprite.Height);
		if (column >= columns || row >= rows)
		{
			column %= columns;
			row %= rows;
		}
		// The cell's edges, worked out here rather than read from tables of
		// every cell, so that an atlas of any size costs no memory.
		const s32 c = static_cast<s32>(column);
		const s32 r = static_cast<s32>(row);
		draw.left = c * imagesize.Width;
		draw.bottom = (r + 1) * imagesize.Height;
		draw.top = r * imagesize.Height;
		draw.right = (c + 1) * imagesize.Width;

		const video::SColor& top = blade.color;
		draw.bottomColor.set(top.getAlpha(),
			static_cast<u32>(top.getRed() * BOTTOM_SHADE),
			static_cast<u32>(top.getGreen() * BOTTOM_SHADE),
			static_cast<u32>(top.getBlue() * BOTTOM_SHADE));
	}
}

void CGrassPatchSceneNode::drawBuffers(video::IVideoDriver* driver, u32 blades)
{
	driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
	driver->setMaterial(Material);
	// Client-side arrays: the engine keeps no hardware copy to go stale.
	if (blades)
		driver->drawIndexedTriangleList(Vertices.const_pointer(), blades * 4,
			Indices.const_pointer(), blades * 4);
}

void CGrassPatchSceneNode::drawDebugBoxes(video::IVideoDriver* driver)
{
	driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
	video::SMaterial debugMaterial;
	debugMaterial.Lighting = false;
	driver->setMaterial(debugMaterial);
	const video::SColor white(0, 255, 255, 255);
	driver->draw3DBox(Box, white);
	driver->draw3DBox(core::aabbox3d<f32>(core::vector3df(0, 0, 0), Box.MaxEdge * 0.01f), white);
}

void CGrassPatchSceneNode::reserveRoom(u32 blades)
{
	const u32 n = core::min_(blades, BLADE_CANDIDATES);
	// Written once here, so that the pages are the process's from now on.
	const auto touchTail = [](auto& array) {
		using T = typename std::remove_reference<decltype(array[0])>::type;
		std::memset(static_cast<void*>(array.pointer() + array.size()), 0,
			(array.allocated_size() - array.size()) * sizeof(T));
	};
	if (Particles.allocated_size() < n)
		Particles.reallocate(n);
	touchTail(Particles);
	if (BladeDraws.allocated_size() < n)
		BladeDraws.reallocate(n);
	touchTail(BladeDraws);
	reallocateBuffers(n);
}

void CGrassPatchSceneNode::reallocateBuffers()
{
	reallocateBuffers(Particles.size());
}

void CGrassPatchSceneNode::reallocateBuffers(u32 n)
{
	if (Vertices.size() >= 4 * n && Indices.size() >= 12 * n)
		return;

	if (Vertices.size() < 4 * n)
	{
		// Only the normal is set here: every other member of a vertex is
		// written by the rebuild before the vertex is drawn.
		const u32 oldVertices = Vertices.size();
		Vertices.set_used(4 * n);
		video::S3DVertex* vertex = Vertices.pointer();
		for (u32 v = oldVertices; v < 4 * n; ++v)
			vertex[v].Normal.set(0, 1, 0);
	}

	// Block k of the indices depends on k alone: new blocks are copied from
	// the shared pattern.
	const u32 oldIndices = Indices.size() / 12 * 12;
	Indices.set_used(12 * n);
	if (12 * n > oldIndices)
		std::memcpy(Indices.pointer() + oldIndices, indexPattern().indices + oldIndices,
			(12 * n - oldIndices) * sizeof(u16));
}

f32 CGrassPatchSceneNode::distanceSQToBox(const ICameraSceneNode* camera) const
{
	return (camera->getPosition() - (getAbsolutePosition() + Box.getCenter())).getLengthSQ();
}

const core::aabbox3d<f32>& CGrassPatchSceneNode::getBoundingBox() const
{
	return Box;
}

video::SMaterial& CGrassPatchSceneNode::getMaterial(u32)
{
	return Material;
}

u32 CGrassPatchSceneNode::getMaterialCount() const
{
	return 1;
}

bool CGrassPatchSceneNode::setDrawDistance(f32 draw)
{
	// Also refuses a distance that is not a number.
	if (!(draw >= 0))
		return false;
	DrawDistanceSQ = draw * draw;
	return true;
}

f32 CGrassPatchSceneNode::getDrawDistance() const
{
	return std::sqrt(DrawDistanceSQ);
}

bool CGrassPatchSceneNode::setMaxDensity(u32 max)
{
	MaxDensity = core::min_(max, BLADE_CANDIDATES);
	return max <= BLADE_CANDIDATES;
}

u32 CGrassPatchSceneNode::getMaxDensity() const
{
	return MaxDensity;
}

void CGrassPatchSceneNode::setRefreshDelay(u32 ms)
{
	fpsLock = ms;
}

u32 CGrassPatchSceneNode::getRefreshDelay() const
{
	return fpsLock;
}

bool CGrassPatchSceneNode::setWindRes(u32 newres)
{
	// Bounded, so that the lattice's size can neither wrap nor run away.
	windGridRes = core::clamp(newres, MIN_WIND_RES, MAX_WIND_RES);
	bladeDrawsValid = false;
	if (planting)
		Scatter->prepared = 0;
	const u32 samples = (windGridRes + 1) * (windGridRes + 1);
	if (WindGrid.size() > samples)
		WindGrid.set_used(samples);
	else
	{
		WindGrid.reallocate(samples);
		while (WindGrid.size() < samples)
			WindGrid.push_back(core::vector2df(0, 0));
	}
	return windGridRes == newres;
}

u32 CGrassPatchSceneNode::getWindRes() const
{
	return windGridRes;
}

void CGrassPatchSceneNode::setImageCount(core::dimension2d<s32> ic)
{
	// Below one cell a side the cell size has no meaning; any larger count
	// can be drawn.
	ic.Width = core::max_(ic.Width, 1);
	ic.Height = core::max_(ic.Height, 1);
	imagecount = ic;
	bladeDrawsValid = false;
	if (planting)
		Scatter->prepared = 0;
	imagesize = core::dimension2d<f32>(1.f / ic.Width, 1.f / ic.Height);
}

core::dimension2d<s32> CGrassPatchSceneNode::getImageCount() const
{
	return imagecount;
}

} // end namespace scene
} // end namespace irr
