#ifndef LUNADEL_CBILLBOARDGROUPACCESS_H
#define LUNADEL_CBILLBOARDGROUPACCESS_H

#include "CBillboardGroupSceneNode.h"

namespace irr
{
namespace scene
{

//! What the tree node does to its own leaf group beyond the public calls.
//! Not installed: a program's own billboard groups need none of it.
struct CBillboardGroupAccess
{
	static void shareBillboards(CBillboardGroupSceneNode* group, const CBillboardGroupSceneNode* other)
	{
		(group->*&Open::shareBillboards)(other);
	}
	static void releaseQuads(CBillboardGroupSceneNode* group) { (group->*&Open::releaseQuads)(); }
	typedef CBillboardGroupSceneNode::SShadingRecall SShadingRecall;
	static bool releaseRecords(CBillboardGroupSceneNode* group, SShadingRecall& shading)
	{
		return (group->*&Open::releaseRecords)(shading);
	}
	static void beginRefill(CBillboardGroupSceneNode* group) { (group->*&Open::beginRefill)(); }
	static void restoreShading(CBillboardGroupSceneNode* group, const SShadingRecall& shading)
	{
		(group->*&Open::restoreShading)(shading);
	}
	static u32 getRecordChanges(const CBillboardGroupSceneNode* group) { return (group->*&Open::getRecordChanges)(); }
	static bool takeSwayWeights(CBillboardGroupSceneNode* group, const core::vector2df& shape, bool restore)
	{
		return (group->*&Open::takeSwayWeights)(shape, restore);
	}
	static bool getSwayShape(const CBillboardGroupSceneNode* group, core::vector2df& shape)
	{
		return (group->*&Open::getSwayShape)(shape);
	}
	static void setShapedSwayWeights(CBillboardGroupSceneNode* group,
		const core::array<CBillboardGroupSceneNode::SSwayWeight>& weights, const core::vector2df& shape, bool restore)
	{
		(group->*&Open::setShapedSwayWeights)(weights, shape, restore);
	}
	static bool hasSwayWeights(const CBillboardGroupSceneNode* group) { return (group->*&Open::hasSwayWeights)(); }
	static bool hasFarSway(const CBillboardGroupSceneNode* group) { return (group->*&Open::hasFarSway)(); }

private:
	// Never made: it only names the group's protected calls as public
	// ones, so that pointers to them can be taken and applied to any group.
	struct Open : CBillboardGroupSceneNode
	{
		using CBillboardGroupSceneNode::beginRefill;
		using CBillboardGroupSceneNode::getRecordChanges;
		using CBillboardGroupSceneNode::getSwayShape;
		using CBillboardGroupSceneNode::hasFarSway;
		using CBillboardGroupSceneNode::hasSwayWeights;
		using CBillboardGroupSceneNode::releaseQuads;
		using CBillboardGroupSceneNode::releaseRecords;
		using CBillboardGroupSceneNode::restoreShading;
		using CBillboardGroupSceneNode::setShapedSwayWeights;
		using CBillboardGroupSceneNode::shareBillboards;
		using CBillboardGroupSceneNode::takeSwayWeights;
	};
};

} // end namespace scene
} // end namespace irr

#endif
