#include "CTreeGenerator.h"
#include "TreeDesignCheck.h"
#include "TreeGeneratorDetail.h"
#include "TreeLeafDraws.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <cmath>
#include <cwchar>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <emmintrin.h>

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
template<class Array>
void reserveFor(Array& array, u32 needed)
{
	if (array.allocated_size() < needed)
		array.reallocate(core::max_(needed, array.allocated_size() + array.allocated_size() / 2));
}

// A growing array of plain records for the generator's output while a tree
// grows: raw storage, grown by doubling with realloc and kept per thread, so
// that growing a tree allocates nothing once warm and its output is copied
// once, at its final size, into the engine's arrays. The records it holds
// (vertices, indices, leaves) are plain floats and integers whose copy
// constructors copy each field, so their bytes are moved as they are; every
// field is written before it is read.
template<class T>
class SOutArray
{
public:
	SOutArray()
		: Data(nullptr), Used(0), Allocated(0) {}
	~SOutArray() { std::free(static_cast<void*>(Data)); }
	SOutArray(const SOutArray&) = delete;
	SOutArray& operator=(const SOutArray&) = delete;

	u32 size() const { return Used; }
	u32 allocated_size() const { return Allocated; }
	T* pointer() { return Data; }
	const T* const_pointer() const { return Data; }
	T& operator[](u32 i) { return Data[i]; }
	const T& operator[](u32 i) const { return Data[i]; }

	void reallocate(u32 n)
	{
		if (n <= Allocated)
			return;
		static_assert(std::is_trivially_destructible<T>::value && std::is_standard_layout<T>::value,
			"records are moved as bytes");
		void* grown = std::realloc(static_cast<void*>(Data), static_cast<size_t>(n) * sizeof(T));
		if (!grown)
			throw std::bad_alloc();
		Data = static_cast<T*>(grown);
		Allocated = n;
	}

	void set_used(u32 n)
	{
		if (n > Allocated)
			reallocate(core::max_(n, 2 * Allocated));
		Used = n;
	}

	//! Copies the records into an engine array of exactly their number.
	void copyTo(core::array<T>& to) const
	{
		to.set_used(0);
		to.reallocate(Used);
		to.set_used(Used);
		if (Used)
			std::memcpy(static_cast<void*>(to.pointer()), static_cast<const void*>(Data),
				static_cast<size_t>(Used) * sizeof(T));
	}

	//! Gives back memory a huge tree took, keeping what usual trees need.
	void trim(u32 keep)
	{
		Used = 0;
		if (Allocated > keep)
		{
			std::free(static_cast<void*>(Data));
			Data = nullptr;
			Allocated = 0;
		}
	}

private:
	T* Data;
	u32 Used;
	u32 Allocated;
};

bool isSeparator(wchar_t c)
{
	return c == L',' || c == L';' || c == L' ' || c == L'\t';
}

} // end anonymous namespace

namespace treegen
{

// A number the design gives but a float cannot hold (1e39, nan written in
// a way the reader accepts) counts as not given at all, so that no
// infinity or NaN reaches the trees, their leaves or anything made from
// them; the attribute keeps its meaning for an absent one.
bool readFloatAttribute(io::IXMLReader* xml, const wchar_t* name, f32& value)
{
	if (!xml->getAttributeValue(name))
		return false;
	const f32 v = xml->getAttributeValueAsFloat(name);
	if (!std::isfinite(v))
		return false;
	value = v;
	return true;
}

// The reader saturates integers past 32 bits; such a number is not given.
bool readIntAttribute(io::IXMLReader* xml, const wchar_t* name, s32& value)
{
	const wchar_t* text = xml->getAttributeValue(name);
	if (!text)
		return false;
	const wchar_t* c = text;
	const bool negative = *c == L'-';
	if (*c == L'-' || *c == L'+')
		++c;
	s64 magnitude = 0;
	for (; *c >= L'0' && *c <= L'9'; ++c)
	{
		magnitude = magnitude * 10 + (*c - L'0');
		if (magnitude > 0x80000000LL)
			return false;
	}
	if (magnitude > (negative ? 0x80000000LL : 0x7fffffffLL))
		return false;
	value = xml->getAttributeValueAsInt(name);
	return true;
}

} // end namespace treegen

namespace
{

using treegen::readFloatAttribute;
using treegen::readIntAttribute;

f32 floatAttribute(io::IXMLReader* xml, const wchar_t* name)
{
	f32 value = 0.0f;
	readFloatAttribute(xml, name, value);
	return value;
}

s32 intAttribute(io::IXMLReader* xml, const wchar_t* name)
{
	s32 value = 0;
	readIntAttribute(xml, name, value);
	return value;
}

CTreeGenerator::SValueRange<f32> getValueRangeFloatFromXML(io::IXMLReader* xml)
{
	f32 value;
	if (readFloatAttribute(xml, L"value", value))
		return CTreeGenerator::SValueRange<f32>(value);
	return CTreeGenerator::SValueRange<f32>(floatAttribute(xml, L"min"), floatAttribute(xml, L"max"));
}

CTreeGenerator::SValueRange<s32> getValueRangeIntFromXML(io::IXMLReader* xml)
{
	s32 value;
	if (readIntAttribute(xml, L"value", value))
		return CTreeGenerator::SValueRange<s32>(value);
	return CTreeGenerator::SValueRange<s32>(intAttribute(xml, L"min"), intAttribute(xml, L"max"));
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
	SDesignCursors()
		: Branch(nullptr), Child(nullptr), Leaf(nullptr) {}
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
		readIntAttribute(xml, L"ref", cur.Child->IdRef);
		s32 level;
		if (readIntAttribute(xml, L"level", level))
			cur.Child->RelativeLevel = CTreeGenerator::SValueRange<s32>(level);
	}
	else if (name == L"leaf")
	{
		cur.Leaf = new CTreeGenerator::SLeaf();
		s32 level;
		if (readIntAttribute(xml, L"level", level))
			cur.Leaf->LevelRange = CTreeGenerator::SValueRange<s32>(level);
	}
	else if (name == L"length")
		cur.Branch->Length = getValueRangeFloatFromXML(xml);
	else if (name == L"radius")
		cur.Branch->Radius = getValueRangeFloatFromXML(xml);
	else if (name == L"radiusEnd")
		cur.Branch->RadiusEnd = getValueRangeFloatFromXML(xml);
}

} // end anonymous namespace

namespace
{

// The engine's matrix and vector operations, four lanes at a time. Each lane
// does exactly the scalar code's multiplications and additions in the same
// order, in single precision, so every result is the same to the bit.
struct SColumns
{
	explicit SColumns(const core::matrix4& m)
	{
		const f32* p = m.pointer();
		C[0] = _mm_loadu_ps(p);
		C[1] = _mm_loadu_ps(p + 4);
		C[2] = _mm_loadu_ps(p + 8);
		C[3] = _mm_loadu_ps(p + 12);
	}

	//! matrix4::transformVect: ((x * M0 + y * M4) + z * M8) + M12, per row.
	__m128 transform(f32 x, f32 y, f32 z) const
	{
		return _mm_add_ps(rotate(x, y, z), C[3]);
	}

	//! matrix4::rotateVect: (x * M0 + y * M4) + z * M8, per row.
	__m128 rotate(f32 x, f32 y, f32 z) const
	{
		return _mm_add_ps(_mm_add_ps(_mm_mul_ps(C[0], _mm_set1_ps(x)), _mm_mul_ps(C[1], _mm_set1_ps(y))),
			_mm_mul_ps(C[2], _mm_set1_ps(z)));
	}

