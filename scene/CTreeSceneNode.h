#ifndef LUNADEL_CTREESCENENODE_H
#define LUNADEL_CTREESCENENODE_H

#include <irrlicht.h>

#include <limits>

#include "CTreeGenerator.h"
#include "STreeMesh.h"

namespace irr
{
namespace scene
{

class CBillboardGroupSceneNode;
class CImpostorBatchSceneNode;
class IWindGenerator;
namespace detail
{
struct STreeRegrow;
}

//! One generated tree, drawn at three levels of detail by camera distance:
//! the full branch mesh with leaves, a cheaper branch mesh with leaves, and
//! beyond that a single upright impostor quad without leaves.
//!
//! A far tree holds only what its picture and its place need. A tree grown
//! by setup(generator, seed, picture) keeps its design (the generator
//! grabbed, the design as it stood: see CTreeGenerator::keepDesign) and its
//! seed; once it has stayed beyond the prefetch band (PREFETCH_BAND of the
//! far switch distance beyond it) for 30 frames, it lets its branch meshes
//! and leaf records go. Coming back within the band, it has them grown again
//! on a worker thread shared by all trees, and takes them on the frame
//! thread once ready; needed before that (the camera jumped), it grows them
//! at once on the frame thread. Either way they are the very meshes and
//! leaves it had, bit for bit. A tree given its meshes (the first setup)
//! keeps them. In the wind, only a tree that draws its branches holds their
//! bent copies.
class CTreeSceneNode : public ISceneNode
{
public:
	//! The node type, so that trees can be found among other nodes.
	static constexpr ESCENE_NODE_TYPE TYPE = static_cast<ESCENE_NODE_TYPE>(MAKE_IRR_ID('l', 't', 'r', 'e'));

	//! Which level of detail the last render drew.
	enum E_TREE_BAND
	{
		ETB_NONE = 0,
		ETB_NEAR,
		ETB_MID,
		ETB_IMPOSTOR
	};

	CTreeSceneNode(ISceneNode* parent, ISceneManager* mgr, s32 id,
		const core::vector3df& position = core::vector3df(0, 0, 0),
		const core::vector3df& rotation = core::vector3df(0, 0, 0),
		const core::vector3df& scale = core::vector3df(1, 1, 1));

	~CTreeSceneNode() override;

	//! Takes the branch meshes of both trees and the leaves of the first.
	//! Both meshes must be given: a null one is refused (once on stderr)
	//! and the node keeps the tree it had. Replaces any earlier tree.
	void setup(const STreeMesh* highLOD, const STreeMesh* midLOD, video::ITexture* billboardTexture);

	//! Grows the full and the mid-distance tree from one seed; a null
	//! generator is refused as a null mesh is. The node grabs the generator
	//! and keeps its design and the seed, to grow the same meshes again
	//! after letting them go while far (see above).
	//!
	//! A tree given no far picture (a null `billboardTexture`) never leaves
	//! the mid band: however far the camera is, it draws its mid mesh and
	//! its leaves. createTreePicture (TreePicture.h) takes the picture of
	//! any design, and CForestPlanter::makePictures those of its designs.
	void setup(CTreeGenerator* generator, s32 seed, video::ITexture* billboardTexture);

	//! The two trees that setup grows, for callers that grow them ahead
	//! (on other threads, say) and hand them to the first setup. Never
	//! null; the caller owns the reference. Without a generator the tree
	//! is empty (no branch mesh, no leaves), and a node set up with it draws
	//! nothing.
	static STreeMesh* growHighLOD(CTreeGenerator* generator, s32 seed);
	static STreeMesh* growMidLOD(CTreeGenerator* generator, s32 seed);

	//! Distances beyond the tree's own size at which the mid mesh and the
	//! impostor take over. Each is 0 or more; infinity means never. A
	//! negative range or one that is not a number is refused (once on
	//! stderr) and the old ranges stay.
	void setDistances(f32 midRange, f32 farRange);

