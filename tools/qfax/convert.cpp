#include "convert.h"

#include "containers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace qfax {

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Failure(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw Failure(path + ": cannot read: " + std::strerror(errno));
  return data;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    throw Failure(path + ": cannot create: " + std::strerror(errno));
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  out.close();
  if (!out)
    throw Failure(path + ": cannot write: " + std::strerror(errno));
}

std::string Lower(std::string s) {
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Target TargetFromExtension(const std::string &path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".pbm")
    return Target::Pbm;
  if (ext == ".tif" || ext == ".tiff")
    return Target::Tiff;
  if (ext == ".fax")
    return Target::Fax;
  if (ext == ".g3" || ext == ".g4" || ext == ".mh" || ext == ".raw")
    return Target::Raw;
  return Target::Auto;
}

const char *ExtensionFor(Target target, Coding coding) {
  switch (target) {
  case Target::Pbm:
  case Target::PbmPlain:
    return ".pbm";
  case Target::Fax:
    return ".fax";
  case Target::Raw:
    return coding == Coding::G4 ? ".g4" : coding == Coding::MH ? ".mh" : ".g3";
  default:
    return ".tif";
  }
}

void ReportWarnings(const Report &report, bool strict) {
  for (const std::string &w : report.warnings)
    std::cerr << "qfax: warning: " << w << "\n";
  if (strict && !report.warnings.empty())
    throw Failure("stopped because of the warnings above (--strict)");
}

std::string FileInfoText(const FileInfo &info) {
  char line[512];
  std::snprintf(line, sizeof line,
                "  format:       %d (%s)\n  width:        %d\n  height:       %d\n"
                "  bits/pixel:   %d\n  image size:   %u bytes\n  resolution:   %d x %d dpi\n"
                "  orientation:  %d\n",
                info.format, NarrowName(info.formatName).c_str(), info.width, info.height,
                info.bitsPerPixel, info.imageSize, info.xResolution, info.yResolution,
                info.orientation);
  return line;
}

} // namespace

std::vector<Page> ReadInput(const std::string &path, const Options &options, Report &report) {
  std::vector<Page> pages;
  if (options.raw.given()) {
    pages.push_back(LoadFaxFile(path, options.raw, report));
  } else {
    const std::vector<uint8_t> data = ReadFile(path);
    if (LooksLikeTiff(data))
      pages = ReadTiff(data, path, report);
    else if (LooksLikePbm(data))
      pages = ReadPbm(data, path);
    else
      pages.push_back(LoadFaxFile(path, options.raw, report));
  }
  if (options.page > 0) {
    if (size_t(options.page) > pages.size())
      throw Failure(path + " has " + std::to_string(pages.size()) + " page(s), no page " +
                    std::to_string(options.page));
    std::vector<Page> one;
    one.push_back(std::move(pages[size_t(options.page) - 1]));
    pages.swap(one);
  }
  if (options.xDpi > 0)
    for (Page &page : pages) {
      page.xDpi = options.xDpi;
      page.yDpi = options.yDpi;
    }
  return pages;
}

size_t WriteOutput(const std::vector<Page> &pages, const std::string &path, const Options &o) {
  Target target = o.target != Target::Auto ? o.target : TargetFromExtension(path);
  if (target == Target::Auto)
    throw Failure(path + ": cannot tell the output kind from the extension; use --to");
  Coding coding = o.coding;
  if (!o.codingGiven && target == Target::Raw) {
    const std::string ext = Lower(fs::path(path).extension().string());
    coding = ext == ".g3" ? Coding::G3 : ext == ".mh" ? Coding::MH : Coding::G4;
  }
  if ((target == Target::Fax || target == Target::Raw) && pages.size() > 1)
    throw Failure(path + ": a " + TargetName(target) + " file holds one page and the input has " +
                  std::to_string(pages.size()) + "; choose one with --page");
  if (target == Target::Raw && coding == Coding::None)
    throw Failure(path + ": a headerless stream needs a compression other than none");
  if (o.tileWidth != 0 && target != Target::Tiff)
    throw Failure(path + ": --tile goes with TIFF output only");
  std::vector<uint8_t> data;
  switch (target) {
  case Target::Pbm:
  case Target::PbmPlain:
    data = WritePbm(pages, target == Target::PbmPlain);
    break;
  case Target::Tiff:
    data = WriteTiff(pages, coding, o.lsbFirst, o.tileWidth, o.tileHeight);
    break;
  case Target::Fax:
    data = WriteHeaderedFax(pages[0], coding, o.lsbFirst);
    break;
  case Target::Raw:
    data = EncodeStream(pages[0], FormatCode(coding), o.lsbFirst, path);
    break;
  case Target::Auto:
    break;
  }
  WriteFile(path, data);
  return data.size();
}