	__m128 C[4];
};

//! matrix4::operator*, all sixteen elements.
core::matrix4 multiply(const core::matrix4& a, const core::matrix4& b)
{
	const SColumns m1(a);
	const f32* m2 = b.pointer();
	core::matrix4 m3(core::matrix4::EM4CONST_NOTHING);
	f32* out = m3.pointer();
	for (s32 c = 0; c < 4; ++c)
	{
		const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(
								 _mm_mul_ps(m1.C[0], _mm_set1_ps(m2[4 * c])), _mm_mul_ps(m1.C[1], _mm_set1_ps(m2[4 * c + 1]))),
						      _mm_mul_ps(m1.C[2], _mm_set1_ps(m2[4 * c + 2]))),
			_mm_mul_ps(m1.C[3], _mm_set1_ps(m2[4 * c + 3])));
		_mm_storeu_ps(out + 4 * c, sum);
	}
	return m3;
}

core::vector3df toVector(__m128 v)
{
	alignas(16) f32 f[4];
	_mm_store_ps(f, v);
	return core::vector3df(f[0], f[1], f[2]);
}

//! matrix4::setRotationRadians of (x, y, 0) on an identity matrix, from the
//! cosines and sines of x and y: cos 0 and sin 0 are exactly 1 and 0, so
//! they need not be taken, and the engine's order of operations is kept.
void setRotationFromCosSin(core::matrix4& m, f64 cr, f64 sr, f64 cp, f64 sp)
{
	const f64 cy = 1.0;
	const f64 sy = 0.0;

	m[0] = (f32)(cp * cy);
	m[1] = (f32)(cp * sy);
	m[2] = (f32)(-sp);

	const f64 srsp = sr * sp;
	const f64 crsp = cr * sp;

	m[4] = (f32)(srsp * cy - cr * sy);
	m[5] = (f32)(srsp * sy + cr * cy);
	m[6] = (f32)(sr * cp);

	m[8] = (f32)(crsp * cy + sr * sy);
	m[9] = (f32)(crsp * sy - sr * cy);
	m[10] = (f32)(cr * cp);
}

void setRotationXY(core::matrix4& m, f32 x, f32 y)
{
	setRotationFromCosSin(m, cos(x), sin(x), cos(y), sin(y));
}

//! The same for (x, 0, 0).
void setRotationX(core::matrix4& m, f32 x)
{
	setRotationFromCosSin(m, cos(x), sin(x), 1.0, 0.0);
}

} // end anonymous namespace