	//! Whether the far picture is drawn together with those of the other
	//! far trees of its scene (on, the default: one draw call per picture
	//! texture), or by the node alone.
	void setImpostorBatching(bool batched);
	bool getImpostorBatching() const { return ImpostorBatching; }

	//! The leaf group, or null when the tree has no leaves. Its visibility
	//! belongs to the tree, which shows it near and hides it far; once
	//! hidden for 30 frames its quads go back to a pool shared by all
	//! groups, and come back as they were when it is shown again. Removed
	//! from the tree (remove, a new parent, removeAll), it is no longer the
	//! tree's: the tree draws without leaves until the next setup.
	CBillboardGroupSceneNode* getLeafNode();

	s32 getVertexCount() const;

	//! Lets the tree move in the wind: the trunk bends from the ground up,
	//! branches the more the higher and farther out they are, the leaves
	//! flutter on top, all from the wind at the tree's place and the scene
	//! time; the far picture leans with the crown. The node grabs the
	//! generator; null (the default) keeps the tree still, drawn exactly as
	//! without this call. A wind that is not a finite number at some place
	//! and time is taken as calm there.
	void setWind(IWindGenerator* wind);
	IWindGenerator* getWind() const { return Wind; }

	//! Smooth switches (off by default: the tree draws exactly as without
	//! this call). On, the far picture is the one of the pictures given to
	//! setDirectionPictures that was taken from nearest the viewer's side
	//! (the one picture of setup while none are given), and the mid tree
	//! fades into it over a band that ends at the far switch distance and
	//! begins SMOOTH_BAND_WIDTH of that distance nearer: the picture drawn
	//! over the tree pixel by pixel (with OpenGL: the tree's pixels give
	//! way to the picture's in a fine fixed pattern; with other drivers the
	//! picture is blended over the tree), until the tree goes at the
	//! switch, its leaves drawn by the tree itself meanwhile. Beyond the
	//! switch a far tree draws what it draws without smooth switches: its
	//! picture, drawn together with the other far trees' by the scene's
	//! batch; a tree in the band draws its picture itself, one call more.
	//! Over the same share before the mid switch distance the full branch
	//! mesh gives way to the mid one in the same pattern (with other
	//! drivers the switch there stays a step), one call more too; beyond
	//! it the mid mesh is drawn alone. The pattern is a GLSL program's
	//! for a textured solid bark without fog or shininess, alpha-channel
	//! or addLeafShaderMaterial leaves and the picture; any other material
	//! goes through the polygon stipple, which the software renderer pays
	//! for with a whole frame's flush each time the pattern changes.
	void setSmoothSwitches(bool smooth);
	bool getSmoothSwitches() const { return SmoothSwitches; }
	//! The width of the band before each switch distance, as a share of
	//! it: the fade runs from (1 - SMOOTH_BAND_WIDTH) x the switch distance
	//! to the switch distance.
	static constexpr f32 SMOOTH_BAND_WIDTH = 0.1f;

