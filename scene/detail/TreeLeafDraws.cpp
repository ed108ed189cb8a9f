#include "TreeLeafDraws.h"
#include "TreeGeneratorDetail.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

namespace irr
{
namespace scene
{
namespace treegen
{

SLeafDraws::SLeafDraws(const CTreeGenerator::SLeaf& rule)
	: Axis(rule.Axis), HasAxis(rule.HasAxis)
{
	const CTreeGenerator::SValueRange<f32>* floats[FLOATS] = {
		&rule.Width, &rule.Height, &rule.Scale, &rule.Position, &rule.Roll, &rule.Anchor};
	const CTreeGenerator::SValueRange<s32>* ints[INTS] = {&rule.Red, &rule.Green, &rule.Blue, &rule.Alpha};
	for (s32 k = 0; k < FLOATS; ++k)
	{
		Drawn[k] = !floats[k]->IsValue;
		Min[k] = floats[k]->Min;
		Max[k] = floats[k]->Max;
		FixedFloat[k] = floats[k]->Value;
	}
	for (s32 k = 0; k < INTS; ++k)
	{
		Drawn[FLOATS + k] = !ints[k]->IsValue;
		Min[FLOATS + k] = static_cast<f32>(ints[k]->Min);
		Max[FLOATS + k] = static_cast<f32>(ints[k]->Max);
		FixedInt[k] = ints[k]->Value;
		IntMin[k] = ints[k]->Min;
		IntMax[k] = ints[k]->Max;
	}
}

namespace
{

bool wideSupported()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
	return __builtin_cpu_supports("avx2");
#else
	return false;
#endif
}

std::atomic<bool>& wideEnabled()
{
	static std::atomic<bool> enabled(wideSupported());
	return enabled;
}

//! A counter value `n` draws after `first`, wrapping as single draws do.
s32 drawAfter(s32 first, u32 n)
{
	return static_cast<s32>(static_cast<u32>(first) + n);
}

//! Leaves of the rule not beyond the caller's limit on looking.
u32 leavesToLook(s32 count, const SLeafTarget& target)
{
	return count > 0 ? core::min_(static_cast<u32>(count), target.MostLooked) : 0u;
}

bool isFiniteLeaf(const STreeLeaf& leaf)
{
	return std::isfinite(leaf.Position.X) && std::isfinite(leaf.Position.Y)
		&& std::isfinite(leaf.Position.Z) && std::isfinite(leaf.Size.Width)
		&& std::isfinite(leaf.Size.Height);
}

// One leaf after another, each draw through the generator's own functions.
u32 makeLeavesOneByOne(const SLeafDraws& d, s32 firstDraw, s32 count, const SLeafTarget& target,
	u32& looked)
{
	const f32* m = target.Transform->pointer();
	const u32 last = leavesToLook(count, target);
	u32 made = 0;
	u32 i = 0;
	for (; i < last && made < target.Room; ++i)
	{
		s32 draw = drawAfter(firstDraw, i * SLeafDraws::DRAWS);
		f32 f[SLeafDraws::FLOATS];
		for (s32 k = 0; k < SLeafDraws::FLOATS; ++k, draw = drawAfter(draw, 1))
			f[k] = d.Drawn[k] ? getRandomFloat(draw, d.Min[k], d.Max[k]) : d.FixedFloat[k];
		s32 n[SLeafDraws::INTS];
		for (s32 k = 0; k < SLeafDraws::INTS; ++k, draw = drawAfter(draw, 1))
			n[k] = d.Drawn[SLeafDraws::FLOATS + k]
				? getRandomInt(draw, d.IntMin[k], d.IntMax[k])
				: d.FixedInt[k];
		const f32 width = f[0], height = f[1], scale = f[2], position = f[3], roll = f[4], anchor = f[5];

		STreeLeaf& leaf = target.Out[made];
		// The translation of transform * (translation by length * position
		// along Y), as the engine's product adds it up.
		const f32 y = target.Length * position;
		leaf.Position.set(0.0f * m[0] + y * m[4] + 0.0f * m[8] + m[12],
			0.0f * m[1] + y * m[5] + 0.0f * m[9] + m[13],
			0.0f * m[2] + y * m[6] + 0.0f * m[10] + m[14]);
		// Each channel keeps the low 8 bits, so intervals past 255 wrap.
		leaf.Color.set(static_cast<u32>(n[3]), static_cast<u32>(n[0]), static_cast<u32>(n[1]),
			static_cast<u32>(n[2]));
		leaf.Size = core::dimension2df(scale * width, scale * height);
		leaf.Roll = roll;
		leaf.HasAxis = d.HasAxis;
		if (d.HasAxis)
		{
			leaf.Axis = d.Axis;
			leaf.Position += d.Axis * (height * scale * anchor / 2.0f);
		}
		else
			leaf.Axis.set(0.0f, 0.0f, 0.0f);
		// A leaf whose numbers overflowed a float is left out.
		if (isFiniteLeaf(leaf))
			++made;
	}
	looked = i;
	return made;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))

#define LUNADEL_WIDE __attribute__((target("avx2")))

// getRandomFloat in eight lanes: the same integer hash, and the same float
// operations in the same order, so each lane is the scalar result to the bit.
LUNADEL_WIDE inline __m256 drawFloats(__m256i seed, f32 min, f32 max)
{
	const __m256i s = _mm256_xor_si256(seed, _mm256_slli_epi32(seed, 13));
	__m256i h = _mm256_mullo_epi32(s, s);
	h = _mm256_add_epi32(_mm256_mullo_epi32(h, _mm256_set1_epi32(15731)), _mm256_set1_epi32(789221));
	h = _mm256_add_epi32(_mm256_mullo_epi32(s, h), _mm256_set1_epi32(1376312589));
	h = _mm256_and_si256(h, _mm256_set1_epi32(0x7fffffff));
	const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x40000000), h)),
		_mm256_set1_ps(1.0f / 1073741824.0f));
	const __m256 lo = _mm256_set1_ps(min);
	const __m256 span = _mm256_sub_ps(_mm256_set1_ps(max), lo);
	const __m256 t = _mm256_mul_ps(span, _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
	// Halving is exact either way: t / 2 and t * 0.5 round alike.
	return _mm256_add_ps(lo, _mm256_mul_ps(t, _mm256_set1_ps(0.5f)));
}