int RunConvert(const Options &o) {
  try {
    Report report;
    const std::vector<Page> pages = ReadInput(o.inputs[0], o, report);
    ReportWarnings(report, o.strict);
    if (o.progress)
      for (size_t i = 0; i < pages.size(); ++i)
        std::cerr << "qfax: " << o.inputs[0] << ": page " << i + 1 << "/" << pages.size() << ": "
                  << pages[i].width << " x " << pages[i].height << "\n";
    const size_t bytes = WriteOutput(pages, o.output, o);
    if (o.progress)
      std::cerr << "qfax: wrote " << o.output << " (" << pages.size() << " page(s), " << bytes
                << " bytes)\n";
    return 0;
  } catch (const Failure &f) {
    std::cerr << "qfax: error: " << f.what() << "\n";
  } catch (const std::bad_alloc &) {
    std::cerr << "qfax: error: out of memory\n";
  }
  return 1;
}

int RunBatch(const Options &o) {
  std::error_code ec;
  fs::create_directories(o.outDir, ec);
  if (ec || !fs::is_directory(o.outDir)) {
    std::cerr << "qfax: error: " << o.outDir << ": cannot use as output folder"
              << (ec ? ": " + ec.message() : std::string()) << "\n";
    return 1;
  }
  Options each = o;
  if (each.target == Target::Auto)
    each.target = Target::Tiff;
  size_t failed = 0;
  std::set<std::string> written;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    const std::string &in = o.inputs[i];
    each.inputs = {in};
    each.output = (fs::path(o.outDir) / fs::path(in).stem()).string() +
                  ExtensionFor(each.target, each.coding);
    if (o.progress)
      std::cerr << "qfax: [" << i + 1 << "/" << o.inputs.size() << "] " << in << " -> "
                << each.output << "\n";
    if (!written.insert(each.output).second) {
      std::cerr << "qfax: error: " << in << ": " << each.output
                << " was already written from another input of this batch\n";
      ++failed;
      continue;
    }
    if (RunConvert(each) != 0)
      ++failed;
  }
  if (failed)
    std::cerr << "qfax: " << failed << " of " << o.inputs.size() << " file(s) failed\n";
  return failed ? 1 : 0;
}

int RunInfo(const Options &o) {
  int status = 0;
  for (const std::string &path : o.inputs) {
    std::cout << path << ":\n";
    try {
      const std::vector<uint8_t> data = ReadFile(path);
      if (LooksLikeTiff(data)) {
        std::cout << "  container:    TIFF\n";
        for (const std::string &line : DescribeTiff(data, path))
          std::cout << "  " << line << "\n";
      } else if (LooksLikePbm(data)) {
        std::cout << "  container:    PBM\n";
        const std::vector<Page> pages = ReadPbm(data, path);
        for (size_t i = 0; i < pages.size(); ++i)
          std::cout << "  image " << i + 1 << ": " << pages[i].width << " x " << pages[i].height
                    << "\n";
      }
      const bool container = LooksLikeTiff(data) || LooksLikePbm(data);
      const ProbeResult probe = ProbeFaxFile(path);
      std::cout << "  fltInfo:      " << ResultText(probe.result)
                << (container && probe.result != QFX_OK
                        ? "; the filter reads fax files and streams, qfax reads this container"
                        : "")
                << "\n";
      if (probe.result == QFX_OK) {
        std::cout << FileInfoText(probe.info);
        if (probe.info.format == QFX_FORMAT_HEADERED) {
          std::cout << "  kind:         fax file with a header; data from byte 512\n";
          if (data.size() >= 14)
            std::cout << "  coding:       " << (data[12] == 2 ? "Group 3 1-D" : "Group 4")
                      << " (header byte 12 = " << int(data[12]) << "), "
                      << (data[13] == 0 ? "least" : "most") << " significant bit first\n";
        } else {
          const RawFaxParams &p = probe.request.rawParams;
          std::cout << "  kind:         headerless Group 3 stream\n"
                    << "  data offset:  " << p.dataOffset << "\n"
                    << "  bit order:    "
                    << ((p.flags & QFX_RAW_LSB_FIRST) ? "least significant bit first"
                                                      : "most significant bit first")
                    << "\n";
        }
      } else if (!container) {
        status = 1;
      }
    } catch (const Failure &f) {
      std::cerr << "qfax: error: " << f.what() << "\n";
      status = 1;
    }
  }
  return status;
}

} // namespace qfax