	//! Pictures of the tree from `directions` sides (1 to 32), side by side
	//! in one texture as createTreePictures (TreePicture.h) makes them, for
	//! smooth switches; with `rows` above 1 (up to 16), those sides from
	//! each of the `rows` `eyeHeights` given to createTreePictures (copied),
	//! one row each. The picture shown is the one from the nearest side
	//! and height; between two heights that rise from row to row, the
	//! pictures of both share the pixels by how near the viewer is to each
	//! (with OpenGL; beyond the switch the batch needs GLSL for it, and shows
	//! the nearer one without). The heights were taken with the far range
	//! the node has when this is called. Pictures given with their heights
	//! (any number of rows) stand on the larger quad getTreePicturesFrame
	//! gives for them, in the band and in the batch; without heights, on
	//! the one picture's. Null, a count out of range, or
	//! heights missing or of no number, leave only the setup picture. As
	//! with setup's picture, the node does not hold on to the texture: it
	//! must stay with the driver while the node shows it.
	void setDirectionPictures(video::ITexture* pictures, u32 directions, u32 rows = 1, const f32* eyeHeights = nullptr);
	video::ITexture* getDirectionPictures() const { return DirectionTexture; }
	u32 getDirectionCount() const { return DirectionTexture ? Directions : 0; }
	u32 getElevationCount() const { return DirectionTexture ? Rows : 0; }
	//! With smooth switches on: the picture's side (of getDirectionCount())
	//! and elevation (of getElevationCount()) the last far frame showed,
	//! and how opaque it was drawn over the tree (1 from the far switch
	//! on, 0 before the band).
	u32 getLastDirection() const { return LastDirection; }
	u32 getLastElevation() const { return LastRow + (LastRowShare >= 0.5f ? 1 : 0); }
	f32 getLastFade() const { return LastFade; }
	//! With smooth switches on: how far the mid mesh had taken over from
	//! the full one in the last frame (1 beyond the mid switch, 0 before
	//! the band that ends there).
	f32 getLastMidFade() const { return LastMidFade; }

	ESCENE_NODE_TYPE getType() const override { return TYPE; }
	//! As the engine's; a tree standing in a forest cell also tells the
	//! cell, whose box it may leave.
	void setPosition(const core::vector3df& newpos) override;
	void setRotation(const core::vector3df& rotation) override;
	void setScale(const core::vector3df& scale) override;
	bool removeChild(ISceneNode* child) override;
	void removeAll() override;
	//! As the engine's; a tree standing in a forest cell also tells the
	//! cell, which then animates it before it culls.
	void addAnimator(ISceneNodeAnimator* animator) override;
	void OnAnimate(u32 timeMs) override;
	void OnRegisterSceneNode() override;
	void render() override;
	core::matrix4 getRelativeTransformation() const override;
	void updateAbsolutePosition() override;
	const core::aabbox3df& getBoundingBox() const override;
	video::SMaterial& getMaterial(u32 i) override;
	u32 getMaterialCount() const override;

	//! Which level of detail the last render drew.
	E_TREE_BAND getLastBand() const { return LastBand; }
	//! The tree's own size, which the distances of setDistances add to.
	f32 getSize() const { return Size; }

	//! The share of the far switch distance beyond it within which a far
	//! tree has its meshes grown again, ahead of need.
	static constexpr f64 PREFETCH_BAND = 0.25;

protected:
	// The library's own planter and forest cells, and the tests, reach
	// these through CTreeSceneNodeAccess (scene/detail/), which is not
	// installed.

	f64 getDistanceSQ() const { return DistSQ; }
	//! How far from the eye the tree's centre must stand to need no mesh
	//! now nor soon: beyond the far switch (where any smooth band has
	//! ended) and a twentieth more, and the prefetch band beyond that.
	//! The twentieth is only margin, kept so that the forest cells pass
	//! over the very trees they passed over while the smooth band still
	//! reached that far beyond the switch. Infinite for a tree without a
	//! picture.
	f64 getMeshlessDistance() const
	{
		return HasPicture ? (f64(FarRange) + Size) * MESHLESS_MARGIN * (1.0 + PREFETCH_BAND)
				  : std::numeric_limits<f64>::infinity();
	}
	static constexpr f64 MESHLESS_MARGIN = 1.05;
	const CMeshBuffer<video::S3DVertex>& getBillboardMeshBuffer() const { return BillboardMeshBuffer; }
	const video::SMaterial& getBillboardMaterial() const { return BillboardMaterial; }
	const CMeshBuffer<video::S3DVertex>* getHighLODMeshBuffer() const { return HighLODMeshBuffer; }
	const CMeshBuffer<video::S3DVertex>* getMidLODMeshBuffer() const { return MidLODMeshBuffer; }
	//! The mesh the last frame drew: a branch mesh (its bent copy in the
	//! wind) or the far picture's quad.
	const IMeshBuffer* getLastDrawnMeshBuffer() const { return LastDrawn; }

