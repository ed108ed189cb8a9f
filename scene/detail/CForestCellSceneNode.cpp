#include "CForestCellSceneNode.h"

#include <cmath>

#include "CImpostorBatchSceneNode.h"
#include "CTreeSceneNode.h"
#include "CTreeSceneNodeAccess.h"

namespace irr
{
namespace scene
{

namespace
{
//! Frames a cell stays out of view before its trees' leaf quads go back to
//! the pool: half a second at 60 frames a second, as for a far tree.
const u8 RELEASE_FRAMES = 30;
} // namespace

CForestCellSceneNode::CForestCellSceneNode(ISceneNode* parent, ISceneManager* manager)
	: ISceneNode(parent, manager, -1), Box(-1, -1, -1, 1, 1, 1), BoxValid(false), StillChildren(false), InView(true),
	  ChildrenAnimated(false), HasTime(false), CulledFrames(0), TimeMs(0)
{
#ifdef _DEBUG
	setDebugName("CForestCellSceneNode");
#endif
	setAutomaticCulling(EAC_BOX);
}

void CForestCellSceneNode::tellCell(ISceneNode* node)
{
	ISceneNode* parent = node ? node->getParent() : nullptr;
	if (parent && parent->getType() == TYPE)
		static_cast<CForestCellSceneNode*>(parent)->childChanged();
}

void CForestCellSceneNode::animateChildren(u32 timeMs)
{
	ISceneNodeList::Iterator it = Children.begin();
	for (; it != Children.end(); ++it)
		(*it)->OnAnimate(timeMs);
	ChildrenAnimated = true;
}

void CForestCellSceneNode::OnAnimate(u32 timeMs)
{
	TimeMs = timeMs;
	HasTime = true;
	ChildrenAnimated = false;
	if (!IsVisible)
		return;

	ISceneNodeAnimatorList::Iterator ait = Animators.begin();
	while (ait != Animators.end())
	{
		// The animator may remove itself.
		ISceneNodeAnimator* animator = *ait;
		++ait;
		animator->animateNode(this, timeMs);
	}
	updateAbsolutePosition();

	// Out of view at the last frame: the trees wait until the cell is seen
	// again, and are animated then. Trees that nothing moves are animated
	// as they register, each once in one sweep: with thousands of trees in
	// view a second sweep costs what it reaches of every node, and their
	// animation leaves the cell's box as it was.
	if (InView && !childrenStandStill())
		animateChildren(timeMs);
}

bool CForestCellSceneNode::childrenStandStill() const
{
	if (!BoxValid.load(std::memory_order_relaxed))
		refreshBox();
	return StillChildren;
}

void CForestCellSceneNode::OnRegisterSceneNode()
{
	if (!IsVisible)
		return;
	InView = Children.empty() ? false : !SceneManager->isCulled(this);
	if (!InView)
	{
		if (CulledFrames < RELEASE_FRAMES && ++CulledFrames == RELEASE_FRAMES)
			releaseLeafQuads();
		return;
	}
	CulledFrames = 0;
	if (!ChildrenAnimated && HasTime && childrenStandStill())
	{
		sweepStillChildren();
		ChildrenAnimated = true;
		return;
	}
	if (!ChildrenAnimated && HasTime)
		animateChildren(TimeMs);
	ISceneNode::OnRegisterSceneNode();
}

void CForestCellSceneNode::sweepStillChildren()
{
	ICameraSceneNode* camera = SceneManager->getActiveCamera();
	ISceneNodeList::Iterator it = Children.begin();
	if (!camera || ChildViews.size() != Children.getSize())
	{
		for (; it != Children.end(); ++it)
		{
			(*it)->OnAnimate(TimeMs);
			(*it)->OnRegisterSceneNode();
		}
		return;
	}
	// Looking along the ground, a cell's box meets the view while most of
	// its trees stand beside it: each of those would sample the wind, work
	// out its distance and hand the batch a picture that lies off the
	// screen.
	const SViewFrustum& view = *camera->getViewFrustum();
	const bool placed = !AbsoluteTransformation.isIdentity();
	const core::vector3df eye = camera->getAbsolutePosition();
	// The view's far corners reach well beyond the fog's end, where the
	// batch leaves cut-outs out.
	f32 fadeEndSQ = -1;
	const SChildView* child = ChildViews.const_pointer();
	for (; it != Children.end(); ++it, ++child)
	{
		core::aabbox3df box = child->Box;
		if (placed)
			AbsoluteTransformation.transformBoxEx(box);
		if (box.getCenter().getDistanceFromSQ(eye) > child->MeshlessSQ)
		{
			bool outside = false;
			for (u32 i = 0; i < SViewFrustum::VF_PLANE_COUNT && !outside; ++i)
				outside = box.classifyPlaneRelation(view.planes[i]) == core::ISREL3D_FRONT;
			if (outside)
				continue;
			if (child->Batched)
			{
				if (fadeEndSQ < 0)
					fadeEndSQ = batchFadeEndSQ();
				// The nearest point of the box: the batch measures from the
				// tree's foot, which lies in it.
				const core::vector3df nearest(core::clamp(eye.X, box.MinEdge.X, box.MaxEdge.X),
					core::clamp(eye.Y, box.MinEdge.Y, box.MaxEdge.Y), core::clamp(eye.Z, box.MinEdge.Z, box.MaxEdge.Z));
				if (nearest.getDistanceFromSQ(eye) > fadeEndSQ)
					continue;
			}
		}
		(*it)->OnAnimate(TimeMs);
		(*it)->OnRegisterSceneNode();
	}
}

f32 CForestCellSceneNode::batchFadeEndSQ() const
{
	CImpostorBatchSceneNode* batch = CImpostorBatchSceneNode::grabBatch(SceneManager);
	if (!batch)
		return INFINITY;
	const f32 end = batch->getCutout() ? batch->getFadeEnd() : INFINITY;
	batch->drop();
	return end < 1e18f ? end * end : INFINITY;
}

void CForestCellSceneNode::releaseLeafQuads()
{
	ISceneNodeList::Iterator it = Children.begin();
	for (; it != Children.end(); ++it)
		if ((*it)->getType() == CTreeSceneNode::TYPE)
			CTreeSceneNodeAccess::releaseLeafQuads(static_cast<CTreeSceneNode*>(*it));
}

void CForestCellSceneNode::refreshBox() const
{
	bool first = true;
	bool still = true;
	ChildViews.set_used(0);
	ChildViews.reallocate(Children.getSize());
	ISceneNodeList::ConstIterator it = Children.begin();
	for (; it != Children.end(); ++it)
	{
		const bool tree = (*it)->getType() == CTreeSceneNode::TYPE;
		still = still && tree && (*it)->getAnimators().empty();
		core::aabbox3df box = (*it)->getBoundingBox();
		(*it)->getRelativeTransformation().transformBoxEx(box);
		if (first)
			Box = box;
		else
			Box.addInternalBox(box);
		first = false;
		if (!tree)
			continue;
		// A far picture turns to face the eye about the tree's foot, as wide
		// each side of it as half the rest box's diagonal across, and leans
		// with the crown by no more than the box grows in the wind: a
		// square about the foot half as wide as the box's diagonal across
		// holds it from any side. Grown a little more against rounding.
		SChildView view;
		view.Box = box;
		const core::vector3df extent = box.getExtent();
		const core::vector3df foot = (*it)->getPosition();
		const f32 reach = 0.51f * core::vector2df(extent.X, extent.Z).getLength();
		view.Box.addInternalPoint(foot.X - reach, box.MinEdge.Y, foot.Z - reach);
		view.Box.addInternalPoint(foot.X + reach, box.MaxEdge.Y, foot.Z + reach);
		const f32 grow = 0.05f * core::max_(extent.X, extent.Y, extent.Z);
		view.Box.MinEdge -= core::vector3df(grow, grow, grow);
		view.Box.MaxEdge += core::vector3df(grow, grow, grow);
		const f64 meshless = CTreeSceneNodeAccess::getMeshlessDistance(static_cast<const CTreeSceneNode*>(*it));
		// A range of no number, or none at all, keeps the tree swept.
		view.MeshlessSQ = meshless >= 0 && meshless < 1e18 ? f32(meshless * meshless) : INFINITY;
		view.Batched = static_cast<const CTreeSceneNode*>(*it)->getImpostorBatching();
		ChildViews.push_back(view);
	}
	if (first)
		Box.reset(core::aabbox3df(-1, -1, -1, 1, 1, 1));
	StillChildren = still;
	BoxValid.store(true, std::memory_order_relaxed);
}

const core::aabbox3df& CForestCellSceneNode::getBoundingBox() const
{
	if (!BoxValid.load(std::memory_order_relaxed))
		refreshBox();
	return Box;
}

void CForestCellSceneNode::addChild(ISceneNode* child)
{
	ISceneNode::addChild(child);
	childChanged();
}

bool CForestCellSceneNode::removeChild(ISceneNode* child)
{
	childChanged();
	return ISceneNode::removeChild(child);
}

} // end namespace scene
} // end namespace irr
