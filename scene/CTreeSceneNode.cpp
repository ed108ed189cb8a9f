#include "CTreeSceneNode.h"

#include "CBillboardGroupAccess.h"
#include "CBillboardGroupSceneNode.h"
#include "CForestCellSceneNode.h"
#include "CImpostorBatchAccess.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeGenerator.h"
#include "IWindGenerator.h"
#include "MisuseReport.h"
#include "ScreenDither.h"
#include "TreePicture.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace irr
{
namespace scene
{

namespace
{
//! The impostor is turned again once the camera offset has moved this far (squared).
const f32 IMPOSTOR_REBUILD_DISTANCE_SQ = 10000.0f;

//! The engine's vector comparison allows for rounding; a cache must not.
bool exactlyEqual(const core::vector3df& a, const core::vector3df& b)
{
	return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

const s32 HIGH_LOD_RADIAL_SEGMENTS = 8;
const s32 MID_LOD_RADIAL_SEGMENTS = 4;
//! The mid mesh leaves out the thinnest branches.
const s32 MID_LOD_CUTOFF_LEVEL = 1;

// In the wind. The bends are worked out at steps of scene time, so that the
// same time always gives the same picture.
const u32 SWAY_STEP_MS = 30;
//! Frames a tree's leaves stay hidden before their quads go back to the
//! pool: half a second at 60 frames a second.
const u8 LEAF_RELEASE_FRAMES = 30;
//! Leaves far from the camera, whose motion is a pixel or two, follow the
//! wind at every this many steps.
const u32 FAR_LEAF_SWAY_STEPS = 4;
//! Share of the tree's height by which the top of the trunk moves, per unit of wind.
const f32 TRUNK_LEAN = 0.001f;
//! The same for the outermost branch tips, on top of the trunk.
const f32 BRANCH_LEAN = 0.0025f;
//! The lowest share of the tree's height stands firm.
const f32 STIFF_FOOT = 0.05f;
//! The branches take the wind a little beside and after the trunk, so that
//! they do not move in lockstep with it.
const core::vector3df BRANCH_WIND_OFFSET(173.0f, 0.0f, -291.0f);
const u32 BRANCH_WIND_LAG_MS = 350;
//! World units a leaf flutters per unit of wind, and the flutter's period.
const f32 LEAF_FLUTTER = 0.08f;
const u32 LEAF_FLUTTER_PERIOD_MS = 570;
//! How much of the branches' bend the far picture's top follows: about the
//! share of a crown's average leaf.
const f32 IMPOSTOR_BRANCH_SHARE = 0.25f;

//! Frames beyond the prefetch band before a tree lets its meshes go (and
//! a tree in the wind its bent copies).
const u8 SHED_FRAMES = 30;

detail::SMisuseOnce setupWithoutMesh, growWithoutGenerator, badDistances;

std::atomic<u32> regrownAhead(0), regrownAtOnce(0);
}

//! The two meshes of one tree, grown again on the worker thread.
namespace detail
{
struct STreeRegrowJob
{
	enum E_STATE
	{
		QUEUED,
		RUNNING,
		DONE,
		CANCELLED
	};
	~STreeRegrowJob()
	{
		if (HighLOD)
			HighLOD->drop();
		if (MidLOD)
			MidLOD->drop();
	}
	void grow()
	{
		HighLOD = Generator->generateTree(Design, HIGH_LOD_RADIAL_SEGMENTS, Seed, true, 0);
		MidLOD = Generator->generateTree(Design, MID_LOD_RADIAL_SEGMENTS, Seed, false, MID_LOD_CUTOFF_LEVEL);
	}

	const CTreeGenerator* Generator = nullptr;
	const CTreeGenerator::SGrowPlan* Design = nullptr;
	s32 Seed = 0;
	std::atomic<int> State{QUEUED};
	STreeMesh* HighLOD = nullptr;
	STreeMesh* MidLOD = nullptr;
};

//! The design (its generator grabbed) and seed a far tree grows its meshes
//! again from, the job doing it ahead, and what its leaves were.
struct STreeRegrow
{
	CTreeGenerator* Generator = nullptr;
	const CTreeGenerator::SGrowPlan* Design = nullptr;
	s32 Seed = 0;
	std::shared_ptr<STreeRegrowJob> Job;
	//! The leaf group's record changes when the tree last filled it.
	u32 LeafChanges = 0;
	CBillboardGroupAccess::SShadingRecall LeafShading;
};
}
using detail::STreeRegrow;
using detail::STreeRegrowJob;

namespace
{
//! One thread that grows far trees' meshes again ahead of need, in the
//! order they were asked for. While a job runs its node holds it and waits
//! for it before it lets go, so the generator and the design outlive it;
//! the results are touched by the frame thread only once the job is done.
class CRegrowWorker
{
public:
	typedef std::shared_ptr<STreeRegrowJob> Job;

	static CRegrowWorker& get()
	{
		// Never destroyed, its thread never joined: trees may still be
		// dropped while the program's statics are torn down.
		static CRegrowWorker* worker = new CRegrowWorker;
		return *worker;
	}

	void add(const Job& job)
	{
		std::lock_guard<std::mutex> lock(Lock);
		if (!Started)
		{
			std::thread(&CRegrowWorker::run, this).detach();
			Started = true;
		}
		Queue.push_back(job);
		Wake.notify_one();
	}

	void waitFor(const Job& job)
	{
		std::unique_lock<std::mutex> lock(Lock);
		Done.wait(lock, [&]() {
			const int state = job->State.load(std::memory_order_acquire);
			return state == STreeRegrowJob::DONE || state == STreeRegrowJob::CANCELLED;
		});
	}

private:
	void run()
	{
		for (;;)
		{
			Job job;
			{
				std::unique_lock<std::mutex> lock(Lock);
				Wake.wait(lock, [&]() { return !Queue.empty(); });
				job = std::move(Queue.front());
				Queue.pop_front();
			}
			int queued = STreeRegrowJob::QUEUED;
			if (!job->State.compare_exchange_strong(queued, STreeRegrowJob::RUNNING))
				continue;
			job->grow();
			// The node holds the job while it runs, so this is never the
			// last reference; after DONE the job is the frame thread's.
			STreeRegrowJob* raw = job.get();
			job.reset();
			std::lock_guard<std::mutex> lock(Lock);
			raw->State.store(STreeRegrowJob::DONE, std::memory_order_release);
			Done.notify_all();
		}
	}

	std::mutex Lock;
	std::condition_variable Wake, Done;
	std::deque<Job> Queue;
	bool Started = false;
};
}

CTreeSceneNode::CTreeSceneNode(ISceneNode* parent, ISceneManager* mgr, s32 id,
	const core::vector3df& position, const core::vector3df& rotation,
	const core::vector3df& scale)
	: ISceneNode(parent, mgr, id, position, rotation, scale),
	  DistSQ(0.0), MidRange(500.0f), FarRange(1300.0f), Size(0.0f), LastBand(ETB_NONE), LeafNode(nullptr),
	  HighLODMeshBuffer(nullptr), MidLODMeshBuffer(nullptr), LastDrawn(nullptr), ImpostorBatch(nullptr), Wind(nullptr),
	  LastViewVec(0, 0, 0), BatchStamp(0), BatchGroup(0), ImpostorBatching(true), HasPicture(false),
	  LeafShown(true), LeafHiddenFrames(0), RelativeCacheValid(false), RelativeStamp(0), AbsoluteRelativeStamp(0), AbsoluteValid(false), HadParent(false), WorldBoxValid(false),
	  Box(-1, -1, -1, 1, 1, 1), SwayHeight(1.0f), SwayReach(1.0f), SwayStep(0xffffffff), TrunkBend(0, 0, 0),
	  BranchBend(0, 0, 0), TrunkWorld(0, 0, 0), BranchWorld(0, 0, 0), BendsStale(false), LeafSwayHeld(false),
	  HeldHasFar(false), ImpostorLean(0, 0, 0), SmoothSwitches(false), DirectionTexture(nullptr), Directions(0),
	  Rows(1), PictureFarRange(1300.0f), LastDirection(0), LastRow(0), LastRowShare(0), LastFade(0), DirectionGroup(0), Fading(false), MidFading(false), LastMidFade(0), Regrow(nullptr),
	  HighVertexCount(0), FarFrames(0), Shed(false),
	  SwayMeasured(false)
{
#ifdef _DEBUG
	setDebugName("CTreeSceneNode");
#endif
	BillboardMaterial.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	BillboardMaterial.Lighting = false;

	// The same quad the far trees' batch draws; the corners are placed by
	// updateBillboard.
	for (u32 i = 0; i < 6; ++i)
		BillboardMeshBuffer.Indices.push_back(CImpostorBatchSceneNode::PICTURE_INDICES[i]);
	for (u32 k = 0; k < 4; ++k)
		BillboardMeshBuffer.Vertices.push_back(CImpostorBatchSceneNode::pictureCorner(k, core::vector3df(0, 0, 0)));
	FadeMeshBuffer.Indices = BillboardMeshBuffer.Indices;
	FadeMeshBuffer.Vertices = BillboardMeshBuffer.Vertices;
	DirectionMaterial = BillboardMaterial;
	// The picture over the tree in the band: its own alpha times the fade
	// in the vertices' alpha.
	FadeMaterial = BillboardMaterial;
	FadeMaterial.MaterialType = video::EMT_ONETEXTURE_BLEND;
	FadeMaterial.MaterialTypeParam = video::pack_textureBlendFunc(video::EBF_SRC_ALPHA,
		video::EBF_ONE_MINUS_SRC_ALPHA, video::EMFN_MODULATE_1X, video::EAS_TEXTURE | video::EAS_VERTEX_COLOR);
	FadeMaterial.ZWriteEnable = false;
}

CTreeSceneNode::~CTreeSceneNode()
{
	forgetRegrow();
	if (Wind)
		Wind->drop();
	if (HighLODMeshBuffer)
		HighLODMeshBuffer->drop();
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->drop();
	if (ImpostorBatch)
		ImpostorBatch->drop();
}

void CTreeSceneNode::setup(const STreeMesh* highLOD, const STreeMesh* midLOD,
	video::ITexture* billboardTexture)
{
	if (!highLOD || !midLOD)
	{
		detail::reportMisuse(setupWithoutMesh, "CTreeSceneNode::setup needs both trees; the node keeps what it had");
		return;
	}
	setupWithoutLeaves(highLOD, midLOD, billboardTexture);
	fillLeaves(highLOD);
	if (Wind)
		prepareSway();
}

void CTreeSceneNode::setupWithoutLeaves(const STreeMesh* highLOD, const STreeMesh* midLOD,
	video::ITexture* billboardTexture)
{
	forgetRegrow();
	if (HighLODMeshBuffer)
		HighLODMeshBuffer->drop();
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->drop();

	if (LeafNode)
		LeafNode->remove();

	HighLODMeshBuffer = highLOD->MeshBuffer;
	MidLODMeshBuffer = midLOD->MeshBuffer;
	LeafNode = nullptr;

	if (highLOD->Leaves.size() > 0)
	{
		// At the tree's origin with no transformation of its own, so leaf
		// positions stay in the tree's space and follow the tree node.
		LeafNode = new CBillboardGroupSceneNode(this, SceneManager, -1);
		LeafNode->drop();
	}

	BillboardMaterial.setTexture(0, billboardTexture);
	HasPicture = billboardTexture != nullptr;
	BatchGroup = 0;

	Size = 0.0f;
	Box.reset(core::aabbox3df(-1, -1, -1, 1, 1, 1));
	if (HighLODMeshBuffer)
	{
		HighLODMeshBuffer->grab();
		Box = HighLODMeshBuffer->getBoundingBox();
		Size = (Box.MaxEdge - Box.MinEdge).getLength() / 2.0f;
	}
	DirectionQuadStale = true;
	LeafShown = true;
	LeafHiddenFrames = 0;
	LeafSwayHeld = false;
	WorldBoxValid = false;
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->grab();
	HighVertexCount = HighLODMeshBuffer ? HighLODMeshBuffer->getVertexCount() : 0;
	SwayMeasured = false;
	FarFrames = 0;

	LastViewVec.set(0, 0, 0);
	CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::setPosition(const core::vector3df& newpos)
{
	ISceneNode::setPosition(newpos);
	CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::setRotation(const core::vector3df& rotation)
{
	ISceneNode::setRotation(rotation);
	CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::setScale(const core::vector3df& scale)
{
	ISceneNode::setScale(scale);
	CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::fillLeaves(const STreeMesh* highLOD)
{
	if (!LeafNode)
		return;
	LeafNode->reserveBillboards(highLOD->Leaves.size());
	for (u32 i = 0; i < highLOD->Leaves.size(); ++i)
	{
		const STreeLeaf& leaf = highLOD->Leaves[i];
		if (leaf.HasAxis)
			LeafNode->addBillboardWithAxis(leaf.Position, leaf.Size, leaf.Axis, leaf.Roll, leaf.Color);
		else
			LeafNode->addBillboard(leaf.Position, leaf.Size, leaf.Roll, leaf.Color);
	}
	noteLeavesFilled();
}

void CTreeSceneNode::noteLeavesFilled()
{
	if (Regrow && LeafNode)
		Regrow->LeafChanges = CBillboardGroupAccess::getRecordChanges(LeafNode);
}

void CTreeSceneNode::releaseLeafQuads()
{
	if (LeafNode)
		CBillboardGroupAccess::releaseQuads(LeafNode);
}

void CTreeSceneNode::shareLeaves(const CTreeSceneNode* other)
{
	if (LeafNode && other && other->LeafNode)
		CBillboardGroupAccess::shareBillboards(LeafNode, other->LeafNode);
}

void CTreeSceneNode::setup(CTreeGenerator* generator, s32 seed, video::ITexture* billboardTexture)
{
	if (!generator)
	{
		detail::reportMisuse(setupWithoutMesh, "CTreeSceneNode::setup needs a generator; the node keeps what it had");
		return;
	}

	// Grown from the design as it stands now, which the tree keeps to grow
	// the same meshes again when it has let them go.
	const CTreeGenerator::SGrowPlan* design = generator->keepDesign();
	STreeMesh* highLOD = generator->generateTree(design, HIGH_LOD_RADIAL_SEGMENTS, seed, true, 0);
	STreeMesh* midLOD = generator->generateTree(design, MID_LOD_RADIAL_SEGMENTS, seed, false, MID_LOD_CUTOFF_LEVEL);

	setup(highLOD, midLOD, billboardTexture);
	keepForRegrow(generator, design, seed);

	highLOD->drop();
	midLOD->drop();
}

void CTreeSceneNode::keepForRegrow(CTreeGenerator* generator, const CTreeGenerator::SGrowPlan* design, s32 seed)
{
	if (!generator || !design || Regrow || !HighLODMeshBuffer)
		return;
	generator->grab();
	Regrow = new STreeRegrow;
	Regrow->Generator = generator;
	Regrow->Design = design;
	Regrow->Seed = seed;
	noteLeavesFilled();
}

void CTreeSceneNode::forgetRegrow()
{
	Shed = false;
	if (!Regrow)
		return;
	if (Regrow->Job)
	{
		int queued = STreeRegrowJob::QUEUED;
		if (!Regrow->Job->State.compare_exchange_strong(queued, STreeRegrowJob::CANCELLED))
			CRegrowWorker::get().waitFor(Regrow->Job);
	}
	Regrow->Generator->drop();
	delete Regrow;
	Regrow = nullptr;
}

void CTreeSceneNode::holdForDistance(f64 far)
{
	// Without a picture the tree never stops drawing its meshes.
	if (!HasPicture)
		return;
	const f64 prefetch = far * (1.0 + PREFETCH_BAND);
	if (Shed)
	{
		if (DistSQ <= far * far)
			regrowNow();
		else if (DistSQ <= prefetch * prefetch || Regrow->Job)
			regrowAhead();
		return;
	}
	if (DistSQ <= prefetch * prefetch)
	{
		FarFrames = 0;
		return;
	}
	if (FarFrames >= SHED_FRAMES || ++FarFrames < SHED_FRAMES)
		return;
	// Far for a while: the bent copies go, and a tree that can grow its
	// meshes again lets them go too. (A tree culled all the while still
	// names the mesh it drew last.)
	if (LastDrawn != &BillboardMeshBuffer && LastDrawn != &FadeMeshBuffer)
		LastDrawn = nullptr;
	releaseBent(SwayHigh);
	releaseBent(SwayMid);
	if (Regrow)
		shed();
}

void CTreeSceneNode::shed()
{
	// Leaves changed since the tree filled them (or shared with another
	// tree) could not be grown again as they are: such a tree keeps all.
	if (LeafNode
		&& (CBillboardGroupAccess::getRecordChanges(LeafNode) != Regrow->LeafChanges
			|| !CBillboardGroupAccess::releaseRecords(LeafNode, Regrow->LeafShading)))
		return;
	// Measured while the mesh is here, for a wind set while it is away.
	measureSway();
	releaseSwayMesh(SwayHigh);
	releaseSwayMesh(SwayMid);
	HighLODMeshBuffer->drop();
	HighLODMeshBuffer = nullptr;
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->drop();
	MidLODMeshBuffer = nullptr;
	Shed = true;
}

void CTreeSceneNode::regrowAhead()
{
	std::shared_ptr<STreeRegrowJob>& pending = Regrow->Job;
	if (!pending)
	{
		pending = std::make_shared<STreeRegrowJob>();
		pending->Generator = Regrow->Generator;
		pending->Design = Regrow->Design;
		pending->Seed = Regrow->Seed;
		CRegrowWorker::get().add(pending);
		return;
	}
	if (pending->State.load(std::memory_order_acquire) != STreeRegrowJob::DONE)
		return;
	std::shared_ptr<STreeRegrowJob> job = std::move(pending);
	regrownAhead.fetch_add(1, std::memory_order_relaxed);
	takeRegrown(job->HighLOD, job->MidLOD);
}

void CTreeSceneNode::regrowNow()
{
	// Needed this frame (the camera came faster than the worker): grown
	// here, or waited for when the worker is at it already.
	regrownAtOnce.fetch_add(1, std::memory_order_relaxed);
	std::shared_ptr<STreeRegrowJob>& pending = Regrow->Job;
	if (pending)
	{
		int queued = STreeRegrowJob::QUEUED;
		if (!pending->State.compare_exchange_strong(queued, STreeRegrowJob::CANCELLED))
		{
			CRegrowWorker::get().waitFor(pending);
			std::shared_ptr<STreeRegrowJob> job = std::move(pending);
			takeRegrown(job->HighLOD, job->MidLOD);
			return;
		}
		pending.reset();
	}
	STreeRegrowJob job;
	job.Generator = Regrow->Generator;
	job.Design = Regrow->Design;
	job.Seed = Regrow->Seed;
	job.grow();
	takeRegrown(job.HighLOD, job.MidLOD);
}

void CTreeSceneNode::takeRegrown(STreeMesh* highLOD, STreeMesh* midLOD)
{
	// The same design and seed grow the very meshes and leaves let go.
	HighLODMeshBuffer = highLOD->MeshBuffer;
	HighLODMeshBuffer->grab();
	MidLODMeshBuffer = midLOD->MeshBuffer;
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->grab();
	Shed = false;
	FarFrames = 0;
	if (LeafNode)
	{
		CBillboardGroupAccess::beginRefill(LeafNode);
		fillLeaves(highLOD);
		CBillboardGroupAccess::restoreShading(LeafNode, Regrow->LeafShading);
		noteLeavesFilled();
	}
	if (Wind)
	{
		SwayHigh.Rest = HighLODMeshBuffer;
		SwayMid.Rest = MidLODMeshBuffer;
		// Swaying on as before, or from now on for a wind set while away,
		// with this frame's bend (worked out already, before the leaves
		// were here to take it).
		if (LeafNode && LeafNode->isSwaying())
			setLeafSwayWeights(true);
		else if (LeafNode)
		{
			setLeafSwayWeights(false);
			const u32 step = SwayStep;
			SwayStep = 0xffffffff;
			if (step != 0xffffffff)
				updateSway(step * SWAY_STEP_MS);
		}
	}
}

void CTreeSceneNode::waitForRegrow()
{
	if (Regrow && Regrow->Job)
		CRegrowWorker::get().waitFor(Regrow->Job);
}

u32 CTreeSceneNode::getRegrownAheadCount()
{
	return regrownAhead.load(std::memory_order_relaxed);
}

u32 CTreeSceneNode::getRegrownAtOnceCount()
{
	return regrownAtOnce.load(std::memory_order_relaxed);
}

namespace
{
//! What a missing generator grows: a tree of nothing, which a node takes
//! and draws as nothing.
STreeMesh* growNothing()
{
	detail::reportMisuse(growWithoutGenerator, "a tree grown without a generator is empty");
	return new STreeMesh;
}
}

STreeMesh* CTreeSceneNode::growHighLOD(CTreeGenerator* generator, s32 seed)
{
	if (!generator)
		return growNothing();
	return generator->generateTree(HIGH_LOD_RADIAL_SEGMENTS, seed, true, 0);
}

STreeMesh* CTreeSceneNode::growMidLOD(CTreeGenerator* generator, s32 seed)
{
	if (!generator)
		return growNothing();
	return generator->generateTree(MID_LOD_RADIAL_SEGMENTS, seed, false, MID_LOD_CUTOFF_LEVEL);
}

void CTreeSceneNode::setImpostorBatching(bool batched)
{
	ImpostorBatching = batched;
	// A cell passes over batched trees beyond the batch's fade.
	CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::setSmoothSwitches(bool smooth)
{
	SmoothSwitches = smooth;
	// The band's programs are compiled now rather than in the frame a tree
	// first enters it.
	if (smooth && SceneManager)
		prepareScreenDither(SceneManager->getVideoDriver());
	// The far picture turns to the camera again with its new quad.
	LastViewVec.set(0, 0, 0);
	LastFade = 0;
	LastMidFade = 0;
}

void CTreeSceneNode::setDirectionPictures(video::ITexture* pictures, u32 directions, u32 rows, const f32* eyeHeights)
{
	bool usable = pictures && directions >= 1 && directions <= MAX_TREE_PICTURE_DIRECTIONS && rows >= 1
		&& rows <= MAX_TREE_PICTURE_ROWS && (rows == 1 || eyeHeights);
	for (u32 r = 0; usable && eyeHeights && r < rows; ++r)
		usable = std::fabs(eyeHeights[r]) < 1e7f;
	DirectionTexture = usable ? pictures : nullptr;
	Directions = usable ? directions : 0;
	Rows = usable ? rows : 1;
	RowHeights.clear();
	PictureFarRange = FarRange;
	// Heights are kept for one row too: pictures taken from given heights
	// frame a larger quad than the one picture.
	if (usable && eyeHeights)
		for (u32 r = 0; r < rows; ++r)
			RowHeights.push_back(eyeHeights[r]);
	DirectionQuadStale = true;
	// With smooth switches on, the far quad is built again for the new
	// pictures' frame.
	if (SmoothSwitches)
		LastViewVec.set(0, 0, 0);
	LastRow = 0;
	DirectionMaterial.setTexture(0, DirectionTexture);
	DirectionGroup = 0;
	LastDirection = 0;
}

const video::SMaterial& CTreeSceneNode::smoothMaterial() const
{
	return DirectionTexture ? DirectionMaterial : BillboardMaterial;
}

void CTreeSceneNode::prepareSmoothPicture(const core::vector3df& eye, f32 alpha, bool overTree)
{
	prepareImpostor(eye);
	LastDirection = 0;
	LastRow = 0;
	LastRowShare = 0;
	if (DirectionTexture)
	{
		core::matrix4 toLocal;
		if (AbsoluteTransformation.getInverse(toLocal))
		{
			core::vector3df local = eye;
			toLocal.transformVect(local);
			LastDirection = getTreePictureDirection(local, Directions);
			LastRow = getTreePictureRow(this, local, RowHeights.const_pointer(), Rows > 1 ? RowHeights.size() : 0,
				PictureFarRange, &LastRowShare);
		}
	}
	// Over the tree, the quad is drawn nearer by the tree's own size along
	// the rays from the eye, so that the crown's near half does not cut
	// into it; on screen it covers what it covered.
	f32 nearer = 1.0f;
	if (overTree)
	{
		const f32 away = eye.getDistanceFrom(AbsoluteTransformation.getTranslation());
		if (away > 2.0f * Size)
			nearer = 1.0f - Size / away;
	}
	const u32 a = (u32)core::clamp(core::round32(alpha * 255.0f), 0, 255);
	video::S3DVertex* vertices = FadeMeshBuffer.Vertices.pointer();
	for (u32 k = 0; k < 4; ++k)
	{
		vertices[k] = CImpostorBatchSceneNode::pictureCorner(k, eye + (ImpostorCorners[k] - eye) * nearer);
		vertices[k].Color.setAlpha(a);
		if (DirectionTexture)
		{
			vertices[k].TCoords.X = (f32(LastDirection) + vertices[k].TCoords.X) / f32(Directions);
			vertices[k].TCoords.Y = (f32(LastRow) + vertices[k].TCoords.Y) / f32(Rows);
		}
	}
	FadeMeshBuffer.setDirty(EBT_VERTEX);
}

void CTreeSceneNode::drawSmoothPicture(bool blended)
{
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
	if (blended)
	{
		FadeMaterial.setTexture(0, smoothMaterial().getTexture(0));
		driver->setMaterial(FadeMaterial);
	}
	else
		driver->setMaterial(smoothMaterial());
	driver->drawMeshBuffer(&FadeMeshBuffer);
	LastDrawn = &FadeMeshBuffer;
}

void CTreeSceneNode::shiftSmoothPictureRow(s32 rows)
{
	video::S3DVertex* vertices = FadeMeshBuffer.Vertices.pointer();
	for (u32 k = 0; k < 4; ++k)
		vertices[k].TCoords.Y += f32(rows) / f32(Rows);
	FadeMeshBuffer.setDirty(EBT_VERTEX);
}

bool CTreeSceneNode::drawSmoothPictureRows(f32 from)
{
	// The pixels from `from` on: the lower row's picture, then the next
	// row's through its share of them, so that walking up or down a slope
	// the pictures of two heights turn into each other pixel by pixel.
	// The next row takes the first places of the pattern, as in the batch,
	// by the share the batch is given (in 255ths), so that beyond the band
	// the batch shows the very pixels of each row that the tree showed.
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	const bool next = LastRowShare > 0 && LastRow + 1 < Rows;
	const f32 share = next ? f32(core::clamp(core::round32(LastRowShare * 255.0f), 0, 255)) / 255.0f : 0.0f;
	const f32 split = from + (1.0f - from) * share;
	// A program draws both rows in one call, reading the next row where
	// the stipple's second draw would have drawn it.
	if (getScreenDitherMaterial(driver, smoothMaterial(), from, 1.0f, DitherMaterial, split, 1.0f / f32(Rows)))
	{
		driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
		driver->setMaterial(DitherMaterial);
		driver->drawMeshBuffer(&FadeMeshBuffer);
		LastDrawn = &FadeMeshBuffer;
		return true;
	}
	if (!beginScreenDitherRange(driver, split, 1.0f))
		return false;
	drawSmoothPicture(false);
	if (split > from)
	{
		beginScreenDitherRange(driver, from, split);
		shiftSmoothPictureRow(1);
		drawSmoothPicture(false);
		shiftSmoothPictureRow(-1);
	}
	endScreenDither(driver);
	return true;
}

bool CTreeSceneNode::drawDitheredMesh(const IMeshBuffer* mesh, f32 from, f32 to)
{
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	if (!getScreenDitherMaterial(driver, TreeMaterial, from, to, DitherMaterial))
		return false;
	driver->setMaterial(DitherMaterial);
	driver->drawMeshBuffer(mesh);
	return true;
}

void CTreeSceneNode::drawDitheredLeaves(f32 share)
{
	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	video::SMaterial& leaves = LeafNode->getMaterial(0);
	if (getScreenDitherMaterial(driver, leaves, 0.0f, share, DitherMaterial))
	{
		// The group draws with its own material: the dithering one for
		// this draw only.
		std::swap(leaves, DitherMaterial);
		LeafNode->render();
		std::swap(leaves, DitherMaterial);
		return;
	}
	const bool dithered = beginScreenDither(driver, share, false);
	LeafNode->render();
	if (dithered)
		endScreenDither(driver);
}

void CTreeSceneNode::drawNearestSmoothPicture(bool blended)
{
	const bool next = LastRowShare >= 0.5f && LastRow + 1 < Rows;
	if (next)
		shiftSmoothPictureRow(1);
	drawSmoothPicture(blended);
	if (next)
		shiftSmoothPictureRow(-1);
}

void CTreeSceneNode::setDistances(f32 midRange, f32 farRange)
{
	// A range that is no number would leave every comparison false; a
	// negative one would be squared into a positive distance.
	if (!(midRange >= 0.0f) || !(farRange >= 0.0f))
	{
		detail::reportMisuse(badDistances,
			"CTreeSceneNode::setDistances needs ranges of 0 or more (infinity for never); the old ones stay");
		return;
	}
	MidRange = midRange;
	FarRange = farRange;
	// A cell skips its trees out of view only beyond where they need meshes.
	CForestCellSceneNode::tellCell(this);
}

CBillboardGroupSceneNode* CTreeSceneNode::getLeafNode()
{
	// The caller sees the group as if it had been told every step.
	tellHeldLeafSway();
	return LeafNode;
}

bool CTreeSceneNode::removeChild(ISceneNode* child)
{
	// The leaf group taken away behind the tree's back: the tree forgets
	// it and goes on without leaves.
	const bool removed = ISceneNode::removeChild(child);
	if (removed && child == LeafNode)
		LeafNode = nullptr;
	return removed;
}

void CTreeSceneNode::addAnimator(ISceneNodeAnimator* animator)
{
	ISceneNode::addAnimator(animator);
	CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::removeAll()
{
	LeafNode = nullptr;
	ISceneNode::removeAll();
}

s32 CTreeSceneNode::getVertexCount() const
{
	return hasTree() ? (s32)HighVertexCount : 0;
}

void CTreeSceneNode::setWind(IWindGenerator* wind)
{
	if (wind == Wind)
		return;
	if (wind)
		wind->grab();
	if (Wind)
		Wind->drop();
	Wind = wind;
	// The culling box grows with the sway, or shrinks back.
	WorldBoxValid = false;
	CForestCellSceneNode::tellCell(this);

	if (Wind)
	{
		prepareSway();
		return;
	}
	// Still again: the meshes as grown, the far picture upright.
	releaseSwayMesh(SwayHigh);
	releaseSwayMesh(SwayMid);
	LeafSwayHeld = false;
	if (LeafNode)
		LeafNode->clearSway();
	setImpostorTop(ImpostorTop[0], ImpostorTop[1]);
}

void CTreeSceneNode::holdWind(IWindGenerator* wind)
{
	if (wind)
		wind->grab();
	if (Wind)
		Wind->drop();
	Wind = wind;
}

core::vector2df CTreeSceneNode::swayWeights(const core::vector3df& local) const
{
	// The trunk bends from just above its foot up; the branches the more the
	// higher and farther out, where they are thinnest.
	const f32 h = core::clamp((local.Y / SwayHeight - STIFF_FOOT) / (1.0f - STIFF_FOOT), 0.0f, 1.0f);
	const f32 r = core::min_(std::sqrt(local.X * local.X + local.Z * local.Z) / SwayReach, 1.0f);
	return core::vector2df(h * h, h * r * r);
}

void CTreeSceneNode::releaseSwayMesh(SSwayMesh& mesh)
{
	mesh.Rest = nullptr;
	mesh.Bent.Vertices.clear();
	mesh.Bent.Indices.clear();
	mesh.Weights.clear();
	mesh.BentStep = 0xffffffff;
}

void CTreeSceneNode::releaseBent(SSwayMesh& mesh)
{
	mesh.Bent.Vertices.clear();
	mesh.Bent.Indices.clear();
	mesh.Weights.clear();
	mesh.BentStep = 0xffffffff;
}

void CTreeSceneNode::bendFirst(SSwayMesh& mesh)
{
	// Made when the mesh is first drawn in the wind, not when the wind is
	// set: far trees never draw their branches.
	const CMeshBuffer<video::S3DVertex>* rest = mesh.Rest;
	mesh.Bent.Vertices = rest->Vertices;
	mesh.Bent.Indices = rest->Indices;
	mesh.Bent.BoundingBox = SwayBox;
	const u32 n = rest->Vertices.size();
	mesh.Weights.set_used(n);
	for (u32 i = 0; i < n; ++i)
		mesh.Weights[i] = swayWeights(rest->Vertices[i].Pos);
	mesh.BentStep = 0xffffffff;
	mesh.Bent.setDirty();
}

void CTreeSceneNode::measureSway()
{
	if (SwayMeasured || !HighLODMeshBuffer)
		return;
	// Leaf records are shared only by trees of one grown tree (the
	// planter's trees of one design and seed), whose first tree in the
	// wind measured the mesh they all hold.
	core::vector2df shape;
	if (LeafNode && LeafNode->sharesBillboards() && CBillboardGroupAccess::getSwayShape(LeafNode, shape))
	{
		SwayHeight = shape.X;
		SwayReach = shape.Y;
		SwayMeasured = true;
		return;
	}
	const core::aabbox3df& box = HighLODMeshBuffer->getBoundingBox();
	SwayHeight = box.MaxEdge.Y > 0 ? box.MaxEdge.Y : 1.0f;
	f32 reachSQ = 0;
	for (u32 i = 0; i < HighLODMeshBuffer->Vertices.size(); ++i)
	{
		const core::vector3df& p = HighLODMeshBuffer->Vertices[i].Pos;
		reachSQ = core::max_(reachSQ, p.X * p.X + p.Z * p.Z);
	}
	SwayReach = reachSQ > 0 ? std::sqrt(reachSQ) : 1.0f;
	SwayMeasured = true;
}

void CTreeSceneNode::prepareSway()
{
	SwayStep = 0xffffffff;
	WorldBoxValid = false;
	if (!hasTree())
		return;

	// One bend for all three bands, measured on the full tree, so that the
	// switch between them shows no jump.
	measureSway();
	const core::aabbox3df& box = Box;

	// The culling box grows by the farthest the crown can move.
	const f32 strength = core::min_(std::fabs(Wind->getStrength()), 1000.0f);
	const f32 reach = (TRUNK_LEAN + BRANCH_LEAN) * strength * SwayHeight + LEAF_FLUTTER * strength;
	SwayBox = box;
	if (reach == reach)
	{
		SwayBox.MinEdge -= core::vector3df(reach, reach, reach);
		SwayBox.MaxEdge += core::vector3df(reach, reach, reach);
	}

	releaseSwayMesh(SwayHigh);
	releaseSwayMesh(SwayMid);
	SwayHigh.Rest = HighLODMeshBuffer;
	SwayMid.Rest = MidLODMeshBuffer;

	if (LeafNode && !Shed)
		setLeafSwayWeights(false);
}

void CTreeSceneNode::setLeafSwayWeights(bool restore)
{
	// Trees of one design and seed share their records, and with them the
	// weights worked out by the first.
	// Begun anew, the group's sway starts from the next step it is told.
	if (!restore)
		LeafSwayHeld = false;
	const core::vector2df shape(SwayHeight, SwayReach);
	if (CBillboardGroupAccess::takeSwayWeights(LeafNode, shape, restore))
		return;
	const core::array<CBillboardGroupSceneNode::SBillboard>& leaves = LeafNode->getBillboards();
	core::array<CBillboardGroupSceneNode::SSwayWeight> weights;
	weights.set_used(leaves.size());
	for (u32 i = 0; i < leaves.size(); ++i)
	{
		const core::vector2df w = swayWeights(leaves[i].Position);
		// Each leaf flutters in its own phase, scattered by a hash of its index.
		const f32 phase = static_cast<f32>((i * 2654435761u) >> 8) * (core::PI * 2 / 16777216.0f);
		weights[i].Trunk = w.X;
		weights[i].Branch = w.Y;
		weights[i].PhaseCos = std::cos(phase);
		weights[i].PhaseSin = std::sin(phase);
	}
	CBillboardGroupAccess::setShapedSwayWeights(LeafNode, weights, shape, restore);
}

void CTreeSceneNode::updateSway(u32 timeMs)
{
	if (!Wind || !IsVisible || !hasTree())
		return;
	const u32 step = timeMs / SWAY_STEP_MS;
	if (step == SwayStep)
		return;
	SwayStep = step;
	const u32 t = step * SWAY_STEP_MS;

	const core::vector3df base = getAbsolutePosition();
	core::vector2df trunkWind = Wind->getWind(base, t);
	core::vector2df branchWind = Wind->getWind(base + BRANCH_WIND_OFFSET, t - BRANCH_WIND_LAG_MS);
	// A wind of no number would bend the tree out of sight: read as calm.
	if (!std::isfinite(trunkWind.X) || !std::isfinite(trunkWind.Y))
		trunkWind.set(0, 0);
	if (!std::isfinite(branchWind.X) || !std::isfinite(branchWind.Y))
		branchWind.set(0, 0);

	// The offsets in the world, scaled by the tree's height as it stands,
	// then in the node's own space for the branch meshes.
	core::vector3df top(0, SwayHeight, 0);
	AbsoluteTransformation.rotateVect(top);
	const f32 height = top.getLength();
	const core::vector3df trunk(trunkWind.X * TRUNK_LEAN * height, 0, trunkWind.Y * TRUNK_LEAN * height);
	const core::vector3df branch(branchWind.X * BRANCH_LEAN * height, 0, branchWind.Y * BRANCH_LEAN * height);
	TrunkWorld = trunk;
	BranchWorld = branch;
	BendsStale = true;
	ImpostorLean = trunk + branch * IMPOSTOR_BRANCH_SHARE;

	if (LeafNode)
	{
		const f32 gust = branchWind.getLength() * LEAF_FLUTTER;
		SLeafSway sway;
		sway.Trunk = trunk;
		sway.Branch = branch;
		sway.Flutter.set(branchWind.X * 0.5f * LEAF_FLUTTER, gust, branchWind.Y * 0.5f * LEAF_FLUTTER);
		sway.Angle = static_cast<f32>(t % LEAF_FLUTTER_PERIOD_MS) * (2 * core::PI / LEAF_FLUTTER_PERIOD_MS);
		const bool farStep = step % FAR_LEAF_SWAY_STEPS == 0;
		if (LeafShown)
			LeafNode->setSway(sway.Trunk, sway.Branch, sway.Flutter, sway.Angle, farStep);
		else
			holdLeafSway(sway, farStep);
	}
}

void CTreeSceneNode::refreshBends()
{
	if (!BendsStale)
		return;
	core::matrix4 toLocal;
	AbsoluteTransformation.getInverse(toLocal);
	toLocal.rotateVect(TrunkBend, TrunkWorld);
	toLocal.rotateVect(BranchBend, BranchWorld);
	BendsStale = false;
}

void CTreeSceneNode::holdLeafSway(const SLeafSway& sway, bool farStep)
{
	if (!LeafSwayHeld)
	{
		LeafSwayHeld = true;
		// A group whose sway has just begun takes its far sway from the
		// first step it is told, whichever.
		HeldHasFar = false;
		if (!CBillboardGroupAccess::hasFarSway(LeafNode))
			farStep = true;
	}
	if (farStep)
	{
		HeldFar = sway;
		HeldHasFar = true;
	}
	HeldNear = sway;
}

void CTreeSceneNode::tellHeldLeafSway()
{
	if (!LeafSwayHeld)
		return;
	LeafSwayHeld = false;
	if (!LeafNode)
		return;
	if (HeldHasFar)
		LeafNode->setSway(HeldFar.Trunk, HeldFar.Branch, HeldFar.Flutter, HeldFar.Angle, true);
	LeafNode->setSway(HeldNear.Trunk, HeldNear.Branch, HeldNear.Flutter, HeldNear.Angle, false);
}

const IMeshBuffer* CTreeSceneNode::swayedMesh(SSwayMesh& mesh)
{
	if (!mesh.Rest)
		return nullptr;
	if (mesh.Bent.Vertices.size() != mesh.Rest->Vertices.size())
		bendFirst(mesh);
	if (mesh.BentStep != SwayStep)
	{
		refreshBends();
		const video::S3DVertex* rest = mesh.Rest->Vertices.const_pointer();
		video::S3DVertex* bent = mesh.Bent.Vertices.pointer();
		const core::vector2df* weights = mesh.Weights.const_pointer();
		const u32 n = mesh.Bent.Vertices.size();
		for (u32 i = 0; i < n; ++i)
			bent[i].Pos = rest[i].Pos + TrunkBend * weights[i].X + BranchBend * weights[i].Y;
		mesh.Bent.setDirty(EBT_VERTEX);
		mesh.BentStep = SwayStep;
	}
	return &mesh.Bent;
}

void CTreeSceneNode::OnRegisterSceneNode()
{
	// Without a tree there is nothing to measure or draw.
	if (IsVisible && hasTree())
	{
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		DistSQ = 0.0;

		// Asked once here: a far tree needs it three times a frame, and a
		// forest has thousands of them.
		const core::vector3df eye = camera ? camera->getAbsolutePosition() : core::vector3df(0, 0, 0);
		if (camera)
		{
			refreshWorldBox();
			DistSQ = eye.getDistanceFromSQ(WorldCenter);
		}

		const bool smooth = SmoothSwitches && HasPicture;
		// With smooth switches the tree fades into its picture over a band
		// that ends at the switch: beyond it a tree draws what it draws
		// without them, one of the batch's pictures.
		const f64 far = FarRange + Size;
		// Told only when it changes: with thousands of trees, reaching into
		// every leaf group each frame costs more than the rest of the sweep.
		const bool showLeaves = DistSQ <= far * far;
		// A far tree that let its meshes go grows them again (ahead, on
		// the worker; at once, here, when they are needed this frame).
		if (Regrow || Wind)
			holdForDistance(far);
		if (LeafNode && showLeaves != LeafShown)
		{
			if (showLeaves)
				tellHeldLeafSway();
			LeafNode->setVisible(showLeaves);
			LeafShown = showLeaves;
			LeafHiddenFrames = 0;
		}
		// A far tree keeps only what its picture needs: once its leaves have
		// stayed hidden a while (a camera lingering at the edge would
		// otherwise trade them back and forth), their quads go back to the
		// pool until they are shown again.
		if (LeafNode && !showLeaves && LeafHiddenFrames < LEAF_RELEASE_FRAMES
			&& ++LeafHiddenFrames == LEAF_RELEASE_FRAMES)
			CBillboardGroupAccess::releaseQuads(LeafNode);

		// The impostor is blended and writes no depth: drawn among the solid
		// nodes, a solid drawn after it (the engine orders them by texture)
		// would paint over it. With the transparent nodes it comes after
		// every solid, back to front.
		const bool impostor = DistSQ > far * far && HasPicture;
		if (impostor && ImpostorBatching && camera)
			addToBatch(camera, eye);
		else
			SceneManager->registerNodeForRendering(this, impostor ? ESNRP_TRANSPARENT : ESNRP_AUTOMATIC);
		// In the band, the picture over the tree after everything else.
		const f64 fadeStart = far * (1.0 - SMOOTH_BAND_WIDTH);
		Fading = smooth && !impostor && camera && DistSQ > fadeStart * fadeStart;
		if (Fading)
		{
			const f64 fade = (std::sqrt(DistSQ) - fadeStart) / (SMOOTH_BAND_WIDTH * far);
			LastFade = (f32)core::clamp(fade, 0.0, 1.0);
			SceneManager->registerNodeForRendering(this, ESNRP_TRANSPARENT_EFFECT);
		}
		else if (smooth)
			LastFade = impostor ? 1.0f : 0.0f;
		// Before the mid switch the full mesh gives way to the mid mesh in
		// the same pattern; the leaves are the same for both. Beyond it
		// the mid mesh is drawn alone, as without smooth switches.
		const f64 midDistance = MidRange + Size;
		const f64 midStart = midDistance * (1.0 - SMOOTH_BAND_WIDTH);
		MidFading = smooth && !Fading && !impostor && MidLODMeshBuffer && DistSQ > midStart * midStart
			&& DistSQ <= midDistance * midDistance;
		if (MidFading)
			LastMidFade = (f32)core::clamp(
				(std::sqrt(DistSQ) - midStart) / (SMOOTH_BAND_WIDTH * midDistance), 0.0, 1.0);
		else if (smooth)
			LastMidFade = DistSQ > midDistance * midDistance ? 1.0f : 0.0f;
	}
	else
		Fading = MidFading = false;

	// Fading, the tree draws its leaves itself, after the picture's pass
	// has begun, through the same pattern as its branches.
	if (Fading)
	{
		for (ISceneNodeList::Iterator it = Children.begin(); it != Children.end(); ++it)
			if (*it != LeafNode)
				(*it)->OnRegisterSceneNode();
		return;
	}

	// Lets the leaf group register in the same frame, with the visibility
	// just set; a hidden leaf group as the only child would do nothing.
	if (!onlyHiddenLeaves())
		ISceneNode::OnRegisterSceneNode();
}

bool CTreeSceneNode::onlyHiddenLeaves() const
{
	return LeafNode && !LeafShown && Children.getSize() == 1;
}

void CTreeSceneNode::updateAbsolutePosition()
{
	// Most trees stand still under a parent that stands still: then the
	// base class would give the very same matrix again.
	// Moved since the absolute matrix was last made, whoever asked for the
	// relative one in between (a forest cell working out its box does).
	refreshRelativeTransformation();
	const bool moved = RelativeStamp != AbsoluteRelativeStamp;
	const core::matrix4* parent = Parent ? &Parent->getAbsoluteTransformation() : nullptr;
	if (!moved && AbsoluteValid && (parent != nullptr) == HadParent
		&& (!parent || !std::memcmp(parent->pointer(), ParentAbsolute.pointer(), sizeof(f32) * 16)))
		return;
	ISceneNode::updateAbsolutePosition();
	if (parent)
		ParentAbsolute = *parent;
	HadParent = parent != nullptr;
	AbsoluteValid = true;
	AbsoluteRelativeStamp = RelativeStamp;
	WorldBoxValid = false;
	// Moved (by an animator, say): a cell's box may need to grow.
	if (moved)
		CForestCellSceneNode::tellCell(this);
}

void CTreeSceneNode::OnAnimate(u32 timeMs)
{
	if (IsVisible && Animators.empty() && onlyHiddenLeaves())
		updateAbsolutePosition();
	else
		ISceneNode::OnAnimate(timeMs);
	if (Wind)
		updateSway(timeMs);
}

bool CTreeSceneNode::refreshRelativeTransformation() const
{
	// Worked out again only when the node has moved, turned or grown.
	if (RelativeCacheValid && exactlyEqual(CachedTranslation, RelativeTranslation)
		&& exactlyEqual(CachedRotation, RelativeRotation) && exactlyEqual(CachedScale, RelativeScale))
		return false;
	CachedRelative = ISceneNode::getRelativeTransformation();
	CachedTranslation = RelativeTranslation;
	CachedRotation = RelativeRotation;
	CachedScale = RelativeScale;
	RelativeCacheValid = true;
	++RelativeStamp;
	return true;
}

core::matrix4 CTreeSceneNode::getRelativeTransformation() const
{
	refreshRelativeTransformation();
	return CachedRelative;
}

void CTreeSceneNode::render()
{
	const bool smooth = SmoothSwitches && HasPicture;
	if (smooth && hasTree() && SceneManager->getSceneNodeRenderPass() == ESNRP_TRANSPARENT_EFFECT)
	{
		// In the band: the leaves and the picture, each through its share
		// of a pattern of pixels (the branches went through the leaves'
		// share), so that the tree's pixels turn into the picture's one by
		// one. A driver without the pattern blends the picture over the
		// whole tree instead.
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		if (!camera)
			return;
		const f32 treeShare = 1.0f - LastFade;
		if (LeafNode && LeafShown)
			drawDitheredLeaves(treeShare);
		// Through the pattern the picture takes no pixel of the tree's, and
		// stands where the batch will draw it beyond the band, hidden by
		// the same ground.
		prepareSmoothPicture(camera->getAbsolutePosition(), 1.0f, false);
		if (!drawSmoothPictureRows(treeShare))
		{
			prepareSmoothPicture(camera->getAbsolutePosition(), LastFade, true);
			drawNearestSmoothPicture(true);
		}
		return;
	}

	LastBand = ETB_NONE;
	if (!hasTree())
		return;

	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	const f64 far = FarRange + Size;
	const f64 mid = MidRange + Size;

	if (DistSQ > far * far && smooth)
	{
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		if (camera)
		{
			prepareSmoothPicture(camera->getAbsolutePosition(), 1.0f, false);
			if (!drawSmoothPictureRows(0.0f))
				drawNearestSmoothPicture(false);
		}
		LastBand = ETB_IMPOSTOR;
		return;
	}
	if (DistSQ > far * far && HasPicture)
	{
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		if (camera)
			prepareImpostor(camera->getAbsolutePosition());
		else if (Wind)
			leanImpostor();
		driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
		driver->setMaterial(BillboardMaterial);
		driver->drawMeshBuffer(&BillboardMeshBuffer);
		LastBand = ETB_IMPOSTOR;
		LastDrawn = &BillboardMeshBuffer;
		return;
	}

	// Drawn without registering first, a tree whose meshes are away has
	// none to draw.
	if (!HighLODMeshBuffer)
		return;
	driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
	driver->setMaterial(TreeMaterial);

	const IMeshBuffer* mesh;
	if (DistSQ > mid * mid && MidLODMeshBuffer)
	{
		mesh = Wind ? swayedMesh(SwayMid) : MidLODMeshBuffer;
		LastBand = ETB_MID;
	}
	else
	{
		mesh = Wind ? swayedMesh(SwayHigh) : HighLODMeshBuffer;
		LastBand = ETB_NEAR;
	}
	if (mesh && MidFading)
	{
		// Each pixel of the tree from one of the two meshes: the full
		// mesh through the share the mid mesh leaves it.
		const IMeshBuffer* full = HighLODMeshBuffer;
		const IMeshBuffer* midMesh = MidLODMeshBuffer;
		if (Wind)
		{
			full = swayedMesh(SwayHigh);
			midMesh = swayedMesh(SwayMid);
		}
		const f32 split = 1.0f - LastMidFade;
		if (drawDitheredMesh(full, 0.0f, split))
			drawDitheredMesh(midMesh, split, 1.0f);
		else if (beginScreenDither(driver, 1.0f - LastMidFade, false))
		{
			driver->drawMeshBuffer(full);
			beginScreenDither(driver, 1.0f - LastMidFade, true);
			driver->drawMeshBuffer(midMesh);
			endScreenDither(driver);
		}
		else
			driver->drawMeshBuffer(mesh);
	}
	else if (mesh && Fading)
	{
		if (!drawDitheredMesh(mesh, 0.0f, 1.0f - LastFade))
		{
			const bool dithered = beginScreenDither(driver, 1.0f - LastFade, false);
			driver->drawMeshBuffer(mesh);
			if (dithered)
				endScreenDither(driver);
		}
	}
	else if (mesh)
		driver->drawMeshBuffer(mesh);
	LastDrawn = mesh;
}

void CTreeSceneNode::prepareImpostor(const core::vector3df& eye)
{
	const core::vector3df view = eye - AbsoluteTransformation.getTranslation();
	if (view.getDistanceFromSQ(LastViewVec) >= IMPOSTOR_REBUILD_DISTANCE_SQ)
	{
		updateBillboard();
		LastViewVec = view;
	}
	if (Wind)
		leanImpostor();
}

void CTreeSceneNode::leanImpostor()
{
	// The picture leans with the crown it stands for.
	setImpostorTop(ImpostorTop[0] + ImpostorLean, ImpostorTop[1] + ImpostorLean);
}

void CTreeSceneNode::setImpostorTop(const core::vector3df& left, const core::vector3df& right)
{
	video::S3DVertex* vertices = BillboardMeshBuffer.Vertices.pointer();
	vertices[1].Pos = ImpostorCorners[1] = left;
	vertices[2].Pos = ImpostorCorners[2] = right;
	BillboardMeshBuffer.setDirty(EBT_VERTEX);
}

void CTreeSceneNode::refreshWorldBox()
{
	if (WorldBoxValid)
		return;
	// The box centre in world space, from which the bands are measured.
	WorldCenter = Box.getCenter();
	AbsoluteTransformation.rotateVect(WorldCenter);
	WorldCenter += getAbsolutePosition();
	// The box the scene manager culls by.
	WorldBox = getBoundingBox();
	AbsoluteTransformation.transformBoxEx(WorldBox);
	WorldBoxValid = true;
}

bool CTreeSceneNode::isCulledForBatch(ICameraSceneNode* camera)
{
	// The scene manager's own test for the default culling, on the box
	// kept at hand; any other kind of culling is left to the manager.
	if (AutomaticCullingState != EAC_BOX)
		return SceneManager->isCulled(this);
	return !WorldBox.intersectsWithBox(camera->getViewFrustum()->getBoundingBox());
}

void CTreeSceneNode::addToBatch(ICameraSceneNode* camera, const core::vector3df& eye)
{
	// Culled as the scene manager would cull the node itself.
	if (isCulledForBatch(camera))
		return;
	// A tree moved into another scene manager's graph draws with that
	// manager's batch; the old one may outlive its manager.
	if (ImpostorBatch && ImpostorBatch->getSceneManager() != SceneManager)
	{
		ImpostorBatch->drop();
		ImpostorBatch = nullptr;
		BatchStamp = 0;
		BatchGroup = 0;
	}
	if (!ImpostorBatch)
		ImpostorBatch = CImpostorBatchSceneNode::grabBatch(SceneManager);

	// The key the scene manager sorts transparent nodes by.
	const f32 distanceSQ = AbsoluteTransformation.getTranslation().getDistanceFromSQ(eye);
	if (SmoothSwitches)
	{
		prepareSmoothPicture(eye, 1.0f, false);
		if (DirectionTexture)
			CImpostorBatchAccess::addQuad(ImpostorBatch, DirectionMaterial, ImpostorCorners, distanceSQ, BatchStamp, DirectionGroup,
				LastDirection, Directions, LastRow, Rows, LastRowShare);
		else
			CImpostorBatchAccess::addQuad(ImpostorBatch, BillboardMaterial, ImpostorCorners, distanceSQ, BatchStamp, BatchGroup);
		LastBand = ETB_IMPOSTOR;
		LastDrawn = &BillboardMeshBuffer;
		return;
	}
	prepareImpostor(eye);
	CImpostorBatchAccess::addQuad(ImpostorBatch, BillboardMaterial, ImpostorCorners,
		distanceSQ, BatchStamp, BatchGroup);
	LastBand = ETB_IMPOSTOR;
	LastDrawn = &BillboardMeshBuffer;
}

bool CTreeSceneNode::framesDirectionPictures() const
{
	return SmoothSwitches && DirectionTexture && !RowHeights.empty();
}

void CTreeSceneNode::updateBillboard()
{
	ICameraSceneNode* camera = SceneManager->getActiveCamera();
	if (!camera)
		return;

	const core::vector3df campos = camera->getAbsolutePosition();
	const core::vector3df pos = getAbsolutePosition();

	core::vector3df view = pos - campos;
	view.normalize();

	// The quad turns about the tree's own vertical axis, not the camera's.
	core::vector3df up(0, 1, 0);
	AbsoluteTransformation.rotateVect(up);
	up.normalize();

	core::vector3df left = view.crossProduct(up);
	left.normalize();

	core::vector3df extent = Box.MaxEdge - Box.MinEdge;

	core::vector3df yscale(0, 1, 0);
	AbsoluteTransformation.rotateVect(yscale);
	core::vector3df xz(1, 0, 1);
	AbsoluteTransformation.rotateVect(xz);

	video::S3DVertex* vertices = BillboardMeshBuffer.Vertices.pointer();
	if (framesDirectionPictures())
	{
		// The quad the pictures from every side were taken of: below the
		// foot and above the box where a wide crown seen from up or down
		// there reached beyond it, and wider.
		if (DirectionQuadStale)
		{
			STreePictureView view;
			view.FarRange = PictureFarRange;
			const STreePictureFrame frame = getTreePicturesFrame(Box, Size, RowHeights.const_pointer(), RowHeights.size(), view);
			DirectionQuadBottom = frame.QuadBottom;
			DirectionQuadHeight = frame.QuadHeight;
			DirectionQuadWidth = frame.QuadWidth;
			DirectionQuadStale = false;
		}
		const f32 rise = yscale.getLength();
		const core::vector3df foot = pos + up * (rise * DirectionQuadBottom);
		up *= rise * DirectionQuadHeight;
		// The frame's width is the box's horizontal diagonal times sqrt(2)
		// / 1.4 at least, as the one quad's, which scales it by xz / sqrt(2).
		left *= DirectionQuadWidth * xz.getLength() / (2.0f * 1.41421356f);
		vertices[0].Pos = foot - left;
		vertices[1].Pos = foot - left + up;
		vertices[2].Pos = foot + left + up;
		vertices[3].Pos = foot + left;
	}
	else
	{
		up *= yscale.getLength() * extent.Y;
		extent.Y = 0;
		const f32 len = extent.getLength() * xz.getLength() / 1.4f;
		left *= len / 2.0f;
		vertices[0].Pos = pos - left;
		vertices[1].Pos = pos - left + up;
		vertices[2].Pos = pos + left + up;
		vertices[3].Pos = pos + left;
	}
	for (u32 i = 0; i < 4; ++i)
		ImpostorCorners[i] = vertices[i].Pos;
	ImpostorTop[0] = vertices[1].Pos;
	ImpostorTop[1] = vertices[2].Pos;

	BillboardMeshBuffer.setDirty(EBT_VERTEX);
}

const core::aabbox3df& CTreeSceneNode::getBoundingBox() const
{
	if (!hasTree())
		return Box;
	if (Wind)
		return SwayBox;
	// Box is the full mesh's own, kept while the mesh is away.
	return HighLODMeshBuffer ? HighLODMeshBuffer->getBoundingBox() : Box;
}

video::SMaterial& CTreeSceneNode::getMaterial(u32)
{
	return TreeMaterial;
}

u32 CTreeSceneNode::getMaterialCount() const
{
	return 1;
}

} // end namespace scene
} // end namespace irr