	//! Gives the leaf group's quads back to the pool (a forest cell out of
	//! view does); they are made again when next drawn.
	void releaseLeafQuads();

	//! The first setup in two steps: everything that touches the scene
	//! graph (the leaf group is made, empty), then the leaves, which touch
	//! only the group and so may be filled on another thread.
	void setupWithoutLeaves(const STreeMesh* highLOD, const STreeMesh* midLOD,
		video::ITexture* billboardTexture);
	void fillLeaves(const STreeMesh* highLOD);
	//! Takes the leaf records (and their shading) of a tree grown from the
	//! same result, instead of filling its own.
	void shareLeaves(const CTreeSceneNode* other);

	//! Whether the tree holds its branch meshes and leaf records right now
	//! (false only for a far tree that can grow them again), and whether it
	//! has a tree at all, held or to grow again.
	bool holdsMeshes() const { return HighLODMeshBuffer != nullptr; }
	bool hasTree() const { return HighLODMeshBuffer || Shed; }
	//! Whether a bent copy of a branch mesh is held (only in the wind, for
	//! a tree that has drawn its branches lately).
	bool holdsBentMeshes() const { return !SwayHigh.Bent.Vertices.empty() || !SwayMid.Bent.Vertices.empty(); }
	//! Blocks until the meshes being grown for this tree ahead of need are
	//! ready (at once when none are), so that a test can wait for that event.
	void waitForRegrow();
	//! Trees whose meshes came back from the worker in time, and those that
	//! were needed before and grew (or waited for them) on the frame thread.
	static u32 getRegrownAheadCount();
	static u32 getRegrownAtOnceCount();

	//! Half of setWind for many trees at once: takes a reference on the
	//! wind (null for none) and drops the old one, on the caller's thread,
	//! as reference counts are not atomic; prepareSway then follows on any
	//! thread, one node per thread.
	void holdWind(IWindGenerator* wind);
	void prepareSway();

private:
	void updateBillboard();
	//! Whether the far quad is the one the pictures from every side frame:
	//! with smooth switches, pictures taken from given heights.
	bool framesDirectionPictures() const;
	//! Turns the far picture towards the camera when it has moved enough.
	void prepareImpostor(const core::vector3df& eye);
	//! Leans the far picture's top with the crown, in the wind.
	void leanImpostor();
	//! Hands the far picture to the scene's batch instead of drawing it.
	void addToBatch(ICameraSceneNode* camera, const core::vector3df& eye);
	//! Places the far picture's top corners.
	void setImpostorTop(const core::vector3df& left, const core::vector3df& right);
	//! With smooth switches: the picture's direction for `eye`, its quad
	//! in FadeMeshBuffer at `alpha`, and the material it is drawn with.
	//! `overTree`: drawn over the tree in the band.
	void prepareSmoothPicture(const core::vector3df& eye, f32 alpha, bool overTree);
	void drawSmoothPicture(bool blended);
	//! The picture's quad on the next row (1) or back (-1).
	void shiftSmoothPictureRow(s32 rows);
	//! The pictures of the two heights round the viewer's through the
	//! pattern's pixels from `from` on; false where there is no pattern.
	bool drawSmoothPictureRows(f32 from);
	void drawNearestSmoothPicture(bool blended);
	const video::SMaterial& smoothMaterial() const;
	//! The branch mesh through the pattern's places from `from` up to
	//! `to`, by a program; false (nothing drawn) where there is none.
	bool drawDitheredMesh(const IMeshBuffer* mesh, f32 from, f32 to);
	//! The leaves the same way, by a program or else the stipple.
	void drawDitheredLeaves(f32 share);

	//! A branch mesh as it stands and its copy bent by the wind, with each
	//! vertex's shares of the trunk's and the branches' bends.
	struct SSwayMesh
	{
		SSwayMesh()
			: Rest(nullptr), BentStep(0xffffffff) {}
		const CMeshBuffer<video::S3DVertex>* Rest;
		CMeshBuffer<video::S3DVertex> Bent;
		core::array<core::vector2df> Weights;
		u32 BentStep;
	};

