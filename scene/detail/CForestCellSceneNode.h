#ifndef LUNADEL_CFORESTCELLSCENENODE_H
#define LUNADEL_CFORESTCELLSCENENODE_H

#include <irrlicht.h>

#include <atomic>

namespace irr
{
namespace scene
{

//! One cell of a planted forest: the trees standing on a square of ground,
//! as its children, culled as one. While the cell's box is out of view the
//! scene's sweeps stop at the cell and never reach its trees: they are
//! neither animated nor registered. A cell coming into view animates its
//! trees at the frame's time before they register, so that they stand and
//! sway as if they had been animated all along.
//!
//! A cell that has stayed out of view for 30 frames gives its trees' leaf
//! quads back to the pool (they are made again, exactly as they were, when
//! drawn), so that a walk through a large forest holds the quads only of
//! the trees it can see or has just seen.
//!
//! Trees that no animator moves are animated as they register, one after
//! the other, in a single sweep over them. The sweep passes over a tree
//! whose box lies wholly outside one of the view's planes and that stands
//! beyond where it needs its meshes (its far switch with a margin, and the
//! prefetch band beyond it), and over a far tree whose picture the batch
//! would leave out, beyond the end of its cut-outs' fade: such a tree draws
//! nothing, and is animated when it comes into view as a tree in a cell
//! coming into view is.
//!
//! The box is worked out again from the children whenever one is added,
//! removed, moved, given wind, an animator or another tree; it lies in the cell's own
//! space, which is its parent's (the cell itself stands at the origin and
//! is never turned or scaled by the planter).
class CForestCellSceneNode : public ISceneNode
{
public:
	static constexpr ESCENE_NODE_TYPE TYPE = static_cast<ESCENE_NODE_TYPE>(MAKE_IRR_ID('l', 'c', 'e', 'l'));

	CForestCellSceneNode(ISceneNode* parent, ISceneManager* manager);

	//! A child's place or size changed: the box is worked out again before
	//! the next culling.
	//! Trees may tell it from several threads at once (set up or given wind
	//! in parallel).
	void childChanged() { BoxValid.store(false, std::memory_order_relaxed); }

	//! Whether the cell was in view at its last registration.
	bool wasInView() const { return InView; }

	ESCENE_NODE_TYPE getType() const override { return TYPE; }
	void OnAnimate(u32 timeMs) override;
	void OnRegisterSceneNode() override;
	void render() override {}
	const core::aabbox3df& getBoundingBox() const override;
	void addChild(ISceneNode* child) override;
	bool removeChild(ISceneNode* child) override;

	//! Tells the cell of `node`, if it stands in one, that it changed.
	static void tellCell(ISceneNode* node);

private:
	void refreshBox() const;
	void releaseLeafQuads();
	void animateChildren(u32 timeMs);
	//! Whether every child is a tree without animators, so that the trees
	//! can be animated as they register.
	bool childrenStandStill() const;
	//! Animates and registers the still trees that may show this frame.
	void sweepStillChildren();
	//! The square of the distance beyond which the scene's batch leaves
	//! pictures out; infinite when it keeps them all.
	f32 batchFadeEndSQ() const;

	//! What the sweep over still trees reads of each, in the children's
	//! order, kept with the box: the tree's box in the cell's space, grown
	//! a little, and the square of the distance beyond which it needs no
	//! mesh.
	struct SChildView
	{
		core::aabbox3df Box;
		f32 MeshlessSQ;
		//! Whether its picture goes to the scene's batch, which leaves out
		//! cut-outs beyond their fade.
		bool Batched;
	};
	mutable core::array<SChildView> ChildViews;

	mutable core::aabbox3df Box;
	mutable std::atomic<bool> BoxValid;
	//! All children are trees that no animator moves (as of the box).
	mutable bool StillChildren;
	bool InView;
	//! Whether the children were animated in this frame's animation sweep.
	bool ChildrenAnimated;
	bool HasTime;
	//! Frames out of view, up to the release of the trees' leaf quads.
	u8 CulledFrames;
	u32 TimeMs;
};

} // end namespace scene
} // end namespace irr

#endif
