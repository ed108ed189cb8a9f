#ifndef LUNADEL_TREEPICTUREIMAGE_H
#define LUNADEL_TREEPICTUREIMAGE_H

// Steps a far picture goes through between the capture and the texture.
// Private to the library.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace irr
{
namespace scene
{
namespace picture
{

//! A straight (not premultiplied) RGBA image, rows from the top.
struct RGBAImage
{
	int width = 0;
	int height = 0;
	std::vector<uint8_t> rgba;

	RGBAImage() = default;
	RGBAImage(int w, int h)
		: width(w), height(h), rgba(size_t(4) * w * h, 0) {}

	uint8_t* at(int x, int y) { return &rgba[size_t(4) * (size_t(y) * width + x)]; }
	const uint8_t* at(int x, int y) const { return &rgba[size_t(4) * (size_t(y) * width + x)]; }
};

//! Averages `factor` x `factor` blocks, weighting colour by coverage so that
//! the empty background adds no colour to the rim.
RGBAImage downsample(const RGBAImage& image, int factor);

//! Stretches alpha so that `low` becomes 0 and `high` opaque. The scene's
//! leaves are cut out at half coverage, not blended; this keeps a soft rim
//! of about one texel without thinning the crown into the sky behind it.
void sharpenAlpha(RGBAImage& image, int low, int high);

//! Reverses the order of rows (glReadPixels starts at the bottom).
void flipRows(RGBAImage& image);

//! Reverses every row: the far quad shows its image mirrored left to right.
void mirrorColumns(RGBAImage& image);

//! Gives fully transparent texels the colour of their nearest covered
//! neighbours, so that filtering and mipmaps never pull in black.
void bleedColour(RGBAImage& image);

} // namespace picture
} // end namespace scene
} // end namespace irr

#endif