	static void releaseSwayMesh(SSwayMesh& mesh);
	//! Frees the bent copy; it is made again when next drawn.
	static void releaseBent(SSwayMesh& mesh);
	void bendFirst(SSwayMesh& mesh);
	//! The trunk's height and the branches' reach, measured on the full mesh.
	void measureSway();
	//! Gives the leaves their sway weights: anew (`restore` false), or
	//! back after they were freed, the sway going on as it was.
	void setLeafSwayWeights(bool restore);

	//! Far trees that can grow their meshes again (see the class comment).
	void keepForRegrow(CTreeGenerator* generator, const CTreeGenerator::SGrowPlan* design, s32 seed);
	void noteLeavesFilled();
	void forgetRegrow();
	//! What the tree holds for the camera's distance this frame.
	void holdForDistance(f64 far);
	void shed();
	void regrowAhead();
	void regrowNow();
	void takeRegrown(STreeMesh* highLOD, STreeMesh* midLOD);
	core::vector2df swayWeights(const core::vector3df& local) const;
	const IMeshBuffer* swayedMesh(SSwayMesh& mesh);
	void updateSway(u32 timeMs);
	//! The step's bends in the node's own space, worked out only for a
	//! tree that draws its branches (a far tree needs no matrix inverse).
	void refreshBends();
	//! The leaves' sway of one step, as handed to the leaf group.
	struct SLeafSway
	{
		core::vector3df Trunk, Branch, Flutter;
		f32 Angle;
	};
	//! While the leaves are hidden their group is not reached each step:
	//! the tree holds what it would have told it, and tells it when they
	//! are shown again (or the group is asked for), so that they sway as
	//! if told all along.
	void holdLeafSway(const SLeafSway& sway, bool farStep);
	void tellHeldLeafSway();

	bool onlyHiddenLeaves() const;
	//! True when the relative matrix changed since it was last worked out.
	bool refreshRelativeTransformation() const;
	//! The box's centre and the box itself in world space, as last worked
	//! out; valid until the node moves or gets another tree.
	void refreshWorldBox();
	bool isCulledForBatch(ICameraSceneNode* camera);

	// What every frame reads for every tree, far ones included, lies
	// together right after the engine's own fields: with thousands of far
	// trees the frame's sweeps cost what they touch of each node.
	f64 DistSQ;
	f32 MidRange;
	f32 FarRange;
	f32 Size;
	E_TREE_BAND LastBand;
	CBillboardGroupSceneNode* LeafNode;
	CMeshBuffer<video::S3DVertex>* HighLODMeshBuffer;
	CMeshBuffer<video::S3DVertex>* MidLODMeshBuffer;
	const IMeshBuffer* LastDrawn;
	//! The scene's far pictures, once this tree has been far.
	CImpostorBatchSceneNode* ImpostorBatch;
	// In the wind: the bends are worked out once per sway step of scene time.
	IWindGenerator* Wind;
	//! Where the far picture's corners stand, as in BillboardMeshBuffer.
	core::vector3df ImpostorCorners[4];
	core::vector3df LastViewVec;
	u32 BatchStamp;
	u32 BatchGroup;
	bool ImpostorBatching;
	//! Whether the far picture has a texture (without, the tree never
	//! turns into its picture).
	bool HasPicture;
	//! Whether the leaf group was last made visible. The tree alone decides
	//! that, and tells the group only when it changes.
	bool LeafShown;
	//! Frames the leaves have been hidden, up to the release of their quads.
	u8 LeafHiddenFrames;
	//! The relative transformation as last worked out, and what from.
	mutable bool RelativeCacheValid;
	//! Counts the relative matrix's changes; the count the absolute one was
	//! last made from.
	mutable u32 RelativeStamp;
	u32 AbsoluteRelativeStamp;
	//! The parent's absolute matrix the node's own was last made from.
	bool AbsoluteValid;
	bool HadParent;
	bool WorldBoxValid;
	core::vector3df WorldCenter;
	core::aabbox3df WorldBox;
	mutable core::vector3df CachedTranslation;
	mutable core::vector3df CachedRotation;
	mutable core::vector3df CachedScale;
	core::matrix4 ParentAbsolute;