namespace treegen
{

f32 getRandomFloat(s32 seed, f32 min, f32 max)
{
	u32 s = static_cast<u32>(seed);
	s = s ^ (s << 13);
	const u32 h = (s * (s * s * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
	// 1 - h / 2^30 in single precision. In double it is exact (an integer of
	// at most 31 bits over a power of two), so rounding it to a float is
	// rounding the integer 2^30 - h to a float and scaling that exactly.
	const f32 x = static_cast<f32>(static_cast<s32>(0x40000000 - static_cast<s32>(h))) * (1.0f / 1073741824.0f);
	return min + (max - min) * (x + 1.0f) / 2.0f;
}

s32 getRandomInt(s32 seed, s32 min, s32 max)
{
	// Rounds to the nearest integer with halves going up, below zero too, so
	// that a relative level drawn from -2 to -1 gives -2 or -1, never 0.
	const f32 value = getRandomFloat(seed, static_cast<f32>(min), static_cast<f32>(max)) + 0.5f;
	// Bounds near the ends of the integer range can round past them as floats.
	if (!(value < 2147483648.0f))
		return 0x7fffffff;
	if (value < -2147483648.0f)
		return -0x7fffffff - 1;
	// floorf, by truncating and stepping down below zero: exact, since a
	// float this large either converts exactly or is a whole number already.
	const s32 truncated = static_cast<s32>(value);
	return static_cast<f32>(truncated) > value ? truncated - 1 : truncated;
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
	// Out of a float's range or not a number: as if the component were missing.
	return std::isfinite(value) ? value : 0.0f;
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
	setRotationX(bend, angle);
	mat = multiply(mat, bend);
}

} // end namespace treegen

namespace
{

// The unit circle at a cylinder's ring vertices, and their U coordinates.
struct SRing
{
	void make(s32 radialSegments)
	{
		const s32 ringSize = radialSegments + 1;
		const f32 twoPi = 6.2831855f;
		Cos.resize(ringSize);
		Sin.resize(ringSize);
		U.resize(ringSize);
		for (s32 i = 0; i < ringSize; ++i)
		{
			const f32 angle = i * twoPi / radialSegments;
			Cos[i] = cosf(angle);
			Sin[i] = sinf(angle);
			U[i] = static_cast<f32>(i) / radialSegments;
		}
	}

	std::vector<f32> Cos;
	std::vector<f32> Sin;
	std::vector<f32> U;
};

template<class VertexArray, class IndexArray>
void buildCylinder(VertexArray& vertexArray, IndexArray& indexArray, core::aabbox3df& boundingBox,
	f32 height, f32 startRadius, f32 endRadius, s32 radialSegments, const SRing& ring,
	const core::matrix4& transform, f32 startTCoordY, f32 endTCoordY,
	video::SColor startColor, video::SColor endColor)
{
	const u32 firstVertex = vertexArray.size();
	const u16 vertexIndex = static_cast<u16>(firstVertex);
	const s32 ringSize = radialSegments + 1;
	const u32 firstIndex = indexArray.size();

	// Both rings are written in one pass; the arrays grow geometrically, as
	// push_back would.
	reserveFor(vertexArray, firstVertex + 2 * static_cast<u32>(ringSize));
	reserveFor(indexArray, firstIndex + 6 * static_cast<u32>(radialSegments));
	vertexArray.set_used(firstVertex + 2 * static_cast<u32>(ringSize));
	indexArray.set_used(firstIndex + 6 * static_cast<u32>(radialSegments));
	video::S3DVertex* const baseRing = vertexArray.pointer() + firstVertex;
	video::S3DVertex* const tipRing = baseRing + ringSize;
	u16* index = indexArray.pointer() + firstIndex;

	const SColumns m(transform);
	__m128 boxMin = _mm_setr_ps(boundingBox.MinEdge.X, boundingBox.MinEdge.Y, boundingBox.MinEdge.Z, 0.0f);
	__m128 boxMax = _mm_setr_ps(boundingBox.MaxEdge.X, boundingBox.MaxEdge.Y, boundingBox.MaxEdge.Z, 0.0f);
	for (s32 i = 0; i < ringSize; ++i)
	{
		const f32 c = ring.Cos[i];
		const f32 s = ring.Sin[i];
		const core::vector3df normal = toVector(m.rotate(c, 0.0f, s));
		const f32 u = ring.U[i];

		// dir * radius, with the zero Y multiplied too (it keeps its sign).
		const __m128 base = m.transform(c * startRadius, 0.0f * startRadius, s * startRadius);
		video::S3DVertex& b = baseRing[i];
		b.Pos = toVector(base);
		b.Normal = normal;
		b.Color = startColor;
		b.TCoords.set(u, startTCoordY);
		// aabbox3d::addInternalPoint: a coordinate below the minimum (above
		// the maximum) replaces it, which is what MINPS (MAXPS) do.
		boxMin = _mm_min_ps(base, boxMin);
		boxMax = _mm_max_ps(base, boxMax);

		const __m128 tip = m.transform(c * endRadius, height, s * endRadius);
		video::S3DVertex& t = tipRing[i];
		t.Pos = toVector(tip);
		t.Normal = normal;
		t.Color = endColor;
		t.TCoords.set(u, endTCoordY);
		boxMin = _mm_min_ps(tip, boxMin);
		boxMax = _mm_max_ps(tip, boxMax);

		if (i != ringSize - 1)
		{
			// (i + 1) % ringSize, below the last vertex of the ring.
			const s32 i2 = i + 1;
			index[0] = static_cast<u16>(vertexIndex + i);
			index[1] = static_cast<u16>(vertexIndex + ringSize + i);
			index[2] = static_cast<u16>(vertexIndex + i2);
			index[3] = static_cast<u16>(vertexIndex + ringSize + i);
			index[4] = static_cast<u16>(vertexIndex + ringSize + i2);
			index[5] = static_cast<u16>(vertexIndex + i2);
			index += 6;
		}
	}
	boundingBox.MinEdge = toVector(boxMin);
	boundingBox.MaxEdge = toVector(boxMax);
}

} // end anonymous namespace

void BuildCylinder(core::array<video::S3DVertex>& vertexArray,
	core::array<u16>& indexArray, core::aabbox3df& boundingBox,
	f32 height, f32 startRadius, f32 endRadius, s32 radialSegments,
	const core::matrix4& transform, f32 startTCoordY, f32 endTCoordY,
	video::SColor startColor, video::SColor endColor)
{
	// Two rings of more than 32768 vertices cannot be indexed with 16 bits,
	// nor vertices past the last one 16 bits reach.
	if (radialSegments <= 0 || radialSegments > 32767
		|| static_cast<u64>(vertexArray.size()) + 2 * (static_cast<u64>(radialSegments) + 1) > CTreeGenerator::MAX_VERTICES)
		return;
	SRing ring;
	ring.make(radialSegments);
	buildCylinder(vertexArray, indexArray, boundingBox, height, startRadius, endRadius,
		radialSegments, ring, transform, startTCoordY, endTCoordY, startColor, endColor);
}

// ---------------------------------------------------------------- the plan

namespace
{

// Levels a rule applies at, Lo to Hi inclusive; empty when Lo > Hi.
struct SLevelWindow
{
	s32 Lo;
	s32 Hi;

	bool contains(s32 level) const { return Lo <= level && level <= Hi; }
};

SLevelWindow windowOf(const CTreeGenerator::SValueRange<s32>& range)
{
	if (range.IsValue)
		return SLevelWindow{range.Value, range.Value};
	// An interval with Min above Max holds no level.
	return SLevelWindow{range.Min, range.Max};
}

SLevelWindow clip(SLevelWindow w, s32 lo, s32 hi)
{
	return SLevelWindow{core::max_(w.Lo, lo), core::min_(w.Hi, hi)};
}

// A value drawn the same whatever the counter: the draw cannot change the
// shape of what follows.
bool isFixed(const CTreeGenerator::SValueRange<s32>& range)
{
	return range.IsValue || range.Min == range.Max;
}

struct SPlanChild
{
	const CTreeGenerator::SBranchChild* Rule;
	u32 Type;
	SLevelWindow Window;
	bool FixedShape; // count and relative level do not depend on the counter
};

struct SPlanLeaf
{
	const CTreeGenerator::SLeaf* Rule;
	SLevelWindow Window;
	bool MayMakeLeaves; // its count can come out above 0
	treegen::SLeafDraws Draws;
};

} // end anonymous namespace

struct CTreeGenerator::SGrowPlan
{
	struct SType
	{
		const SBranch* Branch;
		std::vector<SPlanChild> Children;
		std::vector<SPlanLeaf> Leaves;
		// The lowest level at which this type's own rules can make a leaf,
		// and the lowest at which a type grown below it can (INT_MAX: none).
		s32 OwnLeafLevel;
		s32 BelowLeafLevel;
		// The levels at which its own rules can make a leaf, as disjoint
		// windows in ascending order.
		std::vector<SLevelWindow> LeafLevels;
	};

	std::vector<SType> Types;
	s32 Root; // index into Types, or -1
	s32 Levels;
	s32 TreeLeafLevel; // lowest level at which any leaf of the tree can come
	// Handed out by keepDesign: outlives the design it was built from.
	mutable std::atomic<bool> Kept{false};
};

namespace
{

// Builds the index of a design. Rules that can never apply are left out
// (they make no draws): child rules naming no branch type or outside the
// levels 2 to Levels that can have children, leaf rules outside 1 to
// Levels. Only the first branch type of an id can ever be found. Cost:
// linear in the design.
CTreeGenerator::SGrowPlan* buildPlan(const core::list<CTreeGenerator::SBranch*>& branches,
	s32 rootIdRef, s32 levels)
{
	typedef CTreeGenerator::SGrowPlan Plan;
	Plan* plan = new Plan();
	plan->Levels = levels;
	plan->Root = -1;
	plan->TreeLeafLevel = INT_MAX;

	std::unordered_map<s32, u32> typeOfId;
	for (core::list<CTreeGenerator::SBranch*>::ConstIterator it = branches.begin(); it != branches.end(); ++it)
	{
		if (typeOfId.count((*it)->Id))
			continue;
		typeOfId[(*it)->Id] = static_cast<u32>(plan->Types.size());
		Plan::SType type;
		type.Branch = *it;
		type.OwnLeafLevel = INT_MAX;
		type.BelowLeafLevel = INT_MAX;
		plan->Types.push_back(type);
	}
	const auto root = typeOfId.find(rootIdRef);
	if (root != typeOfId.end())
		plan->Root = static_cast<s32>(root->second);
	if (levels <= 0)
		return plan;

	for (Plan::SType& type : plan->Types)
	{
		for (core::list<CTreeGenerator::SBranchChild>::ConstIterator it = type.Branch->Children.begin();
			it != type.Branch->Children.end(); ++it)
		{
			const auto target = typeOfId.find((*it).IdRef);
			const SLevelWindow w = clip(windowOf((*it).LevelRange), 2, levels);
			if (target == typeOfId.end() || w.Lo > w.Hi)
				continue;
			type.Children.push_back(SPlanChild{&*it, target->second, w,
				isFixed((*it).Count) && isFixed((*it).RelativeLevel)});
		}
		for (core::list<CTreeGenerator::SLeaf>::ConstIterator it = type.Branch->Leaves.begin();
			it != type.Branch->Leaves.end(); ++it)
		{
			const SLevelWindow w = clip(windowOf((*it).LevelRange), 1, levels);
			if (w.Lo > w.Hi)
				continue;
			const CTreeGenerator::SValueRange<s32>& count = (*it).Count;
			const bool may = count.IsValue ? count.Value > 0 : core::max_(count.Min, count.Max) > 0;
			type.Leaves.push_back(SPlanLeaf{&*it, w, may, treegen::SLeafDraws(*it)});
			if (may)
			{
				type.OwnLeafLevel = core::min_(type.OwnLeafLevel, w.Lo);
				type.LeafLevels.push_back(w);
			}
		}
		std::sort(type.LeafLevels.begin(), type.LeafLevels.end(),
			[](const SLevelWindow& a, const SLevelWindow& b) { return a.Lo < b.Lo; });
		std::vector<SLevelWindow> merged;
		for (const SLevelWindow& w : type.LeafLevels)
		{
			if (!merged.empty() && s64(w.Lo) <= s64(merged.back().Hi) + 1)
				merged.back().Hi = core::max_(merged.back().Hi, w.Hi);
			else
				merged.push_back(w);
		}
		type.LeafLevels.swap(merged);
	}

	// BelowLeafLevel(t) = the least OwnLeafLevel over the types reachable
	// from t by one or more child rules. Types in order of their own level
	// spread it backwards along the rules to every type not yet reached, so
	// each type and rule is handled once.
	const u32 n = static_cast<u32>(plan->Types.size());
	std::vector<u32> firstParent(n + 1, 0);
	for (const Plan::SType& type : plan->Types)
		for (const SPlanChild& c : type.Children)
			++firstParent[c.Type + 1];
	for (u32 i = 0; i < n; ++i)
		firstParent[i + 1] += firstParent[i];
	std::vector<u32> parents(firstParent[n]);
	std::vector<u32> fill(firstParent.begin(), firstParent.end() - 1);
	for (u32 t = 0; t < n; ++t)
		for (const SPlanChild& c : plan->Types[t].Children)
			parents[fill[c.Type]++] = t;

	std::vector<u32> order(n);
	for (u32 i = 0; i < n; ++i)
		order[i] = i;
	std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return plan->Types[a].OwnLeafLevel < plan->Types[b].OwnLeafLevel; });
	std::vector<u32> queue;
	for (u32 source : order)
	{
		const s32 level = plan->Types[source].OwnLeafLevel;
		if (level == INT_MAX)
			break;
		// Parents of source get level unless something lower reached them.
		queue.assign(1, source);
		while (!queue.empty())
		{
			const u32 t = queue.back();
			queue.pop_back();
			for (u32 k = firstParent[t]; k < firstParent[t + 1]; ++k)
			{
				Plan::SType& parent = plan->Types[parents[k]];
				if (parent.BelowLeafLevel != INT_MAX)
					continue;
				parent.BelowLeafLevel = level;
				queue.push_back(parents[k]);
			}
		}
	}
	if (plan->Root >= 0)
	{
		const Plan::SType& r = plan->Types[plan->Root];
		plan->TreeLeafLevel = core::min_(r.OwnLeafLevel, r.BelowLeafLevel);
	}
	return plan;
}

} // end anonymous namespace

