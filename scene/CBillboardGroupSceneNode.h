#ifndef LUNADEL_CBILLBOARDGROUPSCENENODE_H
#define LUNADEL_CBILLBOARDGROUPSCENENODE_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

class CTreeSceneNode;

//! Many small textured quads (the leaves of a tree) drawn from one buffer in
//! one call. Each quad either faces the camera or turns only about its own
//! axis; the corners are rebuilt in world space while the node is drawn.
//!
//! The records (where each billboard stands, its size, roll and colour) and
//! their shaded colours may be shared by many groups: the trees of one
//! design and seed share them. The quads themselves are made when the group
//! is first drawn (or its buffer asked for); the groups of tree nodes give
//! them back to a pool while their tree is far and its leaves hidden.
class CBillboardGroupSceneNode : public ISceneNode
{
public:
	struct SBillboard
	{
		SBillboard(const core::vector3df& position, const core::dimension2df& size,
			f32 roll, video::SColor color)
			: Position(position), Size(size), Roll(roll), Axis(0, 0, 0),
			  HasAxis(false), Color(color)
		{
		}

		core::vector3df Position; //!< centre, in the node's local space
		core::dimension2df Size;  //!< full width and height
		f32 Roll;		  //!< degrees, counter-clockwise as seen
		core::vector3df Axis;	  //!< local axis of a bound quad, not normalised
		bool HasAxis;
		video::SColor Color; //!< base vertex colour, before shading
	};

	//! How one billboard moves when the group sways: its shares of the two
	//! offsets given to setSway, and the phase of its flutter.
	struct SSwayWeight
	{
		f32 Trunk;
		f32 Branch;
		f32 PhaseCos;
		f32 PhaseSin;
	};

	//! How a group's records were shaded, for the tree node that lets them
	//! go while far and shades them again when they are back.
	struct SShadingRecall
	{
		bool Shaded = false;
		core::vector3df Light;
		f32 Intensity = 0;
		f32 Ambient = 0;
		//! The group's shading calls until then.
		u32 Changes = 0;
	};

	//! 16-bit indices address 65,536 vertices, four per billboard.
	static constexpr s32 MAX_BILLBOARDS = 16384;

	CBillboardGroupSceneNode(ISceneNode* parent, ISceneManager* mgr, s32 id,
		const core::vector3df& position = core::vector3df(0, 0, 0),
		const core::vector3df& rotation = core::vector3df(0, 0, 0),
		const core::vector3df& scale = core::vector3df(1, 1, 1));

	~CBillboardGroupSceneNode() override;

	//! Appends a camera-facing billboard. A group that is full refuses it,
	//! as it refuses one whose position, size or roll is not a finite
	//! number (each refusal says so once on stderr). Added while the group
	//! sways, it holds still until the next setSwayWeights.
	void addBillboard(const core::vector3df& position, const core::dimension2df& size,
		f32 roll, video::SColor vertexColor);

	//! Appends a billboard that only turns about `axis` (local space);
	//! refused as addBillboard refuses, and for an axis that is not finite.
	void addBillboardWithAxis(const core::vector3df& position, const core::dimension2df& size,
		const core::vector3df& axis, f32 roll, video::SColor vertexColor);

	s32 getBillboardCount() const;

	//! Makes room for this many billboards in all, so that adding them
	//! one by one does not grow the arrays again and again.
	void reserveBillboards(u32 count);

	//! Darkens each billboard by how much its direction from the node origin
	//! faces away from the light. Always starts from the base colours.
	//! A light direction, intensity or ambient that is not a finite number
	//! is refused (once on stderr) and leaves the colours as they were.
	void applyVertexShadows(const core::vector3df& lightDir, f32 intensity, f32 ambient);

	void resetVertexShadows();

	//! One weight per billboard, in the order they were added; the group
	//! sways from the next setSway on. An array of another length, or with
	//! a weight that is not a finite number, is refused (once on stderr).
	void setSwayWeights(const core::array<SSwayWeight>& weights);

	//! Moves billboard i by trunk * Trunk + branch * Branch + flutter *
	//! sin(flutterAngle + its phase), in world space, until the next call.
	//! A group far from the camera (where its quads share one orientation)
	//! takes only the calls marked `farStep` and keeps its buffer between
	//! them, so that far trees do not rebuild their leaves at every step.
	//! A call with an offset or angle that is not finite is ignored (once
	//! on stderr).
	void setSway(const core::vector3df& trunk, const core::vector3df& branch,
		const core::vector3df& flutter, f32 flutterAngle, bool farStep = true);

	//! Stops swaying: the quads are built exactly as without it.
	void clearSway();
	bool isSwaying() const { return Swaying; }

	void OnRegisterSceneNode() override;
	void render() override;
	const core::aabbox3df& getBoundingBox() const override;
	video::SMaterial& getMaterial(u32 i) override;
	u32 getMaterialCount() const override;