	// Read when a tree is near or changes.
	mutable core::matrix4 CachedRelative;
	video::SMaterial TreeMaterial;
	video::SMaterial BillboardMaterial;
	CMeshBuffer<video::S3DVertex> BillboardMeshBuffer;

	//! A copy of the full mesh's box, at hand for the distance each frame
	//! (the buffer itself lies elsewhere in memory); the engine's default
	//! box before there is a tree.
	core::aabbox3df Box;

	SSwayMesh SwayHigh;
	SSwayMesh SwayMid;
	f32 SwayHeight; //!< local height of the crown's top
	f32 SwayReach;	//!< local distance of the farthest branch from the trunk
	u32 SwayStep;
	core::vector3df TrunkBend;  //!< local offset of the top of the trunk
	core::vector3df BranchBend; //!< local offset of an outermost tip, besides the trunk's
	core::vector3df TrunkWorld; //!< the same two offsets in the world
	core::vector3df BranchWorld;
	//! TrunkBend and BranchBend are behind TrunkWorld and BranchWorld.
	bool BendsStale;
	//! Leaf sway held while the leaves are hidden: the last step's, and the
	//! last one meant for the far leaves.
	bool LeafSwayHeld;
	bool HeldHasFar;
	SLeafSway HeldNear;
	SLeafSway HeldFar;
	core::vector3df ImpostorLean;	//!< world offset of the far picture's top
	core::vector3df ImpostorTop[2]; //!< top corners of the far picture, still
	core::aabbox3df SwayBox;

	// Smooth switches.
	bool SmoothSwitches;
	video::ITexture* DirectionTexture;
	u32 Directions;
	u32 Rows;
	//! The eye heights the pictures were taken from (when given), and the
	//! far range then.
	core::array<f32> RowHeights;
	f32 PictureFarRange;
	//! The quad the pictures from every side frame (getTreePicturesFrame),
	//! in the tree's own units: its lower edge above the foot, its height
	//! and its width; found again when stale (new pictures, a new tree).
	f32 DirectionQuadBottom = 0;
	f32 DirectionQuadHeight = 0;
	f32 DirectionQuadWidth = 0;
	bool DirectionQuadStale = true;
	u32 LastDirection;
	//! The row at or below the viewer's height, and the next one's share.
	u32 LastRow;
	f32 LastRowShare;
	f32 LastFade;
	//! The quad of the picture as the node draws it itself, in the band or
	//! unbatched, with the direction's part of the texture and the fade.
	CMeshBuffer<video::S3DVertex> FadeMeshBuffer;
	video::SMaterial FadeMaterial;
	video::SMaterial DirectionMaterial;
	//! The material a part in a band is drawn with through the pattern.
	video::SMaterial DitherMaterial;
	u32 DirectionGroup;
	//! In the band this frame: the leaves are drawn by the tree.
	bool Fading;
	//! In the band before the mid switch this frame, and how far the mid
	//! mesh has taken over there.
	bool MidFading;
	f32 LastMidFade;

	//! What a tree grown from a design and seed keeps to grow its meshes
	//! again (null for a tree given its meshes).
	detail::STreeRegrow* Regrow;
	//! The full mesh's vertex count, kept while the meshes are not.
	u32 HighVertexCount;
	//! Frames beyond the prefetch band, up to the release of the meshes.
	u8 FarFrames;
	//! The meshes and leaf records are released, to be grown again.
	bool Shed;
	bool SwayMeasured;
};

} // end namespace scene
} // end namespace irr

#endif
