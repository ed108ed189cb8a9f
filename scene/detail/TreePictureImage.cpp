/*
 * Shrinks, sharpens, reorders and recolours RGBA pictures held as bytes. No state is kept between
 * calls: downsample returns a new image, meanCoveredColour only reads, and the rest edit the image
 * in place. Alpha decides which texels count in bleedColour, meanCoveredColour and
 * matchShownColour, so running sharpenAlpha before or after them changes their results.
 */
#include "TreePictureImage.h"

#include <algorithm>

namespace irr
{
namespace scene
{
namespace picture
{

RGBAImage downsample(const RGBAImage& image, int factor)
{
	// Integer division drops texels left over at the right and bottom: width 10 with factor 4
	// gives 2 columns, and the last 2 are not read.
	RGBAImage out(image.width / factor, image.height / factor);
	const int samples = factor * factor;

	for (int y = 0; y < out.height; ++y)
		for (int x = 0; x < out.width; ++x)
		{
			unsigned long colour[3] = {0, 0, 0};
			unsigned long coverage = 0;
			for (int sy = 0; sy < factor; ++sy)
				for (int sx = 0; sx < factor; ++sx)
				{
					const uint8_t* p = image.at(x * factor + sx, y * factor + sy);
					for (int c = 0; c < 3; ++c)
						colour[c] += (unsigned long)p[c] * p[3];
					coverage += p[3];
				}

			uint8_t* q = out.at(x, y);
			for (int c = 0; c < 3; ++c)
				q[c] = coverage ? (uint8_t)((colour[c] + coverage / 2) / coverage) : 0;
			// Adding half the divisor rounds to nearest. With factor 2, one opaque texel among
			// three empty ones gives (255 + 2) / 4 = 64, while its colour stays undiluted.
			q[3] = (uint8_t)((coverage + samples / 2) / samples);
		}
	return out;
}

void sharpenAlpha(RGBAImage& image, int low, int high)
{
	for (size_t i = 3; i < image.rgba.size(); i += 4)
	{
		const int a = image.rgba[i];
		// Needs high above low. With 64 and 192, alpha 128 becomes 64 * 255 / 128 = 127; values
		// outside the range are clamped below.
		const int stretched = (a - low) * 255 / (high - low);
		image.rgba[i] = (uint8_t)std::min(255, std::max(0, stretched));
	}
}

void flipRows(RGBAImage& image)
{
	const size_t rowBytes = size_t(4) * image.width;
	// The middle row of an odd height stays in place.
	for (int y = 0; y < image.height / 2; ++y)
		std::swap_ranges(image.at(0, y), image.at(0, y) + rowBytes, image.at(0, image.height - 1 - y));
}

void mirrorColumns(RGBAImage& image)
{
	for (int y = 0; y < image.height; ++y)
		for (int x = 0; x < image.width / 2; ++x)
			std::swap_ranges(image.at(x, y), image.at(x, y) + 4, image.at(image.width - 1 - x, y));
}

void bleedColour(RGBAImage& image)
{
	// Grow the covered area one ring at a time; `filled` marks texels whose
	// colour is known (covered, or filled by an earlier ring).
	std::vector<uint8_t> filled(size_t(image.width) * image.height);
	bool any = false;
	for (int y = 0; y < image.height; ++y)
		for (int x = 0; x < image.width; ++x)
		{
			filled[size_t(y) * image.width + x] = image.at(x, y)[3] > 0;
			any = any || filled[size_t(y) * image.width + x];
		}
	if (!any)
		return;

	std::vector<size_t> ring;
	do
	{
		ring.clear();
		// New texels are marked in a copy, so that a ring draws only on earlier rings and the scan
		// order cannot smear colour along a row.
		std::vector<uint8_t> next = filled;
		for (int y = 0; y < image.height; ++y)
			for (int x = 0; x < image.width; ++x)
			{
				if (filled[size_t(y) * image.width + x])
					continue;
				unsigned sum[3] = {0, 0, 0};
				unsigned count = 0;
				for (int dy = -1; dy <= 1; ++dy)
					for (int dx = -1; dx <= 1; ++dx)
					{
						const int nx = x + dx;
						const int ny = y + dy;
						if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height
							|| !filled[size_t(ny) * image.width + nx])
							continue;
						const uint8_t* p = image.at(nx, ny);
						for (int c = 0; c < 3; ++c)
							sum[c] += p[c];
						++count;
					}
				if (!count)
					continue;
				uint8_t* q = image.at(x, y);
				for (int c = 0; c < 3; ++c)
					q[c] = (uint8_t)(sum[c] / count);
				// Alpha stays 0; only this mark makes the texel a source for the next ring.
				next[size_t(y) * image.width + x] = 1;
				ring.push_back(size_t(y) * image.width + x);
			}
		filled.swap(next);
	} while (!ring.empty());
}

bool meanCoveredColour(const RGBAImage& image, double out[3])
{
	double sum[3] = {0, 0, 0};
	size_t count = 0;
	for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
		if (image.rgba[i + 3] >= 128)
		{
			for (int c = 0; c < 3; ++c)
				sum[c] += image.rgba[i + c];
			++count;
		}
	for (int c = 0; c < 3; ++c)
		out[c] = count ? sum[c] / double(count) : 0.0;
	return count > 0;
}

void matchShownColour(RGBAImage& image, const double target[3], const double behind[3])
{
	// The shown pixels: each the blend of a 2 x 2 block of texels over what
	// stands behind.
	double tree[3] = {0, 0, 0};
	double through = 0;
	size_t count = 0;
	for (int y = 0; y + 1 < image.height; ++y)
		for (int x = 0; x + 1 < image.width; ++x)
		{
			double colour[3] = {0, 0, 0};
			double alpha = 0;
			for (int k = 0; k < 4; ++k)
			{
				// The bits of k walk the block: the low one steps in x, the high one in y.
				const uint8_t* p = image.at(x + (k & 1), y + (k >> 1));
				const double a = p[3] / 255.0;
				for (int c = 0; c < 3; ++c)
					colour[c] += 0.25 * a * p[c];
				alpha += 0.25 * a;
			}
			if (alpha < 0.5)
				continue;
			for (int c = 0; c < 3; ++c)
				tree[c] += colour[c];
			through += 1.0 - alpha;
			++count;
		}
	if (!count)
		return;
	double gain[3];
	for (int c = 0; c < 3; ++c)
	{
		// Darker than what the gaps alone let through: as dark as it gets.
		const double wanted = std::max(0.0, target[c] - behind[c] * through / double(count));
		// Solves gain * tree mean + behind * mean gap = target. With target 100, behind 200, gap
		// 0.25 and tree mean 60, wanted is 50 and the gain about 0.83. A channel with no colour
		// keeps gain 1, which avoids dividing by zero.
		gain[c] = tree[c] > 0.0 ? wanted * double(count) / tree[c] : 1.0;
	}
	for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
		for (int c = 0; c < 3; ++c)
			image.rgba[i + c] = (uint8_t)std::min(255.0, image.rgba[i + c] * gain[c] + 0.5);
}

} // namespace picture
} // end namespace scene
} // end namespace irr