	//! For tests and tools: the quads as last built (made on the spot if
	//! the group holds none right now), and the records.
	const CMeshBuffer<video::S3DVertex>& getMeshBuffer() const;
	const core::array<SBillboard>& getBillboards() const;
	f32 getRadius() const { return Radius; }

	//! Whether the group holds its quads right now, and whether it shares
	//! its records with other groups.
	bool hasQuads() const { return HasQuads; }
	bool sharesBillboards() const;

protected:
	// The tree node, which owns its leaf group, reaches these through
	// CBillboardGroupAccess (scene/detail/), which is not installed.

	//! Takes the records and the shading of `other`, which stays as it is:
	//! both then draw the same billboards. Only for an empty group.
	void shareBillboards(const CBillboardGroupSceneNode* other);
	//! Gives the quads back to the pool; they are made again, exactly as
	//! they were, when next drawn.
	void releaseQuads();
	//! Frees the records, their shading and the sway weights of a group
	//! that shares its records with none, keeping its box; `shading` says
	//! how they were shaded. False (nothing freed) for shared records or a
	//! shading it could not make again.
	bool releaseRecords(SShadingRecall& shading);
	//! After releaseRecords: the box as a new group has it, so that adding
	//! the same billboards again gives the same box; then restoreShading
	//! shades them as they were, or as last asked if the group was shaded
	//! (or unshaded) meanwhile.
	void beginRefill();
	void restoreShading(const SShadingRecall& shading);
	//! Counts the changes to the records (billboards added, records taken
	//! from another group), so that their owner can tell them unchanged.
	u32 getRecordChanges() const { return RecordChanges; }
	//! setSwayWeights for weights worked out from the records and `shape`
	//! alone (the tree node's height and reach), so that groups sharing
	//! records share them without working them out again: first
	//! takeSwayWeights(shape), which is false when no group of the records
	//! was given any for that shape, then setShapedSwayWeights. `restore`:
	//! after the records came back, the sway going on as it was
	//! (setSwayWeights starts it still).
	bool takeSwayWeights(const core::vector2df& shape, bool restore);
	//! The shape the records' shared weights were worked out for, if a
	//! group of them was given any with one.
	bool getSwayShape(core::vector2df& shape) const;
	void setShapedSwayWeights(const core::array<SSwayWeight>& weights, const core::vector2df& shape, bool restore);
	bool hasSwayWeights() const { return SwayWeights != nullptr; }
	//! Whether the far leaves have a sway of their own yet (the first
	//! setSway after the sway starts gives them one, whatever its step).
	bool hasFarSway() const { return HasFarSway; }

private:
	struct SRecords;
	struct SColors;
	struct SWeights;
	//! Takes `weights`, shared with the other groups of the same records
	//! that were given the same (or, with a shape, the same shape).
	void holdSwayWeights(const core::array<SSwayWeight>& weights, const core::vector2df* shape);
	void startSway();
	void dropSwayWeights();

	//! Makes the quads: from the pool, with the colours and the corners of
	//! the last rebuild.
	void makeQuads() const;
	//! The records for this group alone, copied first if they are shared.
	SRecords* ownRecords();
	void writeColors() const;

	struct SSway
	{
		core::vector3df Trunk, Branch, Flutter;
		f32 FlutterSin, FlutterCos;
	};

	//! What a rebuild of the quads is made from, kept so that quads given
	//! back to the pool come back exactly as they were.
	struct SBuild
	{
		core::matrix4 Transform;
		core::vector3df CamPos;
		core::vector3df Ref;
		//! The shared orientation of a far rebuild.
		core::vector3df View, Right, Up;
		SSway Sway;
		bool FarAway;
		bool Swaying;
	};

	void updateBillboards();
	void buildQuads(const SBuild& build) const;

	f32 FarDistance;
	f32 Radius;
	core::vector3df LastCamDir;
	core::aabbox3df BoundingBox;
	video::SMaterial Material;
	SRecords* Records;
	//! The shaded colours of the first billboards, or none: the base ones.
	SColors* Shading;
	mutable CMeshBuffer<video::S3DVertex> MeshBuffer;
	mutable bool HasQuads;
	bool HasBuild;
	SBuild LastBuild;
	//! One weight per billboard while swaying; groups that share records and
	//! were given the same weights (trees of one design and seed) share them.
	SWeights* SwayWeights;
	//! The sway of the last call, and of the last call a far group takes.
	SSway NearSway, FarSway;
	bool Swaying;
	bool HasFarSway;
	u32 RecordChanges;
	u32 ShadingChanges;
	//! The far sway changed since the quads were last built.
	bool FarSwayMoved;
};

} // end namespace scene
} // end namespace irr

#endif
