// The file layouts the converter reads and writes around the coded streams.
#pragma once

#include "page.h"
#include "stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qfax {

// ---- PBM: plain (P1) and raw (P4); a file may hold several images one after another.
bool LooksLikePbm(const std::vector<uint8_t> &data);
std::vector<Page> ReadPbm(const std::vector<uint8_t> &data, const std::string &what);
std::vector<uint8_t> WritePbm(const std::vector<Page> &pages, bool plain);

// ---- TIFF, bilevel: uncompressed, MH, Group 3 1-D and 2-D, Group 4; strips; both fill orders.
bool LooksLikeTiff(const std::vector<uint8_t> &data);
std::vector<Page> ReadTiff(const std::vector<uint8_t> &data, const std::string &what,
                           Report &report);
// One strip per page, or tiles of tileWidth x tileHeight (multiples of 16) when
// tileWidth is not 0; pages become a multi-page file.
std::vector<uint8_t> WriteTiff(const std::vector<Page> &pages, Coding coding, bool lsbFirst,
                               uint32_t tileWidth = 0, uint32_t tileHeight = 0);
// A line per page saying what the file holds, for `qfax info`.
std::vector<std::string> DescribeTiff(const std::vector<uint8_t> &data, const std::string &what);

// ---- The fax file with a 512-byte header (Group 3 1-D or Group 4 data from byte 512).
std::vector<uint8_t> WriteHeaderedFax(const Page &page, Coding coding, bool lsbFirst);

} // namespace qfax
