#ifndef LUNADEL_CTREEGENERATOR_H
#define LUNADEL_CTREEGENERATOR_H

#include <irrlicht.h>
#include "STreeMesh.h"

#include <string>
#include <vector>

namespace irr
{
namespace scene
{

//! One tree design: branch types, child-branch rules and leaf rules, read
//! from XML, and the generation of concrete trees from it for a seed.
class CTreeGenerator : public IReferenceCounted
{
public:
	//! A fixed value, or a closed interval that is drawn from on every use.
	template<class T>
	struct SValueRange
	{
		SValueRange()
			: IsValue(true), Min(0), Max(0)
		{
		}

		SValueRange(T defaultValue)
			: IsValue(true), Min(defaultValue), Max(0)
		{
		}

		SValueRange(T min, T max)
			: IsValue(false), Min(min), Max(max)
		{
		}

		bool IsValue;
		union
		{
			T Min;
			T Value;
		};
		T Max;
	};

	//! Which branch type grows out of a branch, where, how often, at what angles.
	struct SBranchChild
	{
		SBranchChild()
			: IdRef(-1), RelativeLevel(-1), LevelRange(0, 100),
			  Position(0.0f, 1.0f), LengthScale(0.6f), RadiusScale(1.0f),
			  Orientation(0.0f, 360.0f), Pitch(0.0f), GravityInfluence(0.0f),
			  Count(1)
		{
		}

		s32 IdRef;
		SValueRange<s32> RelativeLevel;
		SValueRange<s32> LevelRange;
		SValueRange<f32> Position;
		SValueRange<f32> LengthScale;
		SValueRange<f32> RadiusScale;
		SValueRange<f32> Orientation;
		SValueRange<f32> Pitch;
		SValueRange<f32> GravityInfluence;
		SValueRange<s32> Count;
	};

	//! How many leaves of what size and colour sit on a branch.
	struct SLeaf
	{
		SLeaf()
			: LevelRange(0, 100), Width(10.0f), Height(10.0f), Scale(1.0f),
			  Position(1.0f), Roll(0.0f, 360.0f), Axis(0, 0, 0), HasAxis(false),
			  Anchor(0.0f), Count(1), Red(255), Green(255), Blue(255), Alpha(255)
		{
		}

		SValueRange<s32> LevelRange;
		SValueRange<f32> Width;
		SValueRange<f32> Height;
		SValueRange<f32> Scale;
		SValueRange<f32> Position;
		SValueRange<f32> Roll;
		core::vector3df Axis;
		bool HasAxis;
		SValueRange<f32> Anchor;
		SValueRange<s32> Count;
		SValueRange<s32> Red;
		SValueRange<s32> Green;
		SValueRange<s32> Blue;
		SValueRange<s32> Alpha;
	};

	//! One branch type: the size of a segment and its rules.
	struct SBranch
	{
		SBranch()
			: Id(-1), Length(10.0f), Radius(5.0f), RadiusEnd(0.5f)
		{
		}

		~SBranch()
		{
			Children.clear();
			Leaves.clear();
		}

		s32 Id;
		SValueRange<f32> Length;
		SValueRange<f32> Radius;
		SValueRange<f32> RadiusEnd;
		core::list<SBranchChild> Children;
		core::list<SLeaf> Leaves;
	};

	//! One thing the loader found wrong with a design. The design loads as
	//! it always does; the problem says why its tree may not be the one
	//! that was meant.
	struct SDesignProblem
	{
		//! Line in the design's text, from 1; 0 for the design as a whole,
		//! or when the reader cannot tell (only readers made by
		//! createTreeDesignReader know their lines).
		u32 Line = 0;
		//! What is wrong, in one line of plain text, for instance
		//! "unknown element <lenght>, ignored (did you mean <length>?)".
		std::string Message;
		//! The text is no whole design: it ends inside an element or a tag,
		//! an end tag closes the wrong element, or a container is never
		//! closed. A program that follows a design while it is edited keeps
		//! its last good tree rather than show what such a text grows.
		bool Malformed = false;
	};

	CTreeGenerator(ISceneManager* manager);
	~CTreeGenerator() override;
	CTreeGenerator(const CTreeGenerator&) = delete;
	CTreeGenerator& operator=(const CTreeGenerator&) = delete;

	//! Reads a whole design from an opened reader and adds it to this one.
	//! The caller keeps and releases the reader. A null reader does nothing.
	//! A number the reader cannot hold as a finite float, or an integer
	//! outside the 32-bit range, is treated as if its attribute were absent.
	//!
	//! What the design grows does not depend on the checks: besides reading
	//! it, the loader lists in getLoadProblems every problem it can see.
	void loadFromXML(io::IXMLReader* xml);

	//! The problems the last loadFromXML found, sorted by line, those of the
	//! design as a whole last: unknown elements and attributes (with a near
	//! miss where there is one), elements where the loader does not read
	//! them, numbers that are not numbers or carry units, values outside
	//! their documented range, ids no branch type has, branch types never
	//! reached from the trunk, containers that are never closed, and (for
	//! readers made by createTreeDesignReader) end tags that close the wrong
	//! element and a text that ends inside an element. Empty for a sound
	//! design; a null reader leaves the list as it was. At most 1000 are
	//! listed, and then one more that says there are more.
	const std::vector<SDesignProblem>& getLoadProblems() const { return LoadProblems; }