// getRandomInt in eight lanes: halves go up, saturating at the ends.
LUNADEL_WIDE inline __m256i drawInts(__m256i seed, f32 min, f32 max)
{
	const __m256 value = _mm256_add_ps(drawFloats(seed, min, max), _mm256_set1_ps(0.5f));
	const __m256i truncated = _mm256_cvttps_epi32(value);
	const __m256 back = _mm256_cvtepi32_ps(truncated);
	// Truncation went up (below zero): one less.
	__m256i n = _mm256_add_epi32(truncated, _mm256_castps_si256(_mm256_cmp_ps(back, value, _CMP_GT_OQ)));
	const __m256 high = _mm256_cmp_ps(value, _mm256_set1_ps(2147483648.0f), _CMP_NLT_UQ);
	const __m256 low = _mm256_cmp_ps(value, _mm256_set1_ps(-2147483648.0f), _CMP_LT_OQ);
	n = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(n),
		_mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)), high));
	n = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(n),
		_mm256_castsi256_ps(_mm256_set1_epi32(static_cast<s32>(0x80000000u))), low));
	return n;
}

LUNADEL_WIDE inline __m256 isFinite(__m256 v)
{
	const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
	return _mm256_cmp_ps(magnitude, _mm256_set1_ps(INFINITY), _CMP_LT_OQ);
}

// One translation component of transform * (translation by y along Y):
// ((0 * a + y * b) + 0 * c) + d, as the engine's product adds it up.
LUNADEL_WIDE inline __m256 translate(__m256 y, f32 a, f32 b, f32 c, f32 d)
{
	const __m256 zero = _mm256_setzero_ps();
	return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(zero, _mm256_set1_ps(a)),
						   _mm256_mul_ps(y, _mm256_set1_ps(b))),
				     _mm256_mul_ps(zero, _mm256_set1_ps(c))),
		_mm256_set1_ps(d));
}