// ---------------------------------------------------------------- growing

namespace
{

// How much work one tree may take. Only the output limits cut a design, and
// only this budget, paid for by them, stops one that outputs too little for
// its work:
//
// A step is: entering a branch (its three draws and at most one cylinder;
// deep in the tree it costs more, below),
// starting a child rule, passing over a batch of children, one leaf rule,
// one leaf, 32 rules looked at, or entering a branch in a counted-only
// subtree (below). Each takes a bounded time, so the tree ends after at most
// GROWTH_BUDGET steps: there is no recursion, no loop whose length a design
// sets without paying steps for it (child loops are paid per child or skip
// all their remaining children at once; leaf loops stop at MAX_LEAVES), and
// the stacks grow by one entry per entered branch.
//
// The stacks hold one entry per branch on the way down. So that their memory
// stays bounded too, a branch entered below DEPTH_PER_STEP others costs one
// step more for every further DEPTH_PER_STEP: reaching depth d costs more
// than d * d / (2 * DEPTH_PER_STEP) steps, so the stacks never hold more
// than sqrt(2 * DEPTH_PER_STEP * GROWTH_BUDGET), about 104,000 entries
// (some 15 MB). A tree of up to DEPTH_PER_STEP levels pays nothing extra.
//
// What keeps the budget out of a sensible design's way: a subtree that can
// add nothing (its levels are all at or below the cutoff or the mesh has no
// room for the smallest cylinder, and none of its leaf rules can make a leaf
// or leaves are off or full) is not grown but only counted: its draws are
// replayed without any geometry, and a subtree whose shape does not depend
// on its draws is counted once per branch type and level. Once neither
// geometry nor leaves can come any more, the tree is finished at once. So
// nearly every step grows a cylinder or a leaf, or leads to one; a design
// hits the budget only after GROWTH_STEPS_PER_OUTPUT steps for every vertex
// and leaf the tree can hold, which is work no output justifies.
const u64 GROWTH_STEPS_PER_OUTPUT = 64;
const u64 GROWTH_BUDGET = GROWTH_STEPS_PER_OUTPUT
	* (CTreeGenerator::MAX_VERTICES + CTreeGenerator::MAX_LEAVES);
const u32 RULES_PER_STEP = 32;
const u64 DEPTH_PER_STEP = 1024;
// Counted subtrees remembered per tree (a few MB at most); beyond, they are
// counted again when met again, which the budget pays for.
const size_t MAX_COUNTED = 1u << 16;

const video::SColor OPAQUE_WHITE(255, 255, 255, 255);

typedef CTreeGenerator::SGrowPlan::SType SPlanType;

// Draws used by a subtree that is only counted.
struct SCount
{
	u32 BranchDraws;
	u32 LeafDraws;
};

// A branch being grown: the state that the recursive description keeps on
// the call stack.
struct SGrowFrame
{
	// Every field set once, without zeroing the frame and making an
	// identity matrix first: a frame is made for every branch.
	SGrowFrame(const core::matrix4& transform, const SPlanType* type, f32 length, f32 lengthScale,
		f32 radiusScale, f32 radiusEndScale, s32 level)
		: Transform(transform), Type(type), Length(length), LengthScale(lengthScale),
		  RadiusScale(radiusScale), RadiusEndScale(radiusEndScale), Level(level), NextRule(0),
		  ChildRule(nullptr), ChildLevel(0), ChildCount(0), ChildIndex(0), PositionRange(0.0f),
		  Orientation(0.0f), ChildGrown(false)
	{
	}

	core::matrix4 Transform;
	const SPlanType* Type;
	f32 Length;
	f32 LengthScale;
	f32 RadiusScale;
	f32 RadiusEndScale;
	s32 Level;
	u32 NextRule;
	// The child rule being worked through, if ChildRule is set.
	const SPlanChild* ChildRule;
	s32 ChildLevel;
	s32 ChildCount;
	s32 ChildIndex;
	f32 PositionRange;
	f32 Orientation;
	bool ChildGrown;
};

struct SCountFrame
{
	u32 Type;
	s32 Level;
	u32 StartBranch;
	u32 StartLeaf;
	u32 NextRule;
	bool Fixed;
	// the child rule being worked through
	const SPlanChild* ChildRule;
	s32 ChildLevel;
	s32 ChildCount;
	s32 ChildIndex;
	u32 DrawsPerChild;
};

// Where a child grows and with what scales, from its draws.
struct SChildPlace
{
	core::matrix4 Transform;
	f32 LengthScale;
	f32 RadiusScale;
	f32 Orientation; // the rule's running angle after this child
	s32 Seed;	 // the counter value of the child's first draw
	s32 Index;	 // which child of the rule
};

// The draws of a branch's own segment: length, radius, tip factor.
const u32 TWIG_DRAWS = 3;

// Storage a thread reuses from one tree to the next.
struct SGrowthScratch
{
	SOutArray<video::S3DVertex> Vertices;
	SOutArray<u16> Indices;
	SOutArray<STreeLeaf> Leaves;
	std::vector<SGrowFrame> Stack;
	std::vector<SCountFrame> CountStack;
	std::vector<SRing> Rings;

	//! After a tree: memory beyond what a usual tree takes is given back.
	void trim()
	{
		Vertices.trim(1u << 14);
		Indices.trim(3u << 14);
		Leaves.trim(1u << 13);
		if (Stack.capacity() > 4096)
			std::vector<SGrowFrame>().swap(Stack);
		if (CountStack.capacity() > 4096)
			std::vector<SCountFrame>().swap(CountStack);
	}
};

// Everything one generateTree call changes: its arguments, the two draw
// counters and the growing tree.
struct SGrowth
{
	SGrowth(const CTreeGenerator::SGrowPlan& plan, s32 radialSegments, s32 seed,
		bool addLeaves, s32 cutoffLevel, SGrowthScratch& scratch)
		: Plan(plan), RadialSegments(radialSegments), CutoffLevel(cutoffLevel),
		  AddLeaves(addLeaves), Seed(seed), LeafSeed(seed), Vertices(scratch.Vertices),
		  Indices(scratch.Indices), Leaves(scratch.Leaves), Steps(0), Stopped(false),
		  Stack(scratch.Stack), CountStack(scratch.CountStack), Rings(scratch.Rings)
	{
		Vertices.set_used(0);
		Indices.set_used(0);
		Leaves.set_used(0);
		Stack.clear();
		CountStack.clear();
		// The engine's default box, grown around every vertex.
		BoundingBox = core::aabbox3df(-1, -1, -1, 1, 1, 1);
	}

