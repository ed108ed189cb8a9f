#ifndef LUNADEL_CIMPOSTORBATCHSCENENODE_H
#define LUNADEL_CIMPOSTORBATCHSCENENODE_H

#include <irrlicht.h>

namespace irr
{
namespace scene
{

//! Draws the far pictures of many trees together: one draw call for the
//! quads of one material (one design's picture), with the pixels the scene
//! manager would have drawn had every tree drawn its own quad among the
//! transparent nodes, back to front. Trees hand in their quads while they
//! register; the batch registers itself with the first quad of a frame and
//! empties when drawn.
//!
//! Pictures of different designs that overlap on screen must still be
//! drawn far to near. Where the driver runs GLSL, up to four designs whose
//! materials differ only in their picture share one call: a small fragment
//! program picks each quad's picture, with the pixels the fixed pipeline
//! gives, so a forest of the four shipped designs costs one call. Otherwise
//! (or past four pictures), where pictures of different calls overlap on
//! screen a call's quads are split over more than one call.
//! The null driver, which draws nothing, is treated as one that runs GLSL,
//! so that it does the work of a real frame.
//!
//! There is one batch per scene manager, shared by its trees, which hold
//! references on it. It is not part of the scene graph.
class CImpostorBatchSceneNode : public ISceneNode
{
public:
	//! The batch of this scene manager, made when first asked for. The
	//! caller gets a reference of its own and drops it when done. Null for
	//! a null manager.
	static CImpostorBatchSceneNode* grabBatch(ISceneManager* manager);

	//! Corner k (0 to 3, taken modulo 4) of a far picture standing at
	//! `position`: white, facing up, with its texture corner. A tree's own
	//! far picture is made of these, and the batch draws what addQuad gets
	//! as these, so that both give the same pixels.
	static video::S3DVertex pictureCorner(u32 k, const core::vector3df& position);
	//! The corners' order in a picture's two triangles.
	static const u16 PICTURE_INDICES[6];

	~CImpostorBatchSceneNode() override;

	//! Whether pictures of different sets (see above) are drawn strictly far
	//! to near where they overlap (on, the default: the pixels of separate
	//! draws), or each set in one call whatever overlaps. Loosely ordered,
	//! the pictures write depth so that a nearer one still hides a farther
	//! one; only where a nearer picture's edge is part transparent may a
	//! farther one of another set be missing behind it. Within a set the
	//! order is always strict.
	void setStrictOrder(bool strict) { StrictOrder = strict; }
	bool getStrictOrder() const { return StrictOrder; }

	//! Cut-out pictures (off by default: the pictures are blended as told
	//! above). On, a picture is drawn opaque where its alpha is at least
	//! half and not at all elsewhere, writing depth, near to far: the pixels
	//! of a picture behind nearer ones are turned away before they are
	//! textured, which is most of the cost where thousands of far trees
	//! stand behind each other on a slope. Depth then orders the sets, which
	//! never take turns (setStrictOrder has no effect meanwhile). Without
	//! GLSL the fixed pipeline's alpha test does the same.
	void setCutout(bool cutout) { Cutout = cutout; }
	bool getCutout() const { return Cutout; }

	//! With cut-outs: whether the pictures take the driver's fog, as a
	//! fogged solid at their depth would (off by default: no fog, as a
	//! blended picture). Linear fog then starts at the farther of the
	//! driver's start and `clearDistance`: trees drawn nearer without fog
	//! keep their colour where they turn into pictures. Without GLSL the
	//! pictures take the driver's fog as it is.
	void setCutoutFog(bool fog, f32 clearDistance = 0.0f);
	bool getCutoutFog() const { return CutoutFog; }
	f32 getCutoutFogClearDistance() const { return FogClearDistance; }

	//! With cut-outs: each picture dissolves as a whole, in a fine fixed
	//! pattern of pixels, while its distance from the eye goes from `start`
	//! to `end`, and beyond `end` is not drawn at all (nor sorted). Without
	//! GLSL pictures are only left out beyond `end`. Both infinite (the
	//! default): never. Unless 0 <= start <= end, the call is refused (once
	//! on stderr) and the old distances stay.
	void setFadeDistances(f32 start, f32 end);
	f32 getFadeStart() const { return FadeStart; }
	f32 getFadeEnd() const { return FadeEnd; }

	//! Quads waiting to be drawn; materials seen so far; the sets of
	//! materials drawn in one call.
	u32 getQuadCount() const { return Quads.size(); }
	u32 getGroupCount() const { return Groups.size(); }
	u32 getSetCount() const { return Sets.size(); }
	//! Draw calls of the last render that had quads to draw.
	u32 getLastCallCount() const { return LastCallCount; }

	void OnRegisterSceneNode() override;
	void render() override;
	const core::aabbox3df& getBoundingBox() const override;
	u32 getMaterialCount() const override;

protected:
	// The trees hand in their quads through CImpostorBatchAccess
	// (scene/detail/), which is not installed.

	//! Adds one picture: a quad of four world-space corners, drawn as
	//! pictureCorner and PICTURE_INDICES make them, with the material it is
	//! drawn with, at squared distance
	//! `distanceSQ` from the camera, which orders it among the other quads.
	//! `stamp` is the caller's memory of the last frame it added to; a
	//! second add in the same frame is ignored. `groupHint` is the caller's
	//! memory of the group its material went to: 0 at first and whenever
	//! the material has changed since the last add. A quad without corners,
	//! with a corner that is not a finite number, or with a distance that is
	//! negative or not finite is left out (once on stderr). The batch holds
	//! a reference on the textures of every material it has seen, for as
	//! long as it lives, so that a picture removed from the driver after
	//! its trees is not drawn from freed memory. Past 65535 materials, the
	//! quads of new ones are left out (once on stderr).
	void addQuad(const video::SMaterial& material, const core::vector3df* corners,
		f32 distanceSQ, u32& stamp, u32& groupHint);

