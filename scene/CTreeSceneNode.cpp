#include "CTreeSceneNode.h"

#include "CBillboardGroupSceneNode.h"
#include "CImpostorBatchSceneNode.h"
#include "CTreeGenerator.h"

#include <cstring>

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
}

CTreeSceneNode::CTreeSceneNode(ISceneNode* parent, ISceneManager* mgr, s32 id,
	const core::vector3df& position, const core::vector3df& rotation,
	const core::vector3df& scale)
	: ISceneNode(parent, mgr, id, position, rotation, scale),
	  MidRange(500.0f), FarRange(1300.0f), Size(0.0f), LeafNode(0),
	  HighLODMeshBuffer(0), MidLODMeshBuffer(0), DistSQ(0.0), LastViewVec(0, 0, 0),
	  LastBand(ETB_NONE), ImpostorBatching(true), ImpostorBatch(0), BatchStamp(0), BatchGroup(0),
	  LeafShown(true), RelativeCacheValid(false), AbsoluteValid(false), HadParent(false), WorldBoxValid(false), Box(-1, -1, -1, 1, 1, 1)
{
#ifdef _DEBUG
	setDebugName("CTreeSceneNode");
#endif
	BillboardMaterial.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
	BillboardMaterial.Lighting = false;

	// Two triangles, 2-1-0 and 0-3-2; the corners are placed by updateBillboard.
	const u16 indices[6] = {2, 1, 0, 0, 3, 2};
	for (u32 i = 0; i < 6; ++i)
		BillboardMeshBuffer.Indices.push_back(indices[i]);

	const core::vector3df origin(0, 0, 0);
	const core::vector3df normal(0, 1, 0);
	const video::SColor white(255, 255, 255, 255);
	BillboardMeshBuffer.Vertices.push_back(video::S3DVertex(origin, normal, white, core::vector2df(0, 1)));
	BillboardMeshBuffer.Vertices.push_back(video::S3DVertex(origin, normal, white, core::vector2df(0, 0)));
	BillboardMeshBuffer.Vertices.push_back(video::S3DVertex(origin, normal, white, core::vector2df(1, 0)));
	BillboardMeshBuffer.Vertices.push_back(video::S3DVertex(origin, normal, white, core::vector2df(1, 1)));
}

CTreeSceneNode::~CTreeSceneNode()
{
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
		return;
	setupWithoutLeaves(highLOD, midLOD, billboardTexture);
	fillLeaves(highLOD);
}

void CTreeSceneNode::setupWithoutLeaves(const STreeMesh* highLOD, const STreeMesh* midLOD,
	video::ITexture* billboardTexture)
{
	if (HighLODMeshBuffer)
		HighLODMeshBuffer->drop();
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->drop();

	if (LeafNode)
		LeafNode->remove();

	HighLODMeshBuffer = highLOD->MeshBuffer;
	MidLODMeshBuffer = midLOD->MeshBuffer;
	LeafNode = 0;

	if (highLOD->Leaves.size() > 0)
	{
		// At the tree's origin with no transformation of its own, so leaf
		// positions stay in the tree's space and follow the tree node.
		LeafNode = new CBillboardGroupSceneNode(this, SceneManager, -1);
		LeafNode->drop();
		LeafNode->reserveBillboards(highLOD->Leaves.size());
	}

	BillboardMaterial.setTexture(0, billboardTexture);
	BatchGroup = 0;

	Size = 0.0f;
	Box.reset(core::aabbox3df(-1, -1, -1, 1, 1, 1));
	if (HighLODMeshBuffer)
	{
		HighLODMeshBuffer->grab();
		Box = HighLODMeshBuffer->getBoundingBox();
		Size = (Box.MaxEdge - Box.MinEdge).getLength() / 2.0f;
	}
	LeafShown = true;
	WorldBoxValid = false;
	if (MidLODMeshBuffer)
		MidLODMeshBuffer->grab();

	LastViewVec.set(0, 0, 0);
}