	//! Hands the tree over to its mesh buffer and leaf array.
	void finish(CMeshBuffer<video::S3DVertex>* buffer, core::array<STreeLeaf>& leaves) const
	{
		Vertices.copyTo(buffer->Vertices);
		Indices.copyTo(buffer->Indices);
		buffer->BoundingBox = BoundingBox;
		Leaves.copyTo(leaves);
	}

	void grow();

	s32 radialSegmentsAt(s32 level) const;
	bool fits(s32 level) const;
	bool meshFull() const;
	bool leavesOpen() const;
	bool isFinished() const;
	bool mayAddAnything(const SPlanType& type, s32 level) const;
	void pay(u64 steps);

	void enter(const core::matrix4& transform, const SPlanType& type,
		f32 lengthScale, f32 radiusScale, s32 level);
	bool startNextRule(SGrowFrame& frame);
	void stepChild(u32 frameIndex);
	void placeChild(const SGrowFrame& frame, const CTreeGenerator::SBranchChild& rule, s32 i, s32& seed,
		f32& orientation, SChildPlace& child) const;
	void placeTwigs(const SGrowFrame& frame, const CTreeGenerator::SBranchChild& rule, s32 first,
		u32 drawsPerChild);
	void appendLeaves(const SGrowFrame& frame);
	bool appendCylinder(const core::matrix4& transform, f32 length, f32 radius, f32 radiusEnd, s32 level);

	SCount count(u32 type, s32 level, bool& fixed);

	const CTreeGenerator::SGrowPlan& Plan;
	const s32 RadialSegments;
	const s32 CutoffLevel;
	const bool AddLeaves;
	s32 Seed;
	s32 LeafSeed;
	SOutArray<video::S3DVertex>& Vertices;
	SOutArray<u16>& Indices;
	SOutArray<STreeLeaf>& Leaves;
	core::aabbox3df BoundingBox;
	u64 Steps;
	bool Stopped;

	std::vector<SGrowFrame>& Stack;
	std::vector<SCountFrame>& CountStack;
	std::vector<SRing>& Rings; // by number of sides
	std::unordered_map<u64, SCount> Counted;
	// Twigs of the rule being worked through, placed ahead (see placeTwigs).
	static constexpr u32 TWIGS_PLACED = 16;
	SChildPlace Twigs[TWIGS_PLACED];
	u32 TwigAt = 0;
	u32 TwigCount = 0;
	static constexpr s32 SIDES_REMEMBERED = 64;
	mutable s32 SidesAt[SIDES_REMEMBERED] = {}; // 0: not yet known
};

u64 countKey(u32 type, s32 level)
{
	return (static_cast<u64>(type) << 32) | static_cast<u32>(level);
}

void SGrowth::pay(u64 steps)
{
	Steps += steps;
	if (Steps > GROWTH_BUDGET)
		Stopped = true;
}

s32 SGrowth::radialSegmentsAt(s32 level) const
{
	// A division per branch shows in small twigs: the usual levels are
	// worked out once per tree.
	const bool remembered = level >= 0 && level < SIDES_REMEMBERED;
	if (remembered && SidesAt[level])
		return SidesAt[level];
	s32 sides = MIN_RADIAL_SEGMENTS;
	if (Plan.Levels > 0)
	{
		const s64 n = (static_cast<s64>(RadialSegments) - 3) * level / Plan.Levels + 3;
		sides = clampToS32(core::clamp<s64>(n, MIN_RADIAL_SEGMENTS, CTreeGenerator::MAX_VERTICES));
	}
	if (remembered)
		SidesAt[level] = sides;
	return sides;
}

bool SGrowth::fits(s32 level) const
{
	if (level <= CutoffLevel)
		return false;
	const u64 needed = 2 * (static_cast<u64>(radialSegmentsAt(level)) + 1);
	return Vertices.size() + needed <= CTreeGenerator::MAX_VERTICES;
}

bool SGrowth::meshFull() const
{
	return Vertices.size() + MIN_CYLINDER_VERTICES > CTreeGenerator::MAX_VERTICES;
}

bool SGrowth::leavesOpen() const
{
	return AddLeaves && Leaves.size() < CTreeGenerator::MAX_LEAVES;
}

bool SGrowth::isFinished() const
{
	const bool noGeometry = CutoffLevel >= Plan.Levels || meshFull();
	const bool noLeaves = !leavesOpen() || Plan.TreeLeafLevel > Plan.Levels;
	return noGeometry && noLeaves;
}

// False only when growing a branch of this type at this level could add
// nothing: no cylinder anywhere in its subtree and no leaf.
bool SGrowth::mayAddAnything(const SPlanType& type, s32 level) const
{
	if (level > CutoffLevel && !meshFull())
		return true;
	if (!leavesOpen())
		return false;
	if (level > 1 && type.BelowLeafLevel <= level - 1)
		return true;
	if (type.OwnLeafLevel > level)
		return false;
	// The last window starting at or below level is the only one that can
	// hold it.
	const auto after = std::upper_bound(type.LeafLevels.begin(), type.LeafLevels.end(), level,
		[](s32 l, const SLevelWindow& w) { return l < w.Lo; });
	return after != type.LeafLevels.begin() && (after - 1)->contains(level);
}

void SGrowth::grow()
{
	if (Plan.Root < 0 || Plan.Levels <= 0)
		return;
	Stack.reserve(64);
	enter(core::IdentityMatrix, Plan.Types[Plan.Root], 1.0f, 1.0f, Plan.Levels);
	while (!Stack.empty() && !Stopped)
	{
		const u32 top = static_cast<u32>(Stack.size() - 1);
		SGrowFrame& frame = Stack[top];
		if (frame.ChildRule && frame.ChildIndex < frame.ChildCount)
		{
			stepChild(top);
			continue;
		}
		if (frame.Level > 1 && startNextRule(frame))
			continue;
		// All children are done: the branch's leaves come after theirs.
		if (AddLeaves)
			appendLeaves(frame);
		Stack.pop_back();
	}
}

// The segment of a branch: its draws and its cylinder. Its children and
// leaves follow as the frame is worked through.
void SGrowth::enter(const core::matrix4& transform, const SPlanType& type,
	f32 lengthScale, f32 radiusScale, s32 level)
{
	pay(1 + Stack.size() / DEPTH_PER_STEP);
	if (Stopped)
		return;
	if (isFinished())
	{
		// Nothing more can come out of this tree.
		Stopped = true;
		return;
	}
	const CTreeGenerator::SBranch* branch = type.Branch;
	const f32 length = treegen::getFloatFromValueRange(branch->Length, nextDraw(Seed)) * lengthScale;
	f32 radius = treegen::getFloatFromValueRange(branch->Radius, nextDraw(Seed));
	const f32 radiusEndScale = treegen::getFloatFromValueRange(branch->RadiusEnd, nextDraw(Seed)) * radiusScale;
	f32 radiusEnd = radius * radiusEndScale;
	radius *= radiusScale;
	if (level == 1)
		radiusEnd = 0.0f;

	// A cylinder that would not fit the 16-bit indices is left out.
	if (fits(level))
		appendCylinder(transform, length, radius, radiusEnd, level);

	Stack.emplace_back(transform, &type, length, lengthScale, radiusScale, radiusEndScale, level);
}

// Whether every vertex of a cylinder is sure to be finite: positions and
// normals are sums of three products of a matrix element and a value of at
// most the radius, height or 1, plus a translation, so with all of them
// below 1e18 nothing comes near a float's limit (3.4e38).
bool isSurelyFinite(const core::matrix4& m, f32 length, f32 radius, f32 radiusEnd)
{
	const f32 LIMIT = 1e18f;
	bool small = fabsf(length) <= LIMIT && fabsf(radius) <= LIMIT && fabsf(radiusEnd) <= LIMIT;
	for (s32 i = 0; i < 16; ++i)
		small = small && fabsf(m[i]) <= LIMIT;
	return small;
}

bool SGrowth::appendCylinder(const core::matrix4& transform, f32 length, f32 radius, f32 radiusEnd, s32 level)
{
	const s32 sides = radialSegmentsAt(level);
	if (sides > 32767)
		return false; // cannot be indexed with 16 bits (and never fits anyway)
	if (static_cast<size_t>(sides) >= Rings.size())
		Rings.resize(sides + 1);
	SRing& ring = Rings[sides];
	if (ring.Cos.empty())
		ring.make(sides);

	SOutArray<video::S3DVertex>& vertices = Vertices;
	SOutArray<u16>& indices = Indices;
	const u32 firstVertex = vertices.size();
	const u32 firstIndex = indices.size();
	const core::aabbox3df box = BoundingBox;
	buildCylinder(vertices, indices, BoundingBox, length, radius, radiusEnd,
		sides, ring, transform, 0.0f, 1.0f, OPAQUE_WHITE, OPAQUE_WHITE);
	if (isSurelyFinite(transform, length, radius, radiusEnd))
		return true;
	// Numbers that overflowed a float on the way (a huge design, many
	// levels of growing lengths) make no cylinder, as one beyond the index
	// limit makes none.
	for (u32 i = firstVertex; i < vertices.size(); ++i)
	{
		const core::vector3df& p = vertices[i].Pos;
		const core::vector3df& n = vertices[i].Normal;
		if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z)
			|| !std::isfinite(n.X) || !std::isfinite(n.Y) || !std::isfinite(n.Z))
		{
			vertices.set_used(firstVertex);
			indices.set_used(firstIndex);
			BoundingBox = box;
			return false;
		}
	}
	return true;
}