// Four values of eight lanes into eight rows of four: row j holds lane j.
LUNADEL_WIDE inline void transposeRecords(__m256 a, __m256 b, __m256 c, __m256 e, f32 (*rows)[4])
{
	const __m256 ab0 = _mm256_unpacklo_ps(a, b); // a0 b0 a1 b1 | a4 b4 a5 b5
	const __m256 ce0 = _mm256_unpacklo_ps(c, e);
	const __m256 ab2 = _mm256_unpackhi_ps(a, b); // a2 b2 a3 b3 | a6 b6 a7 b7
	const __m256 ce2 = _mm256_unpackhi_ps(c, e);
	const __m256 r04 = _mm256_shuffle_ps(ab0, ce0, _MM_SHUFFLE(1, 0, 1, 0));
	const __m256 r15 = _mm256_shuffle_ps(ab0, ce0, _MM_SHUFFLE(3, 2, 3, 2));
	const __m256 r26 = _mm256_shuffle_ps(ab2, ce2, _MM_SHUFFLE(1, 0, 1, 0));
	const __m256 r37 = _mm256_shuffle_ps(ab2, ce2, _MM_SHUFFLE(3, 2, 3, 2));
	_mm256_store_ps(rows[0], _mm256_permute2f128_ps(r04, r15, 0x20));
	_mm256_store_ps(rows[2], _mm256_permute2f128_ps(r26, r37, 0x20));
	_mm256_store_ps(rows[4], _mm256_permute2f128_ps(r04, r15, 0x31));
	_mm256_store_ps(rows[6], _mm256_permute2f128_ps(r26, r37, 0x31));
}

