#pragma once
// The side of a thumbnail: the converter scales every picture to fit a square
// of this many pixels (keeping its proportions), and the tile view's picture
// box is no larger, so a thumbnail is only ever drawn at its size or smaller.
constexpr int kThumbnailSide = 256;
