#include "CBillboardGroupSceneNode.h"

#include <cmath>

namespace irr
{
namespace scene
{

namespace
{
//! Far groups rebuild only once the camera offset has moved this far (squared).
const f32 FAR_REBUILD_DISTANCE_SQ = 1000.0f;
const f32 DEGREES_TO_RADIANS = 0.017453292f;
}

CBillboardGroupSceneNode::CBillboardGroupSceneNode(ISceneNode* parent, ISceneManager* mgr,
	s32 id, const core::vector3df& position, const core::vector3df& rotation,
	const core::vector3df& scale)
	: ISceneNode(parent, mgr, id, position, rotation, scale),
	  FarDistance(256.0f), Radius(0.0f), LastCamDir(0, 0, 0),
	  BoundingBox(-1, -1, -1, 1, 1, 1), SwayTrunk(0, 0, 0), SwayBranch(0, 0, 0),
	  SwayFlutter(0, 0, 0), FlutterSin(0), FlutterCos(1), Swaying(false), SwayMoved(false)
{
#ifdef _DEBUG
	setDebugName("CBillboardGroupSceneNode");
#endif
	Material.Lighting = false;
}

CBillboardGroupSceneNode::~CBillboardGroupSceneNode()
{
}

void CBillboardGroupSceneNode::addBillboard(const core::vector3df& position,
	const core::dimension2df& size, f32 roll, video::SColor vertexColor)
{
	if (getBillboardCount() >= MAX_BILLBOARDS)
		return;

	Billboards.push_back(SBillboard(position, size, roll, vertexColor));
	const f32 rollrad = roll * DEGREES_TO_RADIANS;
	RollCosSin.push_back(core::vector2df(cosf(rollrad), sinf(rollrad)));

	const u32 vertexIndex = MeshBuffer.Vertices.size();

	f32 maxDimension = size.Width;
	if (size.Height > maxDimension)
		maxDimension = size.Height;
	const core::vector3df extent(maxDimension, maxDimension, maxDimension);
	BoundingBox.addInternalBox(core::aabbox3df(position - extent, position + extent));
	Radius = (BoundingBox.MaxEdge - BoundingBox.MinEdge).getLength() / 2.0f;

	// All four corners start at the centre, so the quad is invisible until
	// its first rebuild.
	const core::vector3df normal(0, 1, 0);
	MeshBuffer.Vertices.push_back(video::S3DVertex(position, normal, vertexColor, core::vector2df(0, 0)));
	MeshBuffer.Vertices.push_back(video::S3DVertex(position, normal, vertexColor, core::vector2df(1, 0)));
	MeshBuffer.Vertices.push_back(video::S3DVertex(position, normal, vertexColor, core::vector2df(1, 1)));
	MeshBuffer.Vertices.push_back(video::S3DVertex(position, normal, vertexColor, core::vector2df(0, 1)));

	MeshBuffer.Indices.push_back((u16)(vertexIndex));
	MeshBuffer.Indices.push_back((u16)(vertexIndex + 1));
	MeshBuffer.Indices.push_back((u16)(vertexIndex + 2));
	MeshBuffer.Indices.push_back((u16)(vertexIndex + 2));
	MeshBuffer.Indices.push_back((u16)(vertexIndex + 3));
	MeshBuffer.Indices.push_back((u16)(vertexIndex));

	MeshBuffer.setDirty();
}

void CBillboardGroupSceneNode::addBillboardWithAxis(const core::vector3df& position,
	const core::dimension2df& size, const core::vector3df& axis, f32 roll,
	video::SColor vertexColor)
{
	const u32 index = Billboards.size();
	addBillboard(position, size, roll, vertexColor);
	if (Billboards.size() == index)
		return;

	Billboards[index].HasAxis = true;
	Billboards[index].Axis = axis;
}

s32 CBillboardGroupSceneNode::getBillboardCount() const
{
	return (s32)Billboards.size();
}

void CBillboardGroupSceneNode::applyVertexShadows(const core::vector3df& lightDir,
	f32 intensity, f32 ambient)
{
	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();

	for (u32 i = 0; i < Billboards.size(); ++i)
	{
		const SBillboard& billboard = Billboards[i];

		// The leaf's direction from the tree's origin stands in for its normal.
		core::vector3df normal = billboard.Position;
		normal.normalize();

		f32 light = -lightDir.dotProduct(normal) * intensity + ambient;
		if (light < 0.0f)
			light = 0.0f;
		if (light > 1.0f)
			light = 1.0f;

		const video::SColor& base = billboard.Color;
		const video::SColor shaded(base.getAlpha(),
			(u32)(base.getRed() * light),
			(u32)(base.getGreen() * light),
			(u32)(base.getBlue() * light));

		for (u32 v = 4 * i; v < 4 * i + 4; ++v)
			vertices[v].Color = shaded;
	}

	MeshBuffer.setDirty(EBT_VERTEX);
}

void CBillboardGroupSceneNode::resetVertexShadows()
{
	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();

	for (u32 i = 0; i < Billboards.size(); ++i)
		for (u32 v = 4 * i; v < 4 * i + 4; ++v)
			vertices[v].Color = Billboards[i].Color;

	MeshBuffer.setDirty(EBT_VERTEX);
}

void CBillboardGroupSceneNode::setSwayWeights(const core::array<SSwayWeight>& weights)
{
	if (weights.size() != Billboards.size())
		return;
	SwayWeights = weights;
	Swaying = true;
	SwayMoved = true;
}

void CBillboardGroupSceneNode::setSway(const core::vector3df& trunk,
	const core::vector3df& branch, const core::vector3df& flutter, f32 flutterAngle)
{
	SwayTrunk = trunk;
	SwayBranch = branch;
	SwayFlutter = flutter;
	FlutterSin = std::sin(flutterAngle);
	FlutterCos = std::cos(flutterAngle);
	SwayMoved = true;
}

void CBillboardGroupSceneNode::clearSway()
{
	if (!Swaying)
		return;
	Swaying = false;
	SwayWeights.clear();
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

	const core::vector3df camPos = camera->getAbsolutePosition();
	core::vector3df ref(0, 1, 0);
	camera->getAbsoluteTransformation().rotateVect(ref);

	const core::matrix4& transform = AbsoluteTransformation;
	core::vector3df center = BoundingBox.getCenter();
	transform.transformVect(center);
	const core::vector3df camDir = camPos - center;

	const f32 farLimit = FarDistance + Radius;
	const bool farAway = camDir.getLengthSQ() >= farLimit * farLimit;

	// Far away every free billboard shares one orientation.
	core::vector3df view;
	core::vector3df right;
	core::vector3df up;
	if (farAway)
	{
		view = center - camPos;
		view.normalize();
		right = ref.crossProduct(view);
		up = view.crossProduct(right);
	}

	core::vector3df rotatedCamDir = camDir;
	transform.inverseRotateVect(rotatedCamDir);

	if (farAway && (rotatedCamDir - LastCamDir).getLengthSQ() < FAR_REBUILD_DISTANCE_SQ
		&& !(Swaying && SwayMoved))
		return;

	LastCamDir = rotatedCamDir;
	SwayMoved = false;

	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();

	for (u32 i = 0; i < Billboards.size(); ++i)
	{
		const SBillboard& billboard = Billboards[i];

		core::vector3df pos;
		transform.transformVect(pos, billboard.Position);
		if (Swaying)
		{
			const SSwayWeight& w = SwayWeights[i];
			pos += SwayTrunk * w.Trunk + SwayBranch * w.Branch
				+ SwayFlutter * (FlutterSin * w.PhaseCos + FlutterCos * w.PhaseSin);
		}

		if (!farAway)
		{
			view = pos - camPos;
			view.normalize();
		}

		core::vector3df thisRight = right;
		core::vector3df thisUp = up;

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

		const f32 cos_roll = RollCosSin[i].X;
		const f32 sin_roll = RollCosSin[i].Y;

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
