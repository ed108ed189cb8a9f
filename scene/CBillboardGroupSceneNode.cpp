#include "CBillboardGroupSceneNode.h"

#include "MisuseReport.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace irr
{
namespace scene
{

namespace
{
//! Far groups rebuild only once the camera offset has moved this far (squared).
const f32 FAR_REBUILD_DISTANCE_SQ = 1000.0f;
const f32 DEGREES_TO_RADIANS = 0.017453292f;

detail::SMisuseOnce fullGroup, notFiniteBillboard, notFiniteShadow, wrongWeightCount, notFiniteSway;

//! A weight that leaves its billboard where it is.
const CBillboardGroupSceneNode::SSwayWeight STILL_WEIGHT = {0, 0, 0, 0};

const core::vector2df CORNER_TCOORDS[4] = {
	core::vector2df(0, 0), core::vector2df(1, 0), core::vector2df(1, 1), core::vector2df(0, 1)};
const u16 QUAD_INDICES[6] = {0, 1, 2, 2, 3, 0};

//! A count shared by several owners, safe to change from several threads
//! (trees of one seed may be dressed on several at once).
class CShared
{
public:
	CShared()
		: Refs(1) {}
	virtual ~CShared() {}
	void grab() { Refs.fetch_add(1, std::memory_order_relaxed); }
	void drop()
	{
		if (Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
			delete this;
	}
	bool shared() const { return Refs.load(std::memory_order_acquire) > 1; }

private:
	std::atomic<u32> Refs;
};

//! Vertex and index arrays of groups that are not drawn right now, kept
//! for the next group that is, so that leaves coming and going with their
//! trees allocate nothing once a forest has been walked through. Arrays go
//! by size class: class k holds room for 2^k quads, and its index arrays
//! are filled with the quads' pattern all the way, once, when made.
class CQuadPool
{
public:
	static CQuadPool& get()
	{
		// Never destroyed: a group may go with a scene dropped while the
		// program's statics are already being torn down.
		static CQuadPool* pool = new CQuadPool;
		return *pool;
	}

	void take(u32 quads, core::array<video::S3DVertex>& vertices, core::array<u16>& indices)
	{
		const u32 k = sizeClass(quads);
		{
			std::lock_guard<std::mutex> lock(Lock);
			SBucket& bucket = Buckets[k];
			if (!bucket.Vertices.empty())
			{
				vertices.swap(bucket.Vertices.back());
				indices.swap(bucket.Indices.back());
				bucket.Vertices.pop_back();
				bucket.Indices.pop_back();
				IdleBytes -= bytes(k);
				return;
			}
		}
		const u32 room = 1u << k;
		vertices.reallocate(4 * room);
		indices.reallocate(6 * room);
		fillPattern(indices, room);
	}

	//! Takes the arrays back; they are left empty.
	void give(core::array<video::S3DVertex>& vertices, core::array<u16>& indices)
	{
		const u32 room = core::min_(vertices.allocated_size() / 4, indices.allocated_size() / 6);
		if (room == 0)
		{
			vertices.clear();
			indices.clear();
			return;
		}
		u32 k = 0;
		while (k + 1 < CLASSES && (2u << k) <= room)
			++k;
		std::lock_guard<std::mutex> lock(Lock);
		SBucket& bucket = Buckets[k];
		if (IdleBytes + bytes(k) > MAX_IDLE_BYTES || bucket.Vertices.size() == MAX_IDLE_PER_CLASS)
		{
			vertices.clear();
			indices.clear();
			return;
		}
		fillPattern(indices, 1u << k);
		vertices.set_used(0);
		indices.set_used(0);
		bucket.Vertices.emplace_back();
		bucket.Indices.emplace_back();
		bucket.Vertices.back().swap(vertices);
		bucket.Indices.back().swap(indices);
		IdleBytes += bytes(k);
	}

private:
	//! 2^14 quads is the most a group holds.
	static const u32 CLASSES = 15;
	//! Beyond this, arrays given back are freed (after a forest is gone, say).
	static const size_t MAX_IDLE_BYTES = 64u << 20;
	//! Each class keeps room for this many from the start: growing a list
	//! while frames are drawn would allocate (and copy the arrays).
	static const size_t MAX_IDLE_PER_CLASS = 256;

	CQuadPool()
	{
		for (u32 k = 0; k < CLASSES; ++k)
		{
			Buckets[k].Vertices.reserve(MAX_IDLE_PER_CLASS);
			Buckets[k].Indices.reserve(MAX_IDLE_PER_CLASS);
		}
	}

	struct SBucket
	{
		std::vector<core::array<video::S3DVertex>> Vertices;
		std::vector<core::array<u16>> Indices;
	};

	static u32 sizeClass(u32 quads)
	{
		u32 k = 0;
		while (k + 1 < CLASSES && (1u << k) < quads)
			++k;
		return k;
	}

	static size_t bytes(u32 k) { return (size_t(1) << k) * (4 * sizeof(video::S3DVertex) + 6 * sizeof(u16)); }

	//! Quad i's six indices, for the first `quads` quads, whatever the array
	//! held before; the array's size is left as it was.
	static void fillPattern(core::array<u16>& indices, u32 quads)
	{
		const u32 used = indices.size();
		indices.set_used(6 * quads);
		u16* out = indices.pointer();
		for (u32 i = 0; i < quads; ++i)
			for (u32 k = 0; k < 6; ++k)
				out[6 * i + k] = (u16)(4 * i + QUAD_INDICES[k]);
		indices.set_used(core::min_(used, 6 * quads));
	}

	std::mutex Lock;
	SBucket Buckets[CLASSES];
	size_t IdleBytes = 0;
};

bool sameBits(const void* a, const void* b, size_t size)
{
	return std::memcmp(a, b, size) == 0;
}

} // namespace

//! Shaded colours of the first billboards of some records, one per billboard.
struct CBillboardGroupSceneNode::SColors : public CShared
{
	core::array<video::SColor> Colors;
};

//! Sway weights, one per billboard.
struct CBillboardGroupSceneNode::SWeights : public CShared
{
	core::array<SSwayWeight> Weights;
	//! What they were worked out from besides the records, if told.
	bool HasShape = false;
	core::vector2df Shape;
};

//! The billboards of one or more groups, and the last shading and sway
//! weights asked of them, so that groups shaded and swayed alike share
//! their colours and weights too.
struct CBillboardGroupSceneNode::SRecords : public CShared
{
	SRecords()
		: Shaded(nullptr), ShadedIntensity(0), ShadedAmbient(0), Swayed(nullptr) {}
	~SRecords() override
	{
		if (Shaded)
			Shaded->drop();
		if (Swayed)
			Swayed->drop();
	}

	core::array<SBillboard> Billboards;
	//! Cosine and sine of each billboard's roll, worked out once when added.
	core::array<core::vector2df> RollCosSin;

	std::mutex Lock;
	SColors* Shaded;
	core::vector3df ShadedLight;
	f32 ShadedIntensity;
	f32 ShadedAmbient;
	SWeights* Swayed;
};

CBillboardGroupSceneNode::CBillboardGroupSceneNode(ISceneNode* parent, ISceneManager* mgr,
	s32 id, const core::vector3df& position, const core::vector3df& rotation,
	const core::vector3df& scale)
	: ISceneNode(parent, mgr, id, position, rotation, scale),
	  FarDistance(256.0f), Radius(0.0f), LastCamDir(0, 0, 0),
	  BoundingBox(-1, -1, -1, 1, 1, 1), Records(new SRecords), Shading(nullptr), HasQuads(false), HasBuild(false),
	  SwayWeights(nullptr), Swaying(false), HasFarSway(false), RecordChanges(0), ShadingChanges(0), FarSwayMoved(false)
{
#ifdef _DEBUG
	setDebugName("CBillboardGroupSceneNode");
#endif
	Material.Lighting = false;
}

CBillboardGroupSceneNode::~CBillboardGroupSceneNode()
{
	releaseQuads();
	if (Shading)
		Shading->drop();
	dropSwayWeights();
	Records->drop();
}

CBillboardGroupSceneNode::SRecords* CBillboardGroupSceneNode::ownRecords()
{
	if (!Records->shared())
		return Records;
	SRecords* copy = new SRecords;
	copy->Billboards = Records->Billboards;
	copy->RollCosSin = Records->RollCosSin;
	Records->drop();
	Records = copy;
	return Records;
}

bool CBillboardGroupSceneNode::sharesBillboards() const
{
	return Records->shared();
}

const core::array<CBillboardGroupSceneNode::SBillboard>& CBillboardGroupSceneNode::getBillboards() const
{
	return Records->Billboards;
}

const CMeshBuffer<video::S3DVertex>& CBillboardGroupSceneNode::getMeshBuffer() const
{
	if (!HasQuads)
		makeQuads();
	return MeshBuffer;
}

void CBillboardGroupSceneNode::shareBillboards(const CBillboardGroupSceneNode* other)
{
	if (!other || other == this || getBillboardCount() > 0)
		return;
	releaseQuads();
	other->Records->grab();
	Records->drop();
	Records = other->Records;
	if (other->Shading)
		other->Shading->grab();
	if (Shading)
		Shading->drop();
	Shading = other->Shading;
	BoundingBox = other->BoundingBox;
	Radius = other->Radius;
	++RecordChanges;
}

bool CBillboardGroupSceneNode::releaseRecords(SShadingRecall& shading)
{
	if (Records->shared())
		return false;
	bool shaded = false;
	if (Shading)
	{
		std::lock_guard<std::mutex> lock(Records->Lock);
		if (Records->Shaded != Shading)
			return false;
		shaded = true;
		shading.Light = Records->ShadedLight;
		shading.Intensity = Records->ShadedIntensity;
		shading.Ambient = Records->ShadedAmbient;
	}
	releaseQuads();
	shading.Shaded = shaded;
	shading.Changes = ShadingChanges;
	if (Shading)
		Shading->drop();
	Shading = nullptr;
	Records->drop();
	Records = new SRecords;
	dropSwayWeights();
	return true;
}

void CBillboardGroupSceneNode::beginRefill()
{
	BoundingBox.reset(core::aabbox3df(-1, -1, -1, 1, 1, 1));
	Radius = 0.0f;
}

void CBillboardGroupSceneNode::restoreShading(const SShadingRecall& shading)
{
	SShadingRecall last = shading;
	if (ShadingChanges != shading.Changes)
	{
		// Shaded anew while the records were away: as last asked.
		last.Shaded = Shading != nullptr;
		std::lock_guard<std::mutex> lock(Records->Lock);
		last.Light = Records->ShadedLight;
		last.Intensity = Records->ShadedIntensity;
		last.Ambient = Records->ShadedAmbient;
	}
	if (last.Shaded)
		applyVertexShadows(last.Light, last.Intensity, last.Ambient);
	else if (Shading)
		resetVertexShadows();
}

void CBillboardGroupSceneNode::dropSwayWeights()
{
	if (SwayWeights)
		SwayWeights->drop();
	SwayWeights = nullptr;
}

void CBillboardGroupSceneNode::holdSwayWeights(const core::array<SSwayWeight>& weights, const core::vector2df* shape)
{
	SWeights* held = nullptr;
	{
		std::lock_guard<std::mutex> lock(Records->Lock);
		SWeights*& swayed = Records->Swayed;
		if (swayed && swayed->Weights.size() == weights.size()
			&& (weights.empty() || sameBits(swayed->Weights.const_pointer(), weights.const_pointer(), weights.size() * sizeof(SSwayWeight))))
			held = swayed;
		else
		{
			if (swayed)
				swayed->drop();
			swayed = new SWeights;
			swayed->Weights = weights;
			held = swayed;
		}
		held->HasShape = shape != nullptr;
		if (shape)
			held->Shape = *shape;
		held->grab();
	}
	dropSwayWeights();
	SwayWeights = held;
}

void CBillboardGroupSceneNode::startSway()
{
	Swaying = true;
	HasFarSway = false;
	const SSway still = {core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), 0, 1};
	NearSway = FarSway = still;
	FarSwayMoved = true;
}

bool CBillboardGroupSceneNode::takeSwayWeights(const core::vector2df& shape, bool restore)
{
	if (restore && !Swaying)
		return true;
	SWeights* held = nullptr;
	{
		std::lock_guard<std::mutex> lock(Records->Lock);
		SWeights* swayed = Records->Swayed;
		if (!swayed || !swayed->HasShape || !sameBits(&swayed->Shape, &shape, sizeof(shape))
			|| swayed->Weights.size() != Records->Billboards.size())
			return false;
		held = swayed;
		held->grab();
	}
	dropSwayWeights();
	SwayWeights = held;
	if (!restore)
		startSway();
	return true;
}

bool CBillboardGroupSceneNode::getSwayShape(core::vector2df& shape) const
{
	std::lock_guard<std::mutex> lock(Records->Lock);
	const SWeights* swayed = Records->Swayed;
	if (!swayed || !swayed->HasShape)
		return false;
	shape = swayed->Shape;
	return true;
}

void CBillboardGroupSceneNode::setShapedSwayWeights(const core::array<SSwayWeight>& weights,
	const core::vector2df& shape, bool restore)
{
	if (restore && !Swaying)
		return;
	if (weights.size() != Records->Billboards.size())
		return;
	holdSwayWeights(weights, &shape);
	if (!restore)
		startSway();
}

void CBillboardGroupSceneNode::makeQuads() const
{
	const u32 count = Records->Billboards.size();
	CQuadPool::get().take(count, MeshBuffer.Vertices, MeshBuffer.Indices);
	MeshBuffer.Vertices.set_used(4 * count);
	MeshBuffer.Indices.set_used(6 * count);
	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();
	const SBillboard* billboards = Records->Billboards.const_pointer();
	for (u32 i = 0; i < count; ++i)
		for (u32 k = 0; k < 4; ++k)
		{
			video::S3DVertex& v = vertices[4 * i + k];
			// Collapsed onto the centre until the first rebuild.
			v.Pos = billboards[i].Position;
			v.Normal.set(0, 1, 0);
			v.TCoords = CORNER_TCOORDS[k];
		}
	HasQuads = true;
	writeColors();
	if (HasBuild)
		buildQuads(LastBuild);
	MeshBuffer.setDirty();
}

void CBillboardGroupSceneNode::releaseQuads()
{
	if (!HasQuads)
		return;
	CQuadPool::get().give(MeshBuffer.Vertices, MeshBuffer.Indices);
	HasQuads = false;
	MeshBuffer.setDirty();
}

void CBillboardGroupSceneNode::writeColors() const
{
	if (!HasQuads)
		return;
	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();
	const SBillboard* billboards = Records->Billboards.const_pointer();
	const u32 count = Records->Billboards.size();
	const u32 shaded = Shading ? core::min_(Shading->Colors.size(), count) : 0;
	for (u32 i = 0; i < count; ++i)
	{
		const video::SColor color = i < shaded ? Shading->Colors[i] : billboards[i].Color;
		for (u32 v = 4 * i; v < 4 * i + 4; ++v)
			vertices[v].Color = color;
	}
	MeshBuffer.setDirty(EBT_VERTEX);
}

void CBillboardGroupSceneNode::addBillboard(const core::vector3df& position,
	const core::dimension2df& size, f32 roll, video::SColor vertexColor)
{
	if (getBillboardCount() >= MAX_BILLBOARDS)
	{
		detail::reportMisuse(fullGroup, "a billboard group holds at most 16384 billboards; the rest are left out");
		return;
	}
	// One such billboard would make the whole group's box, and so its
	// culling, no number.
	if (!detail::isFinite(position) || !std::isfinite(size.Width) || !std::isfinite(size.Height)
		|| !std::isfinite(roll))
	{
		detail::reportMisuse(notFiniteBillboard,
			"a billboard whose position, size, roll or axis is not a finite number is left out");
		return;
	}

	SRecords* records = ownRecords();
	++RecordChanges;
	records->Billboards.push_back(SBillboard(position, size, roll, vertexColor));
	const f32 rollrad = roll * DEGREES_TO_RADIANS;
	records->RollCosSin.push_back(core::vector2df(cosf(rollrad), sinf(rollrad)));

	f32 maxDimension = size.Width;
	if (size.Height > maxDimension)
		maxDimension = size.Height;
	const core::vector3df extent(maxDimension, maxDimension, maxDimension);
	BoundingBox.addInternalBox(core::aabbox3df(position - extent, position + extent));
	Radius = (BoundingBox.MaxEdge - BoundingBox.MinEdge).getLength() / 2.0f;

	// The weights stay one per billboard: a late one holds still until
	// the next setSwayWeights.
	if (Swaying)
	{
		// Weights of this group alone from now on, like its records.
		SWeights* own = new SWeights;
		if (SwayWeights)
			own->Weights = SwayWeights->Weights;
		own->Weights.push_back(STILL_WEIGHT);
		dropSwayWeights();
		SwayWeights = own;
	}

	if (!HasQuads)
		return;

	const u32 vertexIndex = MeshBuffer.Vertices.size();
	// All four corners start at the centre, so the quad is invisible until
	// its first rebuild.
	const core::vector3df normal(0, 1, 0);
	for (u32 k = 0; k < 4; ++k)
		MeshBuffer.Vertices.push_back(video::S3DVertex(position, normal, vertexColor, CORNER_TCOORDS[k]));
	for (u32 k = 0; k < 6; ++k)
		MeshBuffer.Indices.push_back((u16)(vertexIndex + QUAD_INDICES[k]));

	MeshBuffer.setDirty();
}

void CBillboardGroupSceneNode::addBillboardWithAxis(const core::vector3df& position,
	const core::dimension2df& size, const core::vector3df& axis, f32 roll,
	video::SColor vertexColor)
{
	if (!detail::isFinite(axis))
	{
		detail::reportMisuse(notFiniteBillboard,
			"a billboard whose position, size, roll or axis is not a finite number is left out");
		return;
	}
	const u32 index = Records->Billboards.size();
	addBillboard(position, size, roll, vertexColor);
	if (Records->Billboards.size() == index)
		return;

	Records->Billboards[index].HasAxis = true;
	Records->Billboards[index].Axis = axis;
}

s32 CBillboardGroupSceneNode::getBillboardCount() const
{
	return (s32)Records->Billboards.size();
}

void CBillboardGroupSceneNode::reserveBillboards(u32 count)
{
	count = core::min_(count, (u32)MAX_BILLBOARDS);
	SRecords* records = ownRecords();
	if (records->Billboards.allocated_size() < count)
		records->Billboards.reallocate(count);
	if (records->RollCosSin.allocated_size() < count)
		records->RollCosSin.reallocate(count);
	if (!HasQuads)
		return;
	if (MeshBuffer.Vertices.allocated_size() < 4 * count)
		MeshBuffer.Vertices.reallocate(4 * count);
	if (MeshBuffer.Indices.allocated_size() < 6 * count)
		MeshBuffer.Indices.reallocate(6 * count);
}

void CBillboardGroupSceneNode::applyVertexShadows(const core::vector3df& lightDir,
	f32 intensity, f32 ambient)
{
	if (!detail::isFinite(lightDir) || !std::isfinite(intensity) || !std::isfinite(ambient))
	{
		detail::reportMisuse(notFiniteShadow,
			"applyVertexShadows needs a finite light direction, intensity and ambient; the colours are left as they were");
		return;
	}
	SRecords* records = Records;
	SColors* colors = nullptr;
	{
		// Groups sharing records and shaded alike share the colours: the
		// last shading asked of the records is kept with them.
		std::lock_guard<std::mutex> lock(records->Lock);
		const u32 count = records->Billboards.size();
		if (records->Shaded && records->Shaded->Colors.size() == count
			&& sameBits(&records->ShadedLight, &lightDir, sizeof(lightDir))
			&& sameBits(&records->ShadedIntensity, &intensity, sizeof(intensity))
			&& sameBits(&records->ShadedAmbient, &ambient, sizeof(ambient)))
		{
			colors = records->Shaded;
			colors->grab();
		}
		else
		{
			colors = new SColors;
			colors->Colors.set_used(count);
			for (u32 i = 0; i < count; ++i)
			{
				const SBillboard& billboard = records->Billboards[i];

				// The leaf's direction from the tree's origin stands in for its normal.
				core::vector3df normal = billboard.Position;
				normal.normalize();

				// Finite arguments can still overflow to infinity and on to no
				// number (infinity times a zero): such a leaf goes dark.
				f32 light = -lightDir.dotProduct(normal) * intensity + ambient;
				if (!(light > 0.0f))
					light = 0.0f;
				if (light > 1.0f)
					light = 1.0f;

				const video::SColor& base = billboard.Color;
				colors->Colors[i] = video::SColor(base.getAlpha(),
					(u32)(base.getRed() * light),
					(u32)(base.getGreen() * light),
					(u32)(base.getBlue() * light));
			}
			if (records->Shaded)
				records->Shaded->drop();
			colors->grab();
			records->Shaded = colors;
			records->ShadedLight = lightDir;
			records->ShadedIntensity = intensity;
			records->ShadedAmbient = ambient;
		}
	}
	if (Shading)
		Shading->drop();
	Shading = colors;
	++ShadingChanges;
	writeColors();
}

void CBillboardGroupSceneNode::resetVertexShadows()
{
	if (Shading)
		Shading->drop();
	Shading = nullptr;
	++ShadingChanges;
	writeColors();
}

void CBillboardGroupSceneNode::setSwayWeights(const core::array<SSwayWeight>& weights)
{
	bool finite = true;
	for (u32 i = 0; i < weights.size() && finite; ++i)
		finite = std::isfinite(weights[i].Trunk) && std::isfinite(weights[i].Branch)
			&& std::isfinite(weights[i].PhaseCos) && std::isfinite(weights[i].PhaseSin);
	if (weights.size() != Records->Billboards.size() || !finite)
	{
		detail::reportMisuse(wrongWeightCount,
			"setSwayWeights needs one finite weight per billboard; the group sways as before");
		return;
	}
	holdSwayWeights(weights, nullptr);
	startSway();
}

void CBillboardGroupSceneNode::setSway(const core::vector3df& trunk,
	const core::vector3df& branch, const core::vector3df& flutter, f32 flutterAngle, bool farStep)
{
	if (!detail::isFinite(trunk) || !detail::isFinite(branch) || !detail::isFinite(flutter)
		|| !std::isfinite(flutterAngle))
	{
		detail::reportMisuse(notFiniteSway, "setSway needs finite offsets and angle; the leaves keep their last sway");
		return;
	}
	NearSway.Trunk = trunk;
	NearSway.Branch = branch;
	NearSway.Flutter = flutter;
	NearSway.FlutterSin = std::sin(flutterAngle);
	NearSway.FlutterCos = std::cos(flutterAngle);
	if (farStep || !HasFarSway)
	{
		FarSway = NearSway;
		HasFarSway = true;
		FarSwayMoved = true;
	}
}

void CBillboardGroupSceneNode::clearSway()
{
	if (!Swaying)
		return;
	Swaying = false;
	dropSwayWeights();
	// Far groups rebuild only when the camera moves: force one.
	LastCamDir.set(FLT_MAX, FLT_MAX, FLT_MAX);
}

void CBillboardGroupSceneNode::OnRegisterSceneNode()
{
	// The group has no children, so registration stops here.
	if (IsVisible)
		SceneManager->registerNodeForRendering(this, ESNRP_AUTOMATIC);
}

void CBillboardGroupSceneNode::render()
{
	if (!HasQuads)
		makeQuads();
	updateBillboards();

	if (MeshBuffer.Vertices.empty())
		return;

	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
	driver->setMaterial(Material);
	driver->drawMeshBuffer(&MeshBuffer);
}

void CBillboardGroupSceneNode::updateBillboards()
{
	ICameraSceneNode* camera = SceneManager->getActiveCamera();
	if (!camera)
		return;

	SBuild build;
	build.CamPos = camera->getAbsolutePosition();
	build.Ref.set(0, 1, 0);
	camera->getAbsoluteTransformation().rotateVect(build.Ref);

	const core::matrix4& transform = AbsoluteTransformation;
	core::vector3df center = BoundingBox.getCenter();
	transform.transformVect(center);
	const core::vector3df camDir = build.CamPos - center;

	const f32 farLimit = FarDistance + Radius;
	build.FarAway = camDir.getLengthSQ() >= farLimit * farLimit;

	// Far away every free billboard shares one orientation.
	if (build.FarAway)
	{
		build.View = center - build.CamPos;
		build.View.normalize();
		build.Right = build.Ref.crossProduct(build.View);
		build.Up = build.View.crossProduct(build.Right);
	}

	core::vector3df rotatedCamDir = camDir;
	transform.inverseRotateVect(rotatedCamDir);

	if (build.FarAway && (rotatedCamDir - LastCamDir).getLengthSQ() < FAR_REBUILD_DISTANCE_SQ
		&& !(Swaying && FarSwayMoved))
		return;

	LastCamDir = rotatedCamDir;
	if (build.FarAway)
		FarSwayMoved = false;
	build.Swaying = Swaying;
	build.Sway = build.FarAway ? FarSway : NearSway;
	build.Transform = transform;
	LastBuild = build;
	HasBuild = true;
	buildQuads(build);
}

void CBillboardGroupSceneNode::buildQuads(const SBuild& build) const
{
	const core::matrix4& transform = build.Transform;
	const core::vector3df& camPos = build.CamPos;
	const core::vector3df& ref = build.Ref;
	const bool farAway = build.FarAway;
	const SSway& sway = build.Sway;
	core::vector3df view = build.View;
	const SBillboard* billboards = Records->Billboards.const_pointer();
	const core::vector2df* rollCosSin = Records->RollCosSin.const_pointer();
	// Weights given for fewer billboards than there are leave the rest still.
	const bool swaying = build.Swaying && SwayWeights && SwayWeights->Weights.size() == Records->Billboards.size();
	const u32 count = core::min_(Records->Billboards.size(), MeshBuffer.Vertices.size() / 4);

	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();

	for (u32 i = 0; i < count; ++i)
	{
		const SBillboard& billboard = billboards[i];

		core::vector3df pos;
		transform.transformVect(pos, billboard.Position);
		if (swaying)
		{
			const SSwayWeight& w = SwayWeights->Weights[i];
			pos += sway.Trunk * w.Trunk + sway.Branch * w.Branch
				+ sway.Flutter * (sway.FlutterSin * w.PhaseCos + sway.FlutterCos * w.PhaseSin);
		}

		if (!farAway)
		{
			view = pos - camPos;
			view.normalize();
		}

		core::vector3df thisRight = build.Right;
		core::vector3df thisUp = build.Up;

		if (billboard.HasAxis)
		{
			core::vector3df axis;
			transform.rotateVect(axis, billboard.Axis);
			thisRight = axis.crossProduct(view);
			thisUp = axis;
		}
		else if (!farAway)
		{
			thisRight = ref.crossProduct(view);
			thisUp = view.crossProduct(thisRight);
		}

		const f32 cos_roll = rollCosSin[i].X;
		const f32 sin_roll = rollCosSin[i].Y;

		core::vector3df a = thisRight * cos_roll + thisUp * sin_roll;
		a *= billboard.Size.Width / 2.0f;
		core::vector3df b = thisRight * -sin_roll + thisUp * cos_roll;
		b *= billboard.Size.Height / 2.0f;

		video::S3DVertex* quad = vertices + 4 * i;
		quad[0].Pos = pos - a + b;
		quad[1].Pos = pos + a + b;
		quad[2].Pos = pos + a - b;
		quad[3].Pos = pos - a - b;
	}

	MeshBuffer.setDirty(EBT_VERTEX);
}

const core::aabbox3df& CBillboardGroupSceneNode::getBoundingBox() const
{
	return BoundingBox;
}

video::SMaterial& CBillboardGroupSceneNode::getMaterial(u32)
{
	return Material;
}

u32 CBillboardGroupSceneNode::getMaterialCount() const
{
	return 1;
}

} // end namespace scene
} // end namespace irr