// Moves to the next child rule that applies at the frame's level and makes
// its three draws; false when there is none left.
bool SGrowth::startNextRule(SGrowFrame& frame)
{
	frame.ChildRule = nullptr;
	const std::vector<SPlanChild>& rules = frame.Type->Children;
	const u32 first = frame.NextRule;
	while (frame.NextRule < rules.size() && !rules[frame.NextRule].Window.contains(frame.Level))
		++frame.NextRule;
	pay(1 + (frame.NextRule - first) / RULES_PER_STEP);
	if (frame.NextRule >= rules.size() || Stopped)
		return false;

	const SPlanChild& planned = rules[frame.NextRule++];
	const CTreeGenerator::SBranchChild& rule = *planned.Rule;
	frame.ChildRule = &planned;
	// Twigs placed ahead belong to the rule before.
	TwigCount = 0;
	frame.ChildLevel = clampToS32(static_cast<s64>(frame.Level)
		+ treegen::getIntFromValueRange(rule.RelativeLevel, nextDraw(Seed)));
	frame.ChildCount = treegen::getIntFromValueRange(rule.Count, nextDraw(Seed));
	frame.PositionRange = frame.ChildCount > 0
		? (rule.Position.Max - rule.Position.Min) / frame.ChildCount
		: 0.0f;
	frame.Orientation = treegen::getRandomFloat(nextDraw(Seed), 0.0f, 360.0f);
	frame.ChildIndex = 0;
	// A child whose level is not below its parent's would recurse without
	// end, so it is not grown; one below level 1 makes nothing anyway.
	frame.ChildGrown = frame.ChildLevel >= 1 && frame.ChildLevel < frame.Level;
	return true;
}

void SGrowth::stepChild(u32 frameIndex)
{
	SGrowFrame& frame = Stack[frameIndex];
	const SPlanChild& planned = *frame.ChildRule;
	const CTreeGenerator::SBranchChild& rule = *planned.Rule;
	const u32 drawsPerChild = rule.Position.IsValue ? 6 : 7;
	const u32 remaining = static_cast<u32>(frame.ChildCount - frame.ChildIndex);

	if (!frame.ChildGrown)
	{
		// Children that are not grown still use up their own draws.
		pay(1);
		skipDraws(Seed, remaining * drawsPerChild);
		frame.ChildIndex = frame.ChildCount;
		return;
	}
	const SPlanType& childType = Plan.Types[planned.Type];
	if (!mayAddAnything(childType, frame.ChildLevel))
	{
		// The child would add nothing, but the rest of the tree depends on
		// the draws it would use: count them instead of growing it.
		skipDraws(Seed, drawsPerChild);
		bool fixed = true;
		const SCount c = count(planned.Type, frame.ChildLevel, fixed);
		if (Stopped)
			return;
		skipDraws(Seed, c.BranchDraws);
		skipDraws(LeafSeed, c.LeafDraws);
		u32 done = 1;
		if (fixed)
		{
			// Every later child of the rule is the same: skip them together.
			skipDraws(Seed, (remaining - 1) * (drawsPerChild + c.BranchDraws));
			skipDraws(LeafSeed, (remaining - 1) * c.LeafDraws);
			done = remaining;
		}
		frame.ChildIndex += static_cast<s32>(done);
		return;
	}

	const s32 i = frame.ChildIndex++;
	if (frame.ChildLevel == 1)
	{
		// A twig: its placement was worked out with the next few of them.
		if (TwigAt >= TwigCount || Twigs[TwigAt].Seed != Seed || Twigs[TwigAt].Index != i)
			placeTwigs(frame, rule, i, drawsPerChild);
		const SChildPlace& twig = Twigs[TwigAt++];
		frame.Orientation = twig.Orientation;
		skipDraws(Seed, drawsPerChild);
		enter(twig.Transform, childType, twig.LengthScale, twig.RadiusScale, 1);
		return;
	}
	SChildPlace child;
	placeChild(frame, rule, i, Seed, frame.Orientation, child);
	// frame may move when the stack grows.
	enter(child.Transform, childType, child.LengthScale, child.RadiusScale, frame.ChildLevel);
}

