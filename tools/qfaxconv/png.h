// PNG pages through libpng: written as 1-bit grey, read from any PNG, with
// the resolution kept in the pHYs chunk both ways.
#pragma once

#include "codec.h"
#include "page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qfax {

// The grey level below which a pixel becomes black, in percent of white.
inline constexpr int kDefaultThreshold = 50;

// A 1-bit grey image is taken as it is; anything else is turned grey (colour by
// luminance, transparency over white) and thresholded, with a note in the report.
Page ReadPng(const std::vector<uint8_t> &data, const std::string &what, int threshold,
             Report &report);
// With markDamage, the page's damaged rows (Page::damagedRows) are tinted red:
// the image is then 2-bit palette (white, black, and both tinted) instead.
std::vector<uint8_t> WritePng(const Page &page, const std::string &what, bool markDamage = false);

} // namespace qfax