	//! Appends a branch type built in code (allocated with new); the
	//! generator takes ownership and deletes it with itself. A null branch
	//! type, or one this generator holds already, is refused and nothing
	//! changes. A branch type must not be handed to two generators.
	void addBranch(SBranch* branchType);

	void setRootIdRef(s32 rootIdRef);

	//! Grows a new tree. Never null; the caller owns the one reference.
	//!
	//! - radialSegments: the sides of the trunk's cylinder. A branch at
	//!   level L (the trunk is at getLevels(), the twigs at 1) gets
	//!   (radialSegments - 3) * L / getLevels() + 3 sides, the division
	//!   rounding towards zero, and never fewer than 3: with 8 and four
	//!   levels, 8, 6, 5 and 4 sides from the trunk down; with 4, 4 sides on
	//!   the trunk and 3 below. Values below 3 give 3 sides everywhere.
	//! - seed: the tree for a design depends on nothing else; the same seed
	//!   grows the same tree, whatever the other three arguments, so that
	//!   trees grown with other sides or cutoff share their skeleton.
	//! - addLeaves: whether the leaf list is filled; the branch mesh is the
	//!   same either way.
	//! - cutoffLevel: branches at this level and below make no cylinder.
	//!   They are still grown (their draws, children and leaves happen), so
	//!   what is drawn above stays where it is. 0 keeps every branch, 1
	//!   leaves out the twigs, getLevels() or more makes no mesh at all
	//!   (leaves still come when asked for).
	//! CTreeSceneNode::growHighLOD and growMidLOD grow the two trees a tree
	//! node shows (8 sides, leaves, cutoff 0; 4 sides, no leaves, cutoff 1);
	//! a tool that shows "the tree as the walk-through grows it" calls those.
	//!
	//! The tree depends only on the design and the arguments. generateTree
	//! may be called concurrently from several threads on the same generator
	//! once loading is done: every call keeps its draw counters and working
	//! state to itself and only reads the design. Loading, addBranch and
	//! setRootIdRef must not run while a tree grows, and a branch type must
	//! not be edited in place once a tree has been grown from it (the
	//! generator keeps an index of the design, rebuilt after each of those
	//! three calls).
	//!
	//! Only the output limits cut a design: a cylinder that would pass
	//! MAX_VERTICES is left out, leaves stop at MAX_LEAVES, and a cylinder
	//! or leaf whose numbers are not finite (a value of a branch type built
	//! in code that is NaN or infinite, or a product that overflows a
	//! float) is left out. A hostile design also stops early, keeping what
	//! it has grown: growth ends after 64 steps for every vertex and leaf a
	//! tree can hold, 64 * (MAX_VERTICES + MAX_LEAVES) in all, where a step
	//! is entering a branch, starting a child rule, a leaf rule or one leaf,
	//! and a branch more than 1024 levels deep costs one step more for each
	//! further 1024. A subtree that can add nothing (all of it at or below
	//! the cutoff, or the mesh full, and no leaf to come) is only counted,
	//! not grown, so a sensible design never comes near that budget.
	STreeMesh* generateTree(s32 radialSegments, s32 seed, bool addLeaves, s32 cutoffLevel) const;

	//! The design, indexed for growing; defined with the generator's code.
	struct SGrowPlan;

	//! The design as it stands now, for growing the same trees again later
	//! whatever is loaded or added meanwhile: generateTree with it grows
	//! exactly what generateTree grows now. Never null. A design kept so
	//! stays with the generator (a few kilobytes) until it is destroyed.
	const SGrowPlan* keepDesign() const;
	//! generateTree from a design keepDesign gave (null: the current one).
	//! May run on any thread while the generator lives, even while a new
	//! design loads.
	STreeMesh* generateTree(const SGrowPlan* design, s32 radialSegments, s32 seed, bool addLeaves,
		s32 cutoffLevel) const;

	//! Read-only views of the loaded design, for tools and tests.
	const core::list<SBranch*>& getBranches() const { return Branches; }
	s32 getRootIdRef() const { return RootIdRef; }
	s32 getLevels() const { return Levels; }

	//! A leaf group draws at most this many leaves; a tree never gets more.
	static constexpr u32 MAX_LEAVES = 16384;
	//! 16-bit indices reach this many vertices in one branch mesh.
	static constexpr u32 MAX_VERTICES = 65536;

private:
	const SGrowPlan* getPlan() const;
	void discardPlan();

	// Kept for the owner of the design; generation does not need it.
	[[maybe_unused]] ISceneManager* SceneManager;
	core::list<SBranch*> Branches;
	s32 RootIdRef;
	s32 Levels;
	std::vector<SDesignProblem> LoadProblems;

	// The grow plan, built by the first generateTree after the design
	// changed and read-only while trees grow, with the lock that guards
	// its building; defined with the generator's code. Owned.
	struct SPlanCache;
	SPlanCache* PlanCache;
};

//! Appends one open, tapered cylinder along local +Y, placed by transform:
//! 2 * (radialSegments + 1) vertices and 6 * radialSegments indices.
//! Nothing is appended when radialSegments is not 1 to 32767, or when the
//! vertices would pass MAX_VERTICES, which 16-bit indices cannot reach.
void BuildCylinder(core::array<video::S3DVertex>& vertexArray,
	core::array<u16>& indexArray, core::aabbox3df& boundingBox,
	f32 height, f32 startRadius, f32 endRadius, s32 radialSegments,
	const core::matrix4& transform, f32 startTCoordY, f32 endTCoordY,
	video::SColor startColor, video::SColor endColor);

} // end namespace scene
} // end namespace irr

#endif
