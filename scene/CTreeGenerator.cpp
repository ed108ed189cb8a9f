#include "CTreeGenerator.h"
#include "TreeGeneratorDetail.h"

#include <cmath>
#include <cwchar>

namespace irr
{
namespace scene
{

namespace
{

// The fewest sides a cylinder can have and still enclose a volume.
const s32 MIN_RADIAL_SEGMENTS = 3;
// The smallest cylinder: two rings of MIN_RADIAL_SEGMENTS + 1 vertices.
const u32 MIN_CYLINDER_VERTICES = 2 * (MIN_RADIAL_SEGMENTS + 1);
// Caps on the work one tree may take. A tree that fits the mesh and leaf
// limits needs a few thousand steps and a depth of its level count; these
// only stop designs whose branching would never end in practice.
const u32 MAX_STEPS = 1u << 18;
const s32 MAX_DEPTH = 512;

//! Takes the counter's value for one draw and moves the counter on.
s32 nextDraw(s32& counter)
{
	const s32 value = counter;
	counter = static_cast<s32>(static_cast<u32>(counter) + 1u);
	return value;
}

//! Moves a counter on by n draws, wrapping as n single draws would.
void skipDraws(s32& counter, u32 n)
{
	counter = static_cast<s32>(static_cast<u32>(counter) + n);
}

s32 clampToS32(s64 value)
{
	if (value > 0x7fffffffLL)
		return 0x7fffffff;
	if (value < -0x7fffffffLL - 1)
		return -0x7fffffff - 1;
	return static_cast<s32>(value);
}

// The engine's arrays grow by exactly what set_used asks for; grow them by
// at least half again instead, so that building a tree stays linear.
template<class T>
void reserveFor(core::array<T>& array, u32 needed)
{
	if (array.allocated_size() < needed)
		array.reallocate(core::max_(needed, array.allocated_size() + array.allocated_size() / 2));
}

bool isSeparator(wchar_t c)
{
	return c == L',' || c == L';' || c == L' ' || c == L'\t';
}

CTreeGenerator::SValueRange<f32> getValueRangeFloatFromXML(io::IXMLReader* xml)
{
	if (xml->getAttributeValue(L"value"))
		return CTreeGenerator::SValueRange<f32>(xml->getAttributeValueAsFloat(L"value"));
	return CTreeGenerator::SValueRange<f32>(xml->getAttributeValueAsFloat(L"min"),
		xml->getAttributeValueAsFloat(L"max"));
}

CTreeGenerator::SValueRange<s32> getValueRangeIntFromXML(io::IXMLReader* xml)
{
	if (xml->getAttributeValue(L"value"))
		return CTreeGenerator::SValueRange<s32>(xml->getAttributeValueAsInt(L"value"));
	return CTreeGenerator::SValueRange<s32>(xml->getAttributeValueAsInt(L"min"),
		xml->getAttributeValueAsInt(L"max"));
}

// Parameter elements of a child rule; false when name is none of them.
bool readChildParameter(const core::stringw& name, io::IXMLReader* xml,
	CTreeGenerator::SBranchChild& child)
{
	if (name == L"lengthScale")
		child.LengthScale = getValueRangeFloatFromXML(xml);
	else if (name == L"radiusScale")
		child.RadiusScale = getValueRangeFloatFromXML(xml);
	else if (name == L"relativeLevel")
		child.RelativeLevel = getValueRangeIntFromXML(xml);
	else if (name == L"levelRange")
		child.LevelRange = getValueRangeIntFromXML(xml);
	else if (name == L"position")
		child.Position = getValueRangeFloatFromXML(xml);
	else if (name == L"orientation")
		child.Orientation = getValueRangeFloatFromXML(xml);
	else if (name == L"pitch")
		child.Pitch = getValueRangeFloatFromXML(xml);
	else if (name == L"gravity")
		child.GravityInfluence = getValueRangeFloatFromXML(xml);
	else if (name == L"count")
		child.Count = getValueRangeIntFromXML(xml);
	else
		return false;
	return true;
}

bool readLeafParameter(const core::stringw& name, io::IXMLReader* xml,
	CTreeGenerator::SLeaf& leaf)
{
	if (name == L"roll")
		leaf.Roll = getValueRangeFloatFromXML(xml);
	else if (name == L"axis")
	{
		leaf.HasAxis = true;
		leaf.Axis = treegen::getVector3DFromString(xml->getAttributeValueSafe(L"value"));
		leaf.Axis.normalize();
	}
	else if (name == L"anchor")
		leaf.Anchor = getValueRangeFloatFromXML(xml);
	else if (name == L"count")
		leaf.Count = getValueRangeIntFromXML(xml);
	else if (name == L"width")
		leaf.Width = getValueRangeFloatFromXML(xml);
	else if (name == L"height")
		leaf.Height = getValueRangeFloatFromXML(xml);
	else if (name == L"scale")
		leaf.Scale = getValueRangeFloatFromXML(xml);
	else if (name == L"position")
		leaf.Position = getValueRangeFloatFromXML(xml);
	else if (name == L"levelRange")
		leaf.LevelRange = getValueRangeIntFromXML(xml);
	else if (name == L"red")
		leaf.Red = getValueRangeIntFromXML(xml);
	else if (name == L"green")
		leaf.Green = getValueRangeIntFromXML(xml);
	else if (name == L"blue")
		leaf.Blue = getValueRangeIntFromXML(xml);
	else if (name == L"alpha")
		leaf.Alpha = getValueRangeIntFromXML(xml);
	else
		return false;
	return true;
}

// The records the loader has opened and not yet handed over.
struct SDesignCursors
{
	SDesignCursors() : Branch(0), Child(0), Leaf(0) {}
	~SDesignCursors()
	{
		delete Leaf;
		delete Child;
		delete Branch;
	}