void CTreeSceneNode::fillLeaves(const STreeMesh* highLOD)
{
	if (!LeafNode)
		return;
	for (u32 i = 0; i < highLOD->Leaves.size(); ++i)
	{
		const STreeLeaf& leaf = highLOD->Leaves[i];
		if (leaf.HasAxis)
			LeafNode->addBillboardWithAxis(leaf.Position, leaf.Size, leaf.Axis, leaf.Roll, leaf.Color);
		else
			LeafNode->addBillboard(leaf.Position, leaf.Size, leaf.Roll, leaf.Color);
	}
}

void CTreeSceneNode::setup(CTreeGenerator* generator, s32 seed, video::ITexture* billboardTexture)
{
	if (!generator)
		return;

	STreeMesh* highLOD = growHighLOD(generator, seed);
	STreeMesh* midLOD = growMidLOD(generator, seed);

	setup(highLOD, midLOD, billboardTexture);

	highLOD->drop();
	midLOD->drop();
}

STreeMesh* CTreeSceneNode::growHighLOD(CTreeGenerator* generator, s32 seed)
{
	return generator->generateTree(HIGH_LOD_RADIAL_SEGMENTS, seed, true, 0);
}

STreeMesh* CTreeSceneNode::growMidLOD(CTreeGenerator* generator, s32 seed)
{
	return generator->generateTree(MID_LOD_RADIAL_SEGMENTS, seed, false, MID_LOD_CUTOFF_LEVEL);
}

void CTreeSceneNode::setImpostorBatching(bool batched)
{
	ImpostorBatching = batched;
}

void CTreeSceneNode::setDistances(f32 midRange, f32 farRange)
{
	MidRange = midRange;
	FarRange = farRange;
}

CBillboardGroupSceneNode* CTreeSceneNode::getLeafNode()
{
	return LeafNode;
}

s32 CTreeSceneNode::getVertexCount() const
{
	return HighLODMeshBuffer ? (s32)HighLODMeshBuffer->getVertexCount() : 0;
}