// Eight leaves at a time: each lane does what the one-by-one path does for
// its leaf, and the lanes are then taken in order.
LUNADEL_WIDE u32 makeLeavesWide(const SLeafDraws& d, s32 firstDraw, s32 count, const SLeafTarget& target,
	u32& looked)
{
	const f32* m = target.Transform->pointer();
	const __m256i laneDraws = _mm256_setr_epi32(0, 10, 20, 30, 40, 50, 60, 70);
	static_assert(SLeafDraws::DRAWS == 10, "lanes are ten draws apart");
	const __m256 length = _mm256_set1_ps(target.Length);
	const __m256i byte = _mm256_set1_epi32(0xff);

	// A leaf's bytes are written as the record lays them out: position and
	// colour, then axis and flag, then size and roll.
	static_assert(offsetof(STreeLeaf, Position) == 0 && offsetof(STreeLeaf, Color) == 12
			&& offsetof(STreeLeaf, Axis) == 16 && offsetof(STreeLeaf, HasAxis) == 28
			&& offsetof(STreeLeaf, Size) == 32 && offsetof(STreeLeaf, Roll) == 40,
		"leaf record as the stores below write it");
	// Axis and flag are the same for every leaf of the rule (no axis: zero);
	// the flag's padding bytes are written as 0.
	alignas(16) u8 middle[16] = {};
	if (d.HasAxis)
	{
		std::memcpy(middle, &d.Axis, sizeof(d.Axis));
		middle[12] = 1;
	}
	const __m128i axisAndFlag = _mm_load_si128(reinterpret_cast<const __m128i*>(middle));
	alignas(32) f32 recordStart[8][4];
	alignas(32) f32 recordEnd[8][4];

	const u32 last = leavesToLook(count, target);
	u32 made = 0;
	for (u32 i = 0; i < last; i += 8)
	{
		const __m256i first = _mm256_add_epi32(
			_mm256_set1_epi32(drawAfter(firstDraw, i * SLeafDraws::DRAWS)), laneDraws);
		__m256 f[SLeafDraws::FLOATS];
		for (s32 k = 0; k < SLeafDraws::FLOATS; ++k)
			f[k] = d.Drawn[k] ? drawFloats(_mm256_add_epi32(first, _mm256_set1_epi32(k)), d.Min[k], d.Max[k])
					  : _mm256_set1_ps(d.FixedFloat[k]);
		__m256i n[SLeafDraws::INTS];
		for (s32 k = 0; k < SLeafDraws::INTS; ++k)
		{
			const s32 at = SLeafDraws::FLOATS + k;
			n[k] = d.Drawn[at] ? drawInts(_mm256_add_epi32(first, _mm256_set1_epi32(at)), d.Min[at], d.Max[at])
					   : _mm256_set1_epi32(d.FixedInt[k]);
		}
		const __m256 w = f[0], h = f[1], scale = f[2], position = f[3], anchor = f[5];

		const __m256 y = _mm256_mul_ps(length, position);
		__m256 x = translate(y, m[0], m[4], m[8], m[12]);
		__m256 yy = translate(y, m[1], m[5], m[9], m[13]);
		__m256 z = translate(y, m[2], m[6], m[10], m[14]);
		if (d.HasAxis)
		{
			// ((height * scale) * anchor) / 2 along the axis.
			const __m256 along = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(h, scale), anchor), _mm256_set1_ps(0.5f));
			x = _mm256_add_ps(x, _mm256_mul_ps(_mm256_set1_ps(d.Axis.X), along));
			yy = _mm256_add_ps(yy, _mm256_mul_ps(_mm256_set1_ps(d.Axis.Y), along));
			z = _mm256_add_ps(z, _mm256_mul_ps(_mm256_set1_ps(d.Axis.Z), along));
		}
		const __m256 sizeW = _mm256_mul_ps(scale, w);
		const __m256 sizeH = _mm256_mul_ps(scale, h);
		const __m256 ok = _mm256_and_ps(_mm256_and_ps(_mm256_and_ps(isFinite(x), isFinite(yy)), isFinite(z)),
			_mm256_and_ps(isFinite(sizeW), isFinite(sizeH)));

		// SColor::set(alpha, red, green, blue), low 8 bits of each.
		const __m256i argb = _mm256_or_si256(
			_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(n[3], byte), 24),
				_mm256_slli_epi32(_mm256_and_si256(n[0], byte), 16)),
			_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(n[1], byte), 8), _mm256_and_si256(n[2], byte)));

		// The records' first 16 bytes (position and colour) and their last
		// 12 (size and roll), lane by lane.
		transposeRecords(x, yy, z, _mm256_castsi256_ps(argb), recordStart);
		transposeRecords(sizeW, sizeH, f[4], _mm256_setzero_ps(), recordEnd);
		alignas(32) s32 finite[8];
		_mm256_store_si256(reinterpret_cast<__m256i*>(finite), _mm256_castps_si256(ok));

		const u32 lanes = core::min_(8u, last - i);
		for (u32 j = 0; j < lanes; ++j)
		{
			if (made >= target.Room)
			{
				looked = i + j;
				return made;
			}
			if (!finite[j])
				continue;
			u8* leaf = reinterpret_cast<u8*>(target.Out + made++);
			_mm_storeu_ps(reinterpret_cast<f32*>(leaf), _mm_load_ps(recordStart[j]));
			_mm_storeu_si128(reinterpret_cast<__m128i*>(leaf + offsetof(STreeLeaf, Axis)), axisAndFlag);
			const __m128 end = _mm_load_ps(recordEnd[j]);
			_mm_storel_pi(reinterpret_cast<__m64*>(leaf + offsetof(STreeLeaf, Size)), end);
			_mm_store_ss(reinterpret_cast<f32*>(leaf + offsetof(STreeLeaf, Roll)), _mm_movehl_ps(end, end));
		}
	}
	looked = last;
	return made;
}

#undef LUNADEL_WIDE

#endif

} // end anonymous namespace

u32 makeLeaves(const SLeafDraws& draws, s32 firstDraw, s32 count, const SLeafTarget& target,
	u32& looked)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
	if (wideEnabled().load(std::memory_order_relaxed))
		return makeLeavesWide(draws, firstDraw, count, target, looked);
#endif
	return makeLeavesOneByOne(draws, firstDraw, count, target, looked);
}

bool usesWideLeaves()
{
	return wideEnabled().load(std::memory_order_relaxed);
}

void setWideLeaves(bool enabled)
{
	wideEnabled().store(enabled && wideSupported(), std::memory_order_relaxed);
}

} // end namespace treegen
} // end namespace scene
} // end namespace irr
