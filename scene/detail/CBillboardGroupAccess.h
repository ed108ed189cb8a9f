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

private:
	// Never made: it only names the group's protected calls as public
	// ones, so that pointers to them can be taken and applied to any group.
	struct Open : CBillboardGroupSceneNode
	{
		using CBillboardGroupSceneNode::releaseQuads;
		using CBillboardGroupSceneNode::shareBillboards;
	};
};

} // end namespace scene
} // end namespace irr

#endif