void CTreeSceneNode::OnRegisterSceneNode()
{
	// Without a tree there is nothing to measure or draw.
	if (IsVisible && HighLODMeshBuffer)
	{
		ICameraSceneNode* camera = SceneManager->getActiveCamera();
		DistSQ = 0.0;

		if (camera)
		{
			refreshWorldBox();
			DistSQ = camera->getAbsolutePosition().getDistanceFromSQ(WorldCenter);
		}

		const f64 far = FarRange + Size;
		// Told only when it changes: with thousands of trees, reaching into
		// every leaf group each frame costs more than the rest of the sweep.
		const bool showLeaves = DistSQ <= far * far;
		if (LeafNode && showLeaves != LeafShown)
		{
			LeafNode->setVisible(showLeaves);
			LeafShown = showLeaves;
		}

		// The impostor is blended and writes no depth: drawn among the solid
		// nodes, a solid drawn after it (the engine orders them by texture)
		// would paint over it. With the transparent nodes it comes after
		// every solid, back to front.
		const bool impostor = DistSQ > far * far && BillboardMaterial.getTexture(0);
		if (impostor && ImpostorBatching && camera)
			addToBatch(camera);
		else
			SceneManager->registerNodeForRendering(this, impostor ? ESNRP_TRANSPARENT : ESNRP_AUTOMATIC);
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
	const bool moved = refreshRelativeTransformation();
	const core::matrix4* parent = Parent ? &Parent->getAbsoluteTransformation() : 0;
	if (!moved && AbsoluteValid && (parent != 0) == HadParent
		&& (!parent || !std::memcmp(parent->pointer(), ParentAbsolute.pointer(), sizeof(f32) * 16)))
		return;
	ISceneNode::updateAbsolutePosition();
	if (parent)
		ParentAbsolute = *parent;
	HadParent = parent != 0;
	AbsoluteValid = true;
	WorldBoxValid = false;
}

void CTreeSceneNode::OnAnimate(u32 timeMs)
{
	if (IsVisible && Animators.empty() && onlyHiddenLeaves())
		updateAbsolutePosition();
	else
		ISceneNode::OnAnimate(timeMs);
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
	return true;
}

core::matrix4 CTreeSceneNode::getRelativeTransformation() const
{
	refreshRelativeTransformation();
	return CachedRelative;
}

void CTreeSceneNode::render()
{
	LastBand = ETB_NONE;
	if (!HighLODMeshBuffer)
		return;

	video::IVideoDriver* driver = SceneManager->getVideoDriver();
	const f64 far = FarRange + Size;
	const f64 mid = MidRange + Size;

	if (DistSQ > far * far && BillboardMaterial.getTexture(0))
	{
		prepareImpostor();
		driver->setTransform(video::ETS_WORLD, core::IdentityMatrix);
		driver->setMaterial(BillboardMaterial);
		driver->drawMeshBuffer(&BillboardMeshBuffer);
		LastBand = ETB_IMPOSTOR;
		return;
	}

	driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
	driver->setMaterial(TreeMaterial);

	if (DistSQ > mid * mid && MidLODMeshBuffer)
	{
		driver->drawMeshBuffer(MidLODMeshBuffer);
		LastBand = ETB_MID;
	}
	else
	{
		driver->drawMeshBuffer(HighLODMeshBuffer);
		LastBand = ETB_NEAR;
	}
}

void CTreeSceneNode::prepareImpostor()
{
	// The impostor fades in fog exactly as the branches it stands for.
	if (BillboardMaterial.FogEnable != TreeMaterial.FogEnable)
	{
		BillboardMaterial.FogEnable = TreeMaterial.FogEnable;
		BatchGroup = 0;
	}

	ICameraSceneNode* camera = SceneManager->getActiveCamera();
	if (camera)
	{
		const core::vector3df view = camera->getAbsolutePosition() - getAbsolutePosition();
		if (view.getDistanceFromSQ(LastViewVec) >= IMPOSTOR_REBUILD_DISTANCE_SQ)
		{
			updateBillboard();
			LastViewVec = view;
		}
	}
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

void CTreeSceneNode::addToBatch(ICameraSceneNode* camera)
{
	// Culled as the scene manager would cull the node itself.
	if (isCulledForBatch(camera))
		return;
	if (!ImpostorBatch)
		ImpostorBatch = CImpostorBatchSceneNode::grabBatch(SceneManager);

	prepareImpostor();
	// The key the scene manager sorts transparent nodes by.
	const f32 distanceSQ = AbsoluteTransformation.getTranslation().getDistanceFromSQ(
		camera->getAbsolutePosition());
	ImpostorBatch->addQuad(BillboardMaterial, BillboardMeshBuffer.Vertices.const_pointer(),
		distanceSQ, BatchStamp, BatchGroup);
	LastBand = ETB_IMPOSTOR;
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

	const core::aabbox3df& box = HighLODMeshBuffer->getBoundingBox();
	core::vector3df extent = box.MaxEdge - box.MinEdge;

	core::vector3df yscale(0, 1, 0);
	AbsoluteTransformation.rotateVect(yscale);
	up *= yscale.getLength() * extent.Y;

	core::vector3df xz(1, 0, 1);
	AbsoluteTransformation.rotateVect(xz);
	extent.Y = 0;
	const f32 len = extent.getLength() * xz.getLength() / 1.4f;

	left *= len / 2.0f;

	video::S3DVertex* vertices = BillboardMeshBuffer.Vertices.pointer();
	vertices[0].Pos = pos - left;
	vertices[1].Pos = pos - left + up;
	vertices[2].Pos = pos + left + up;
	vertices[3].Pos = pos + left;

	BillboardMeshBuffer.setDirty(EBT_VERTEX);
}

const core::aabbox3df& CTreeSceneNode::getBoundingBox() const
{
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