// Child i's draws, from the counter value of its first one, and where it
// grows; orientation is the rule's running angle.
void SGrowth::placeChild(const SGrowFrame& frame, const CTreeGenerator::SBranchChild& rule, s32 i,
	s32& seed, f32& orientation, SChildPlace& child) const
{
	child.LengthScale = treegen::getFloatFromValueRange(rule.LengthScale, nextDraw(seed)) * frame.LengthScale;

	orientation += treegen::getFloatFromValueRange(rule.Orientation, nextDraw(seed));
	if (orientation < 0.0f)
		orientation += 360.0f;
	else if (orientation > 360.0f)
		orientation -= 360.0f;
	child.Orientation = orientation;

	const f32 gravity = treegen::getFloatFromValueRange(rule.GravityInfluence, nextDraw(seed));
	const f32 childPitch = treegen::getFloatFromValueRange(rule.Pitch, nextDraw(seed));

	// One counter value belongs to the position whether it is fixed or not.
	nextDraw(seed);
	f32 position;
	if (rule.Position.IsValue)
		position = rule.Position.Value;
	else
		position = rule.Position.Min + i * frame.PositionRange
			+ treegen::getRandomFloat(nextDraw(seed), 0.0f, 1.0f) * frame.PositionRange;

	child.RadiusScale = ((1.0f - position) * frame.RadiusScale + frame.RadiusEndScale * position)
		* treegen::getFloatFromValueRange(rule.RadiusScale, nextDraw(seed));

	// setRotationDegrees(childPitch, orientation, 0), its last angle known.
	core::matrix4 mat;
	setRotationXY(mat, childPitch * core::DEGTORAD, orientation * core::DEGTORAD);
	mat[13] = frame.Length * position;
	child.Transform = multiply(frame.Transform, mat);

	if (gravity != 0.0f)
		treegen::bendTowardsGround(child.Transform, gravity);
}

// A twig uses exactly its three own draws between its siblings' draws, so
// the placements of the next few twigs of a rule are known before any of
// them grows: working them out together lets their rotations and bends,
// each a long chain of dependent steps, run side by side.
void SGrowth::placeTwigs(const SGrowFrame& frame, const CTreeGenerator::SBranchChild& rule, s32 first,
	u32 drawsPerChild)
{
	const s32 count = core::min_(frame.ChildCount - first, static_cast<s32>(TWIGS_PLACED));
	s32 seed = Seed;
	f32 orientation = frame.Orientation;
	for (s32 k = 0; k < count; ++k)
	{
		SChildPlace& twig = Twigs[k];
		twig.Seed = seed;
		twig.Index = first + k;
		s32 draw = seed;
		placeChild(frame, rule, first + k, draw, orientation, twig);
		skipDraws(seed, drawsPerChild + TWIG_DRAWS);
	}
	TwigAt = 0;
	TwigCount = static_cast<u32>(count);
}

void SGrowth::appendLeaves(const SGrowFrame& frame)
{
	const std::vector<SPlanLeaf>& rules = frame.Type->Leaves;
	u32 looked = 0;
	for (const SPlanLeaf& planned : rules)
	{
		if (Leaves.size() >= CTreeGenerator::MAX_LEAVES || Stopped)
			break;
		++looked;
		if (!planned.Window.contains(frame.Level))
			continue;
		pay(1);
		const s32 count = treegen::getIntFromValueRange(planned.Rule->Count, nextDraw(LeafSeed));
		if (count <= 0)
			continue;
		const u32 at = Leaves.size();
		const u32 room = CTreeGenerator::MAX_LEAVES - at;
		reserveFor(Leaves, at + core::min_(static_cast<u32>(count), room));
		// Each leaf is a step: leaves that are all left out as not finite
		// must not run on for billions of draws.
		const treegen::SLeafTarget target = {&frame.Transform, frame.Length, Leaves.pointer() + at, room,
			static_cast<u32>(core::min_<u64>(GROWTH_BUDGET - Steps + 1, 0xffffffffu))};
		u32 leavesLooked = 0;
		const u32 made = treegen::makeLeaves(planned.Draws, LeafSeed, count, target, leavesLooked);
		Leaves.set_used(at + made);
		skipDraws(LeafSeed, leavesLooked * treegen::SLeafDraws::DRAWS);
		pay(leavesLooked);
	}
	pay(looked / RULES_PER_STEP);
}

// The draws a branch of this type and level would use with everything below
// it, found without growing anything; the branch counter stands where the
// branch's own first draw would be. fixed is cleared when the result holds
// only for this counter value. Only for subtrees that add nothing, whose
// leaf rules each use just the draw of their count.
SCount SGrowth::count(u32 type, s32 level, bool& fixed)
{
	const auto known = Counted.find(countKey(type, level));
	if (known != Counted.end())
	{
		pay(1);
		return known->second;
	}

	u32 branch = static_cast<u32>(Seed);
	u32 leaf = 0;
	auto push = [&](u32 t, s32 l) {
		pay(1 + (Stack.size() + CountStack.size()) / DEPTH_PER_STEP);
		CountStack.emplace_back();
		SCountFrame& f = CountStack.back();
		f.Type = t;
		f.Level = l;
		f.StartBranch = branch;
		f.StartLeaf = leaf;
		f.NextRule = 0;
		f.Fixed = true;
		f.ChildRule = nullptr;
		branch += 3; // length, radius, tip factor
	};
	CountStack.clear();
	push(type, level);
	while (!CountStack.empty() && !Stopped)
	{
		SCountFrame& f = CountStack.back();
		const SPlanType& t = Plan.Types[f.Type];
		if (f.ChildRule && f.ChildIndex < f.ChildCount)
		{
			branch += f.DrawsPerChild;
			const auto k = Counted.find(countKey(f.ChildRule->Type, f.ChildLevel));
			if (k != Counted.end())
			{
				// Known and the same for every counter value: all the
				// remaining children at once.
				pay(1);
				const u32 rest = static_cast<u32>(f.ChildCount - f.ChildIndex);
				branch += k->second.BranchDraws + (rest - 1) * (f.DrawsPerChild + k->second.BranchDraws);
				leaf += rest * k->second.LeafDraws;
				f.ChildIndex = f.ChildCount;
			}
			else
			{
				++f.ChildIndex;
				push(f.ChildRule->Type, f.ChildLevel); // f is not used after this
			}
			continue;
		}
		if (f.Level > 1)
		{
			const u32 first = f.NextRule;
			while (f.NextRule < t.Children.size() && !t.Children[f.NextRule].Window.contains(f.Level))
				++f.NextRule;
			pay(1 + (f.NextRule - first) / RULES_PER_STEP);
			if (f.NextRule < t.Children.size())
			{
				const SPlanChild& planned = t.Children[f.NextRule++];
				const CTreeGenerator::SBranchChild& rule = *planned.Rule;
				f.Fixed = f.Fixed && planned.FixedShape;
				f.ChildRule = &planned;
				f.ChildLevel = clampToS32(static_cast<s64>(f.Level)
					+ treegen::getIntFromValueRange(rule.RelativeLevel, static_cast<s32>(branch)));
				f.ChildCount = treegen::getIntFromValueRange(rule.Count, static_cast<s32>(branch + 1));
				branch += 3; // relative level, count, start angle
				f.ChildIndex = 0;
				f.DrawsPerChild = rule.Position.IsValue ? 6 : 7;
				if (f.ChildCount <= 0)
					f.ChildRule = nullptr;
				else if (!(f.ChildLevel >= 1 && f.ChildLevel < f.Level))
				{
					branch += static_cast<u32>(f.ChildCount) * f.DrawsPerChild;
					f.ChildRule = nullptr;
				}
				continue;
			}
		}
		// One draw for the count of each leaf rule that applies.
		for (const SPlanLeaf& l : t.Leaves)
			if (l.Window.contains(f.Level))
				++leaf;
		pay(t.Leaves.size() / RULES_PER_STEP);
		const SCount result = {branch - f.StartBranch, leaf - f.StartLeaf};
		const bool wasFixed = f.Fixed;
		if (wasFixed && Counted.size() < MAX_COUNTED)
			Counted[countKey(f.Type, f.Level)] = result;
		CountStack.pop_back();
		if (!CountStack.empty())
			CountStack.back().Fixed = CountStack.back().Fixed && wasFixed;
		else
			fixed = wasFixed;
	}
	return SCount{branch - static_cast<u32>(Seed), leaf};
}

} // end anonymous namespace