	//! The same for a picture that is one of `cells` side by side in its
	//! texture (1 to 255), the `cell`-th from the left (0 to cells - 1), in
	//! row `row` of `rows` from the top (1 to 255): the quad shows only
	//! that part. A cell or row out of range shows the whole width or
	//! height. With `nextRowShare` (0 to 1) that share of the quad's pixels
	//! shows the same cell of the next row instead, in a fine pattern fixed
	//! to the window, where the picking program (above) draws the quad;
	//! elsewhere the quad shows the next row's cell from a share of one
	//! half on.
	void addQuad(const video::SMaterial& material, const core::vector3df* corners, f32 distanceSQ, u32& stamp,
		u32& groupHint, u32 cell, u32 cells, u32 row = 0, u32 rows = 1, f32 nextRowShare = 0.0f);

private:
	CImpostorBatchSceneNode(ISceneManager* manager);

	struct SQuad
	{
		f32 DistanceSQ;
		u16 Group;
		//! The screen cells it may cover: columns X0 to X1, rows Y0 to Y1;
		//! none when X1 < X0.
		u8 X0, Y0, X1, Y1;
		//! The part of the texture shown: cell Cell of Cells side by
		//! side, or the whole when Cells is 0.
		u8 Cell, Cells, Row, Rows;
		//! The next row's share of the pixels, 0 to 255.
		u8 NextRowShare;
		u32 FirstVertex;
	};

	//! The quads of one material, and where they are drawn: the set, and
	//! the picture's slot in it.
	struct SGroup
	{
		video::SMaterial Material;
		u32 Set;
		u32 Slot;
		//! For cut-outs: the part of the picture (in texture coordinates,
		//! U0 to U1 across, V0 at the top to V1) outside which it is
		//! transparent, so that its quad need cover no more; found when
		//! first drawn as a cut-out.
		bool Trimmed;
		f32 U0, V0, U1, V1;
	};

	//! Materials drawn in one call: one material, or up to four that differ
	//! only in their picture, drawn with the picking program. Holds the run
	//! of quads that waits to be drawn in one call.
	struct SSet
	{
		video::SMaterial Material;
		u32 Slots;
		u32 FirstGroup;
		//! The quads of the waiting run, by their place in SortedQuads.
		core::array<u32> Run;
		//! Marks the screen cells the waiting run covers.
		u32 RunId;
		//! Quads handed in this frame.
		u32 QuadCount;
		//! Whether one of them shares its pixels with the next row's
		//! picture: drawn with the picking program then.
		bool SharesRows;
	};

	//! One draw call: a run of one set's quads, whose corners lie side by
	//! side in DrawVertices.
	struct SCall
	{
		u32 Set;
		//! The picture of a cut-out call, else ~0.
		u32 Group;
		u32 FirstVertex;
		u32 QuadCount;
	};

	SGroup* groupFor(const video::SMaterial& material);
	//! The set a new material joins: one with room whose materials differ
	//! from it only in the picture, else a new one.
	u32 setFor(const video::SMaterial& material, u32& slot);
	bool canPickPictures();
	//! Makes the cut-out program, the first time cut-outs are drawn.
	void prepareCutouts();
	//! The calls of cut-outs, one per picture, and their corners.
	void gatherCutouts();
	//! Finds the opaque part of the group's picture, once.
	static void trim(SGroup& group);
	//! The material a call is drawn with.
	const video::SMaterial& callMaterial(const SCall& call);
	void coverCells(const core::vector3df* corners, SQuad& quad) const;
	void flushRun(u32 set);
	void clearQuads();
	void sortQuads(bool nearFirst);

	//! Groups and sets live as long as the batch, and every array keeps the
	//! room it grew to, so that a frame allocates nothing once the forest
	//! is seen.
	core::array<SGroup*> Groups;
	core::array<SSet*> Sets;
	core::array<SQuad> Quads;
	core::array<SQuad> SortedQuads;
	//! The corners of every quad handed in, in the order they came.
	core::array<core::vector3df> Vertices;
	//! The camera's view and projection of this frame.
	core::matrix4 ViewProjection;
	core::array<video::S3DVertex> DrawVertices;
	//! The corners of quad i are vertices 4i to 4i + 3 of every call.
	core::array<u32> Indices;
	core::array<SCall> Calls;
	//! Cut-outs: where each group's quads start among the frame's.
	core::array<u32> GroupStarts;
	//! A screen cell: the run that last covered it, and its set.
	struct SCell
	{
		u32 Run;
		u32 Set;
	};
	core::array<SCell> CellRuns;
	//! For each set, the id of its run while that has quads.
	core::array<u32> WaitingRuns;
	//! The material type of the picking program: not tried yet, failed
	//! (-1), or made.
	bool PickerTried;
	s32 PickerMaterialType;
	class CPickerConstants;
	CPickerConstants* PickerConstants;
	//! The same for cut-outs.
	bool CutoutTried;
	s32 CutoutMaterialType;
	class CCutoutConstants;
	CCutoutConstants* CutoutConstants;
	video::SMaterial CallMaterial;
	u32 NextRunId;
	u32 LastGroup;
	u32 Frame;
	u32 LastCallCount;
	//! Whether this frame has a camera, and the batch is registered.
	bool HasCamera;
	bool Registered;
	bool StrictOrder;
	bool Cutout;
	bool CutoutFog;
	f32 FogClearDistance;
	f32 FadeStart;
	f32 FadeEnd;
	f32 FarthestSQ;
	f32 LastFarthestSQ;
	core::aabbox3df Box;
};

} // end namespace scene
} // end namespace irr

#endif
