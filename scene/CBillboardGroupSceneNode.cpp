#include "CBillboardGroupSceneNode.h"

#include "MisuseReport.h"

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

detail::SMisuseOnce fullGroup, notFiniteBillboard, notFiniteShadow, wrongWeightCount, notFiniteSway;

//! A weight that leaves its billboard where it is.
const CBillboardGroupSceneNode::SSwayWeight STILL_WEIGHT = {0, 0, 0, 0};
}

CBillboardGroupSceneNode::CBillboardGroupSceneNode(ISceneNode* parent, ISceneManager* mgr,
	s32 id, const core::vector3df& position, const core::vector3df& rotation,
	const core::vector3df& scale)
	: ISceneNode(parent, mgr, id, position, rotation, scale),
	  FarDistance(256.0f), Radius(0.0f), LastCamDir(0, 0, 0),
	  BoundingBox(-1, -1, -1, 1, 1, 1), Swaying(false), HasFarSway(false), FarSwayMoved(false)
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

	// The weights stay one per billboard: a late one holds still until
	// the next setSwayWeights.
	if (Swaying)
		SwayWeights.push_back(STILL_WEIGHT);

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

void CBillboardGroupSceneNode::reserveBillboards(u32 count)
{
	count = core::min_(count, (u32)MAX_BILLBOARDS);
	if (Billboards.allocated_size() < count)
		Billboards.reallocate(count);
	if (RollCosSin.allocated_size() < count)
		RollCosSin.reallocate(count);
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
	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();

	for (u32 i = 0; i < Billboards.size(); ++i)
	{
		const SBillboard& billboard = Billboards[i];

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
	bool finite = true;
	for (u32 i = 0; i < weights.size() && finite; ++i)
		finite = std::isfinite(weights[i].Trunk) && std::isfinite(weights[i].Branch)
			&& std::isfinite(weights[i].PhaseCos) && std::isfinite(weights[i].PhaseSin);
	if (weights.size() != Billboards.size() || !finite)
	{
		detail::reportMisuse(wrongWeightCount,
			"setSwayWeights needs one finite weight per billboard; the group sways as before");
		return;
	}
	SwayWeights = weights;
	Swaying = true;
	HasFarSway = false;
	const SSway still = {core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), 0, 1};
	NearSway = FarSway = still;
	FarSwayMoved = true;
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
		&& !(Swaying && FarSwayMoved))
		return;

	LastCamDir = rotatedCamDir;
	if (farAway)
		FarSwayMoved = false;
	const SSway& sway = farAway ? FarSway : NearSway;

	video::S3DVertex* vertices = MeshBuffer.Vertices.pointer();

	for (u32 i = 0; i < Billboards.size(); ++i)
	{
		const SBillboard& billboard = Billboards[i];

		core::vector3df pos;
		transform.transformVect(pos, billboard.Position);
		if (Swaying)
		{
			const SSwayWeight& w = SwayWeights[i];
			pos += sway.Trunk * w.Trunk + sway.Branch * w.Branch
				+ sway.Flutter * (sway.FlutterSin * w.PhaseCos + sway.FlutterCos * w.PhaseSin);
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