struct CTreeGenerator::SPlanCache
{
	std::mutex Lock;
	std::atomic<const SGrowPlan*> Plan{nullptr};
	//! Plans of earlier designs that trees may still be grown from.
	std::vector<const SGrowPlan*> Kept;
};

CTreeGenerator::CTreeGenerator(ISceneManager* manager)
	: SceneManager(manager), RootIdRef(-1), Levels(4), PlanCache(new SPlanCache)
{
}

CTreeGenerator::~CTreeGenerator()
{
	discardPlan();
	for (const SGrowPlan* plan : PlanCache->Kept)
		delete plan;
	while (!Branches.empty())
	{
		core::list<SBranch*>::Iterator it = Branches.begin();
		delete *it;
		Branches.erase(it);
	}
	delete PlanCache;
}

void CTreeGenerator::discardPlan()
{
	const SGrowPlan* plan = PlanCache->Plan.exchange(nullptr);
	// Its branch types stay with the generator, so a kept plan still grows
	// what it grew.
	if (plan && plan->Kept.load(std::memory_order_acquire))
		PlanCache->Kept.push_back(plan);
	else
		delete plan;
}

const CTreeGenerator::SGrowPlan* CTreeGenerator::keepDesign() const
{
	const SGrowPlan* plan = getPlan();
	plan->Kept.store(true, std::memory_order_release);
	return plan;
}

const CTreeGenerator::SGrowPlan* CTreeGenerator::getPlan() const
{
	const SGrowPlan* plan = PlanCache->Plan.load(std::memory_order_acquire);
	if (plan)
		return plan;
	std::lock_guard<std::mutex> lock(PlanCache->Lock);
	plan = PlanCache->Plan.load(std::memory_order_relaxed);
	if (!plan)
	{
		plan = buildPlan(Branches, RootIdRef, Levels);
		PlanCache->Plan.store(plan, std::memory_order_release);
	}
	return plan;
}

void CTreeGenerator::loadFromXML(io::IXMLReader* xml)
{
	if (!xml)
		return;
	discardPlan();

	RootIdRef = -1;
	SDesignCursors cur;
	treegen::CDesignChecker checker(xml);

	while (xml->read())
	{
		const io::EXML_NODE type = xml->getNodeType();
		if (type == io::EXN_ELEMENT)
		{
			checker.elementStart(cur.Branch != nullptr, cur.Child != nullptr, cur.Leaf != nullptr);
			const core::stringw name = xml->getNodeName();
			if (name == L"branch")
			{
				if (!cur.Branch && !cur.Leaf)
				{
					cur.Branch = new SBranch();
					readIntAttribute(xml, L"id", cur.Branch->Id);
				}
			}
			else if (name == L"root")
			{
				if (!cur.Branch && !cur.Child && !cur.Leaf)
				{
					RootIdRef = intAttribute(xml, L"ref");
					readIntAttribute(xml, L"levels", Levels);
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
				checker.handedOver(cur.Branch);
				cur.Branch = nullptr;
			}
			else if (name == L"child" && cur.Branch && cur.Child)
			{
				cur.Branch->Children.push_back(*cur.Child);
				checker.childHandedOver();
				delete cur.Child;
				cur.Child = nullptr;
			}
			else if (name == L"leaf" && cur.Branch && cur.Leaf)
			{
				cur.Branch->Leaves.push_back(*cur.Leaf);
				delete cur.Leaf;
				cur.Leaf = nullptr;
			}
			checker.elementEnd();
		}
	}
	checker.finish(Branches, RootIdRef, cur.Branch != nullptr, cur.Child != nullptr, cur.Leaf != nullptr);
	LoadProblems = checker.takeProblems();
	// Records whose end tag never came are discarded by the cursors.
}

void CTreeGenerator::addBranch(SBranch* branchType)
{
	if (!branchType)
		return;
	// Held twice, it would be deleted twice.
	for (core::list<SBranch*>::ConstIterator it = Branches.begin(); it != Branches.end(); ++it)
		if (*it == branchType)
			return;
	discardPlan();
	Branches.push_back(branchType);
}

void CTreeGenerator::setRootIdRef(s32 rootIdRef)
{
	discardPlan();
	RootIdRef = rootIdRef;
}

STreeMesh* CTreeGenerator::generateTree(s32 radialSegments, s32 seed, bool addLeaves, s32 cutoffLevel) const
{
	return generateTree(nullptr, radialSegments, seed, addLeaves, cutoffLevel);
}

STreeMesh* CTreeGenerator::generateTree(const SGrowPlan* design, s32 radialSegments, s32 seed, bool addLeaves,
	s32 cutoffLevel) const
{
	STreeMesh* treeMesh = new STreeMesh();
	CMeshBuffer<video::S3DVertex>* buffer = new CMeshBuffer<video::S3DVertex>();
	treeMesh->setMeshBuffer(buffer);

	thread_local SGrowthScratch scratch;
	{
		SGrowth growth(design ? *design : *getPlan(), radialSegments, seed, addLeaves, cutoffLevel, scratch);
		growth.grow();
		growth.finish(buffer, treeMesh->Leaves);
	}
	scratch.trim();

	buffer->drop();
	return treeMesh;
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
	{nullptr, L"root", L"ref", EDV_INT},
	{nullptr, L"root", L"levels", EDV_INT},
	{nullptr, L"branch", L"id", EDV_INT},
	{L"branch", L"length", nullptr, EDV_FLOAT_RANGE},
	{L"branch", L"radius", nullptr, EDV_FLOAT_RANGE},
	{L"branch", L"radiusEnd", nullptr, EDV_FLOAT_RANGE},
	{L"branch", L"child", L"ref", EDV_INT},
	{L"branch", L"child", L"level", EDV_INT},
	{L"branch", L"leaf", L"level", EDV_INT},
	{L"child", L"lengthScale", nullptr, EDV_FLOAT_RANGE},
	{L"child", L"radiusScale", nullptr, EDV_FLOAT_RANGE},
	{L"child", L"relativeLevel", nullptr, EDV_INT_RANGE},
	{L"child", L"levelRange", nullptr, EDV_INT_RANGE},
	{L"child", L"position", nullptr, EDV_FLOAT_RANGE},
	{L"child", L"orientation", nullptr, EDV_FLOAT_RANGE},
	{L"child", L"pitch", nullptr, EDV_FLOAT_RANGE},
	{L"child", L"gravity", nullptr, EDV_FLOAT_RANGE},
	{L"child", L"count", nullptr, EDV_INT_RANGE},
	{L"leaf", L"roll", nullptr, EDV_FLOAT_RANGE},
	{L"leaf", L"axis", nullptr, EDV_VECTOR},
	{L"leaf", L"anchor", nullptr, EDV_FLOAT_RANGE},
	{L"leaf", L"count", nullptr, EDV_INT_RANGE},
	{L"leaf", L"width", nullptr, EDV_FLOAT_RANGE},
	{L"leaf", L"height", nullptr, EDV_FLOAT_RANGE},
	{L"leaf", L"scale", nullptr, EDV_FLOAT_RANGE},
	{L"leaf", L"position", nullptr, EDV_FLOAT_RANGE},
	{L"leaf", L"levelRange", nullptr, EDV_INT_RANGE},
	{L"leaf", L"red", nullptr, EDV_INT_RANGE},
	{L"leaf", L"green", nullptr, EDV_INT_RANGE},
	{L"leaf", L"blue", nullptr, EDV_INT_RANGE},
	{L"leaf", L"alpha", nullptr, EDV_INT_RANGE},
	{nullptr, nullptr, nullptr, EDV_INT},
};

} // end namespace treegen
} // end namespace scene
} // end namespace irr