	bool branchOnly() const { return Branch && !Child && !Leaf; }
	bool inChild() const { return Branch && Child && !Leaf; }
	bool inLeaf() const { return Branch && Leaf && !Child; }

	CTreeGenerator::SBranch* Branch;
	CTreeGenerator::SBranchChild* Child;
	CTreeGenerator::SLeaf* Leaf;
};

// Element starts that need an open branch type and no open rule.
void readBranchElement(const core::stringw& name, io::IXMLReader* xml, SDesignCursors& cur)
{
	if (name == L"child")
	{
		cur.Child = new CTreeGenerator::SBranchChild();
		if (xml->getAttributeValue(L"ref"))
			cur.Child->IdRef = xml->getAttributeValueAsInt(L"ref");
		if (xml->getAttributeValue(L"level"))
			cur.Child->RelativeLevel = CTreeGenerator::SValueRange<s32>(xml->getAttributeValueAsInt(L"level"));
	}
	else if (name == L"leaf")
	{
		cur.Leaf = new CTreeGenerator::SLeaf();
		if (xml->getAttributeValue(L"level"))
			cur.Leaf->LevelRange = CTreeGenerator::SValueRange<s32>(xml->getAttributeValueAsInt(L"level"));
	}
	else if (name == L"length")
		cur.Branch->Length = getValueRangeFloatFromXML(xml);
	else if (name == L"radius")
		cur.Branch->Radius = getValueRangeFloatFromXML(xml);
	else if (name == L"radiusEnd")
		cur.Branch->RadiusEnd = getValueRangeFloatFromXML(xml);
}

} // end anonymous namespace

namespace treegen
{

f32 getRandomFloat(s32 seed, f32 min, f32 max)
{
	u32 s = static_cast<u32>(seed);
	s = s ^ (s << 13);
	const u32 h = (s * (s * s * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
	const f32 x = static_cast<f32>(1.0 - h / 1073741824.0);
	return min + (max - min) * (x + 1.0f) / 2.0f;
}

s32 getRandomInt(s32 seed, s32 min, s32 max)
{
	// Rounds to the nearest integer with halves going up, below zero too, so
	// that a relative level drawn from -2 to -1 gives -2 or -1, never 0.
	const f32 value = floorf(getRandomFloat(seed, static_cast<f32>(min), static_cast<f32>(max)) + 0.5f);
	// Bounds near the ends of the integer range can round past them as floats.
	if (!(value < 2147483648.0f))
		return 0x7fffffff;
	if (value < -2147483648.0f)
		return -0x7fffffff - 1;
	return static_cast<s32>(value);
}

f32 getFloatFromValueRange(const CTreeGenerator::SValueRange<f32>& range, s32 seed)
{
	if (range.IsValue)
		return range.Value;
	return getRandomFloat(seed, range.Min, range.Max);
}

s32 getIntFromValueRange(const CTreeGenerator::SValueRange<s32>& range, s32 seed)
{
	if (range.IsValue)
		return range.Value;
	return getRandomInt(seed, range.Min, range.Max);
}

void setMatrixVec(core::matrix4& mat, s32 column, const core::vector3df& vec)
{
	mat[4 * column] = vec.X;
	mat[4 * column + 1] = vec.Y;
	mat[4 * column + 2] = vec.Z;
}

f32 parseFloat(const wchar_t*& c)
{
	while (isSeparator(*c))
		++c;
	core::stringw text;
	while (*c && !isSeparator(*c))
	{
		text.append(*c);
		++c;
	}
	f32 value = 0.0f;
	swscanf(text.c_str(), L"%f", &value);
	return value;
}

core::vector3df getVector3DFromString(const wchar_t* c)
{
	core::vector3df v;
	v.X = parseFloat(c);
	v.Y = parseFloat(c);
	v.Z = parseFloat(c);
	return v;
}

void bendTowardsGround(core::matrix4& mat, f32 gravity)
{
	core::vector3df vDown(0.0f, -1.0f, 0.0f);
	core::vector3df vBranch(0.0f, 1.0f, 0.0f);
	mat.rotateVect(vBranch);

	core::vector3df vSide;
	if (fabsf(vBranch.Y) >= 0.9f)
	{
		// Nearly vertical: the cross product with the vertical is unreliable,
		// so the frame's own side axis decides which way the branch bends.
		vSide.set(1.0f, 0.0f, 0.0f);
		mat.rotateVect(vSide);
	}
	else
	{
		vSide = vBranch.crossProduct(vDown);
		vSide.normalize();
	}
	vDown = vSide.crossProduct(vBranch);
	vDown.normalize();

	setMatrixVec(mat, 0, vSide);
	setMatrixVec(mat, 2, vDown);

	f32 dot = (gravity < 0.0f) ? vBranch.Y : -vBranch.Y;
	// Rounding can push the cosine of a unit vector just past +-1.
	dot = core::clamp(dot, -1.0f, 1.0f);
	const f32 angle = acosf(dot) * gravity;

	core::matrix4 bend;
	bend.setRotationRadians(core::vector3df(angle, 0.0f, 0.0f));
	mat = mat * bend;
}

} // end namespace treegen

void BuildCylinder(core::array<video::S3DVertex>& vertexArray,
	core::array<u16>& indexArray, core::aabbox3df& boundingBox,
	f32 height, f32 startRadius, f32 endRadius, s32 radialSegments,
	const core::matrix4& transform, f32 startTCoordY, f32 endTCoordY,
	video::SColor startColor, video::SColor endColor)
{
	// Two rings of more than 32768 vertices cannot be indexed with 16 bits.
	if (radialSegments <= 0 || radialSegments > 32767)
		return;

	const u32 firstVertex = vertexArray.size();
	const u16 vertexIndex = static_cast<u16>(firstVertex);
	const s32 ringSize = radialSegments + 1;
	const f32 twoPi = 6.2831855f;

	// Both rings are written in one pass, so that each angle's cosine and sine
	// are taken once; the arrays grow geometrically, as push_back would.
	reserveFor(vertexArray, firstVertex + 2 * static_cast<u32>(ringSize));
	reserveFor(indexArray, indexArray.size() + 6 * static_cast<u32>(radialSegments));
	vertexArray.set_used(firstVertex + 2 * static_cast<u32>(ringSize));

	for (s32 i = 0; i < ringSize; ++i)
	{
		const f32 angle = i * twoPi / radialSegments;
		const core::vector3df dir(cosf(angle), 0.0f, sinf(angle));
		core::vector3df normal = dir;
		transform.rotateVect(normal);
		const f32 u = static_cast<f32>(i) / radialSegments;

		core::vector3df base = dir * startRadius;
		transform.transformVect(base);
		vertexArray[firstVertex + i] = video::S3DVertex(base, normal, startColor,
			core::vector2df(u, startTCoordY));
		boundingBox.addInternalPoint(base);

		core::vector3df tip = dir * endRadius;
		tip.Y = height;
		transform.transformVect(tip);
		vertexArray[firstVertex + ringSize + i] = video::S3DVertex(tip, normal, endColor,
			core::vector2df(u, endTCoordY));
		boundingBox.addInternalPoint(tip);

		if (i != ringSize - 1)
		{
			const s32 i2 = (i + 1) % ringSize;
			indexArray.push_back(static_cast<u16>(vertexIndex + i));
			indexArray.push_back(static_cast<u16>(vertexIndex + ringSize + i));
			indexArray.push_back(static_cast<u16>(vertexIndex + i2));
			indexArray.push_back(static_cast<u16>(vertexIndex + ringSize + i));
			indexArray.push_back(static_cast<u16>(vertexIndex + ringSize + i2));
			indexArray.push_back(static_cast<u16>(vertexIndex + i2));
		}
	}
}

CTreeGenerator::CTreeGenerator(ISceneManager* manager)
	: SceneManager(manager), AddLeaves(false), RootIdRef(-1), RadialSegments(0),
	Levels(4), CutoffLevel(0), Seed(0), LeafSeed(0), Steps(0), Depth(0), Stopped(false)
{
}

CTreeGenerator::~CTreeGenerator()
{
	while (!Branches.empty())
	{
		core::list<SBranch*>::Iterator it = Branches.begin();
		delete *it;
		Branches.erase(it);
	}
}

void CTreeGenerator::loadFromXML(io::IXMLReader* xml)
{
	if (!xml)
		return;

	RootIdRef = -1;
	SDesignCursors cur;

	while (xml->read())
	{
		const io::EXML_NODE type = xml->getNodeType();
		if (type == io::EXN_ELEMENT)
		{
			const core::stringw name = xml->getNodeName();
			if (name == L"branch")
			{
				if (!cur.Branch && !cur.Leaf)
				{
					cur.Branch = new SBranch();
					if (xml->getAttributeValue(L"id"))
						cur.Branch->Id = xml->getAttributeValueAsInt(L"id");
				}
			}
			else if (name == L"root")
			{
				if (!cur.Branch && !cur.Child && !cur.Leaf)
				{
					RootIdRef = xml->getAttributeValueAsInt(L"ref");
					if (xml->getAttributeValue(L"levels"))
						Levels = xml->getAttributeValueAsInt(L"levels");
				}
			}
			else if (cur.branchOnly())
				readBranchElement(name, xml, cur);
			else if (cur.inChild())
				readChildParameter(name, xml, *cur.Child);
			else if (cur.inLeaf())
				readLeafParameter(name, xml, *cur.Leaf);
		}
		else if (type == io::EXN_ELEMENT_END)
		{
			const core::stringw name = xml->getNodeName();
			if (name == L"branch" && cur.Branch)
			{
				Branches.push_back(cur.Branch);
				cur.Branch = 0;
			}
			else if (name == L"child" && cur.Branch && cur.Child)
			{
				cur.Branch->Children.push_back(*cur.Child);
				delete cur.Child;
				cur.Child = 0;
			}
			else if (name == L"leaf" && cur.Branch && cur.Leaf)
			{
				cur.Branch->Leaves.push_back(*cur.Leaf);
				delete cur.Leaf;
				cur.Leaf = 0;
			}
		}
	}
	// Records whose end tag never came are discarded by the cursors.
}

void CTreeGenerator::addBranch(SBranch* branchType)
{
	Branches.push_back(branchType);
}

void CTreeGenerator::setRootIdRef(s32 rootIdRef)
{
	RootIdRef = rootIdRef;
}

CTreeGenerator::SBranch* CTreeGenerator::getBranchWithId(s32 id)
{
	for (core::list<SBranch*>::Iterator it = Branches.begin(); it != Branches.end(); ++it)
	{
		if ((*it)->Id == id)
			return *it;
	}
	return 0;
}

STreeMesh* CTreeGenerator::generateTree(s32 radialSegments, s32 seed, bool addLeaves, s32 cutoffLevel)
{
	STreeMesh* treeMesh = new STreeMesh();

	Seed = seed;
	LeafSeed = seed;
	RadialSegments = radialSegments;
	CutoffLevel = cutoffLevel;
	AddLeaves = addLeaves;
	Steps = 0;
	Depth = 0;
	Stopped = false;

	CMeshBuffer<video::S3DVertex>* buffer = new CMeshBuffer<video::S3DVertex>();
	treeMesh->setMeshBuffer(buffer);

	SBranch* root = getBranchWithId(RootIdRef);
	if (root)
		appendBranch(core::IdentityMatrix, root, 1.0f, 1.0f, Levels, buffer, treeMesh->Leaves);

	buffer->drop();
	return treeMesh;
}

s32 CTreeGenerator::getRadialSegments(s32 level) const
{
	if (Levels <= 0)
		return MIN_RADIAL_SEGMENTS;
	const s64 sides = (static_cast<s64>(RadialSegments) - 3) * level / Levels + 3;
	return clampToS32(core::clamp<s64>(sides, MIN_RADIAL_SEGMENTS, MAX_VERTICES));
}

bool CTreeGenerator::canAddGeometry(s32 level, const CMeshBuffer<video::S3DVertex>* buffer) const
{
	if (level <= CutoffLevel)
		return false;
	const u64 needed = 2 * (static_cast<u64>(getRadialSegments(level)) + 1);
	return buffer->Vertices.size() + needed <= MAX_VERTICES;
}

// True exactly when appendLeaves would draw anything for this branch.
bool CTreeGenerator::canAddLeaves(const SBranch* branch, s32 level,
	const core::array<STreeLeaf>& leaves) const
{
	if (!AddLeaves || leaves.size() >= MAX_LEAVES)
		return false;
	for (core::list<SLeaf>::ConstIterator it = branch->Leaves.begin(); it != branch->Leaves.end(); ++it)
	{
		if (treegen::isValueInRange(level, (*it).LevelRange))
			return true;
	}
	return false;
}

bool CTreeGenerator::isTreeFull(const CMeshBuffer<video::S3DVertex>* buffer,
	const core::array<STreeLeaf>& leaves) const
{
	const bool geometryFull = CutoffLevel >= Levels
		|| buffer->Vertices.size() + MIN_CYLINDER_VERTICES > MAX_VERTICES;
	const bool leavesFull = !AddLeaves || leaves.size() >= MAX_LEAVES;
	return geometryFull && leavesFull;
}

void CTreeGenerator::appendBranch(const core::matrix4& transform, SBranch* branch,
	f32 lengthScale, f32 radiusScale, s32 level,
	CMeshBuffer<video::S3DVertex>* buffer, core::array<STreeLeaf>& leaves)
{
	if (level <= 0 || Stopped)
		return;
	if (++Steps > MAX_STEPS || isTreeFull(buffer, leaves))
	{
		// Nothing more can come out of this tree: stop growing it.
		Stopped = true;
		return;
	}
	if (Depth >= MAX_DEPTH)
		return;

	const f32 length = treegen::getFloatFromValueRange(branch->Length, nextDraw(Seed)) * lengthScale;
	f32 radius = treegen::getFloatFromValueRange(branch->Radius, nextDraw(Seed));
	const f32 radiusEndScale = treegen::getFloatFromValueRange(branch->RadiusEnd, nextDraw(Seed)) * radiusScale;
	f32 radiusEnd = radius * radiusEndScale;
	radius *= radiusScale;
	if (level == 1)
		radiusEnd = 0.0f;

	// A cylinder that would not fit the 16-bit indices is left out.
	if (canAddGeometry(level, buffer))
	{
		BuildCylinder(buffer->Vertices, buffer->Indices, buffer->BoundingBox,
			length, radius, radiusEnd, getRadialSegments(level), transform,
			0.0f, 1.0f, video::SColor(255, 255, 255, 255), video::SColor(255, 255, 255, 255));
	}

	if (level > 1)
	{
		++Depth;
		appendChildren(transform, branch, length, lengthScale, radiusScale, radiusEndScale, level, buffer, leaves);
		--Depth;
	}

	if (AddLeaves)
		appendLeaves(transform, branch, length, level, leaves);
}

void CTreeGenerator::appendChildren(const core::matrix4& transform, SBranch* branch,
	f32 length, f32 lengthScale, f32 radiusScale, f32 radiusEndScale, s32 level,
	CMeshBuffer<video::S3DVertex>* buffer, core::array<STreeLeaf>& leaves)
{
	for (core::list<SBranchChild>::Iterator it = branch->Children.begin();
		it != branch->Children.end() && !Stopped; ++it)
	{
		const SBranchChild& rule = *it;
		SBranch* childBranch = getBranchWithId(rule.IdRef);
		if (!childBranch)
			continue;
		if (!treegen::isValueInRange(level, rule.LevelRange))
			continue;

		const s32 childLevel = clampToS32(static_cast<s64>(level)
			+ treegen::getIntFromValueRange(rule.RelativeLevel, nextDraw(Seed)));
		const s32 numChildren = treegen::getIntFromValueRange(rule.Count, nextDraw(Seed));
		const f32 positionRange = numChildren > 0
			? (rule.Position.Max - rule.Position.Min) / numChildren : 0.0f;
		f32 orientation = treegen::getRandomFloat(nextDraw(Seed), 0.0f, 360.0f);

		// A child whose level is not below its parent's would recurse without
		// end, so it is not grown; one below level 1 makes nothing anyway.
		const bool grown = childLevel >= 1 && childLevel < level;
		const u32 drawsPerChild = rule.Position.IsValue ? 6 : 7;

		for (s32 i = 0; i < numChildren && !Stopped; ++i)
		{
			// Children that can add nothing still use up their draws, so that
			// the rest of the tree keeps its shape; skip them in one step.
			if (!grown || (childLevel == 1 && !canAddGeometry(1, buffer)
				&& !canAddLeaves(childBranch, 1, leaves)))
			{
				const u32 segmentDraws = grown ? 3 : 0;
				skipDraws(Seed, static_cast<u32>(numChildren - i) * (drawsPerChild + segmentDraws));
				break;
			}

			const f32 childLengthScale = treegen::getFloatFromValueRange(rule.LengthScale, nextDraw(Seed)) * lengthScale;

			orientation += treegen::getFloatFromValueRange(rule.Orientation, nextDraw(Seed));
			if (orientation < 0.0f)
				orientation += 360.0f;
			else if (orientation > 360.0f)
				orientation -= 360.0f;

			const f32 gravity = treegen::getFloatFromValueRange(rule.GravityInfluence, nextDraw(Seed));
			const f32 childPitch = treegen::getFloatFromValueRange(rule.Pitch, nextDraw(Seed));

			// One counter value belongs to the position whether it is fixed or not.
			nextDraw(Seed);
			f32 position;
			if (rule.Position.IsValue)
				position = rule.Position.Value;
			else
				position = rule.Position.Min + i * positionRange
					+ treegen::getRandomFloat(nextDraw(Seed), 0.0f, 1.0f) * positionRange;

			const f32 childRadiusScale = ((1.0f - position) * radiusScale + radiusEndScale * position)
				* treegen::getFloatFromValueRange(rule.RadiusScale, nextDraw(Seed));

			core::matrix4 mat;
			mat.setRotationDegrees(core::vector3df(childPitch, orientation, 0.0f));
			mat[13] = length * position;
			mat = transform * mat;

			if (gravity != 0.0f)
				treegen::bendTowardsGround(mat, gravity);

			appendBranch(mat, childBranch, childLengthScale, childRadiusScale, childLevel, buffer, leaves);
		}
	}
}

void CTreeGenerator::appendLeaves(const core::matrix4& transform, SBranch* branch,
	f32 length, s32 level, core::array<STreeLeaf>& leaves)
{
	for (core::list<SLeaf>::Iterator it = branch->Leaves.begin(); it != branch->Leaves.end(); ++it)
	{
		if (leaves.size() >= MAX_LEAVES)
			return;
		const SLeaf& rule = *it;
		if (!treegen::isValueInRange(level, rule.LevelRange))
			continue;

		const s32 count = treegen::getIntFromValueRange(rule.Count, nextDraw(LeafSeed));
		for (s32 i = 0; i < count && leaves.size() < MAX_LEAVES; ++i)
		{
			const f32 width = treegen::getFloatFromValueRange(rule.Width, nextDraw(LeafSeed));
			const f32 height = treegen::getFloatFromValueRange(rule.Height, nextDraw(LeafSeed));
			const f32 scale = treegen::getFloatFromValueRange(rule.Scale, nextDraw(LeafSeed));
			const f32 position = treegen::getFloatFromValueRange(rule.Position, nextDraw(LeafSeed));
			const f32 roll = treegen::getFloatFromValueRange(rule.Roll, nextDraw(LeafSeed));
			const f32 anchor = treegen::getFloatFromValueRange(rule.Anchor, nextDraw(LeafSeed));

			// The translation of transform * (translation by length * position
			// along Y), without the rest of the product.
			STreeLeaf treeLeaf;
			treeLeaf.Position.set(0.0f, length * position, 0.0f);
			transform.transformVect(treeLeaf.Position);
			const s32 red = treegen::getIntFromValueRange(rule.Red, nextDraw(LeafSeed));
			const s32 green = treegen::getIntFromValueRange(rule.Green, nextDraw(LeafSeed));
			const s32 blue = treegen::getIntFromValueRange(rule.Blue, nextDraw(LeafSeed));
			const s32 alpha = treegen::getIntFromValueRange(rule.Alpha, nextDraw(LeafSeed));
			// Each channel keeps the low 8 bits, so intervals past 255 wrap.
			treeLeaf.Color.set(static_cast<u32>(alpha), static_cast<u32>(red),
				static_cast<u32>(green), static_cast<u32>(blue));
			treeLeaf.Size = core::dimension2df(scale * width, scale * height);
			treeLeaf.Roll = roll;

			if (rule.HasAxis)
			{
				treeLeaf.HasAxis = true;
				treeLeaf.Axis = rule.Axis;
				treeLeaf.Position += rule.Axis * (height * scale * anchor / 2.0f);
			}
			else
			{
				treeLeaf.HasAxis = false;
				treeLeaf.Axis.set(0.0f, 0.0f, 0.0f);
			}
			leaves.push_back(treeLeaf);
		}
	}
}

} // end namespace scene
} // end namespace irr

namespace irr
{
namespace scene
{
namespace treegen
{

// The loader above reads exactly these names; the design format's reference
// is checked against this table.
const SDesignName DESIGN_NAMES[] = {
	{0, L"root", L"ref", EDV_INT},
	{0, L"root", L"levels", EDV_INT},
	{0, L"branch", L"id", EDV_INT},
	{L"branch", L"length", 0, EDV_FLOAT_RANGE},
	{L"branch", L"radius", 0, EDV_FLOAT_RANGE},
	{L"branch", L"radiusEnd", 0, EDV_FLOAT_RANGE},
	{L"branch", L"child", L"ref", EDV_INT},
	{L"branch", L"child", L"level", EDV_INT},
	{L"branch", L"leaf", L"level", EDV_INT},
	{L"child", L"lengthScale", 0, EDV_FLOAT_RANGE},
	{L"child", L"radiusScale", 0, EDV_FLOAT_RANGE},
	{L"child", L"relativeLevel", 0, EDV_INT_RANGE},
	{L"child", L"levelRange", 0, EDV_INT_RANGE},
	{L"child", L"position", 0, EDV_FLOAT_RANGE},
	{L"child", L"orientation", 0, EDV_FLOAT_RANGE},
	{L"child", L"pitch", 0, EDV_FLOAT_RANGE},
	{L"child", L"gravity", 0, EDV_FLOAT_RANGE},
	{L"child", L"count", 0, EDV_INT_RANGE},
	{L"leaf", L"roll", 0, EDV_FLOAT_RANGE},
	{L"leaf", L"axis", 0, EDV_VECTOR},
	{L"leaf", L"anchor", 0, EDV_FLOAT_RANGE},
	{L"leaf", L"count", 0, EDV_INT_RANGE},
	{L"leaf", L"width", 0, EDV_FLOAT_RANGE},
	{L"leaf", L"height", 0, EDV_FLOAT_RANGE},
	{L"leaf", L"scale", 0, EDV_FLOAT_RANGE},
	{L"leaf", L"position", 0, EDV_FLOAT_RANGE},
	{L"leaf", L"levelRange", 0, EDV_INT_RANGE},
	{L"leaf", L"red", 0, EDV_INT_RANGE},
	{L"leaf", L"green", 0, EDV_INT_RANGE},
	{L"leaf", L"blue", 0, EDV_INT_RANGE},
	{L"leaf", L"alpha", 0, EDV_INT_RANGE},
	{0, 0, 0, EDV_INT},
};

} // end namespace treegen
} // end namespace scene
} // end namespace irr
