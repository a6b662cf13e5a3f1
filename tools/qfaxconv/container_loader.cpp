// containers.h's TIFF, PNG and PDF factories over their modules
// (container_module.h), each loaded on first use from beside the file that
// holds this code: the qfax program or the converter library.  A module stays
// loaded for the life of the process (its pages and sinks may outlive any one
// call).
#include "container_module.h"
#include "containers.h"

#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

#ifndef QFAX_MODULE_DIRS
#define QFAX_MODULE_DIRS "."
#endif

namespace qfax {

namespace {

// The folder of the file (program or shared library) that holds this code.
std::string OwnFolder() {
  Dl_info info{};
  link_map *map = nullptr;
  std::string path;
  if (dladdr1(reinterpret_cast<void *>(&OwnFolder), &info, reinterpret_cast<void **>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    path = map->l_name;
  } else {
    // The program itself, which the loader names by an empty string.
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
      path.assign(buffer, size_t(n));
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

struct LoadedModule {
  const ContainerModule *module = nullptr;
  std::string error;
};

// Loads qfaxconv-NAME.so and asks it for its table.
LoadedModule Load(const std::string &name) {
  LoadedModule out;
  const std::string file = "qfaxconv-" + name + ".so";
  const std::string entryName = "qfaxconv_" + name + "_module";
  const std::string own = OwnFolder();
  // The folders to look in, relative to our own, separated by ':' (beside
  // us, and the library folder as seen from the program's folder).
  const std::string dirs = QFAX_MODULE_DIRS;
  std::string tried;
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    const std::string path = own + "/" + dir + "/" + file;
    if (::access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *why = ::dlerror();
      out.error = "cannot load " + path + ": " + (why ? why : "unknown error");
      return out;
    }
    using Entry = const ContainerModule *(*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, entryName.c_str()));
    const ContainerModule *module = entry ? entry() : nullptr;
    if (module == nullptr || module->version != kContainerModuleVersion) {
      out.error = path + " is not the " + name + " module of this build";
      return out;
    }
    out.module = module;
    return out;
  }
  out.error = "the module " + file + " is not installed (looked for " + tried + ")";
  return out;
}

enum Which { kTiff, kPng, kPdf, kModules };

const ContainerModule &Module(Which which) {
  static const char *const kNames[kModules] = {"tiff", "png", "pdf"};
  static const char *const kKinds[kModules] = {"TIFF", "PNG", "PDF"};
  static std::once_flag once[kModules];
  static LoadedModule loaded[kModules];
  std::call_once(once[which], [which] { loaded[which] = Load(kNames[which]); });
  if (loaded[which].module == nullptr)
    throw Failure(std::string("no ") + kKinds[which] + " support: " + loaded[which].error);
  return *loaded[which].module;
}

} // namespace

std::unique_ptr<PageSource> OpenTiffSource(const Input &input, const ReadOptions &options) {
  return Module(kTiff).openSource(input, options);
}
std::unique_ptr<PageSink> CreateTiffSink(const std::string &path, const WriteOptions &options) {
  return Module(kTiff).createSink(path, options);
}
std::vector<std::string> DescribeTiff(const Input &input) {
  return Module(kTiff).describe(input, ReadOptions{});
}

std::unique_ptr<PageSource> OpenPngSource(const Input &input, const ReadOptions &options) {
  return Module(kPng).openSource(input, options);
}
std::unique_ptr<PageSink> CreatePngSink(const std::string &path, const WriteOptions &options) {
  return Module(kPng).createSink(path, options);
}
std::vector<std::string> DescribePng(const Input &input) {
  return Module(kPng).describe(input, ReadOptions{});
}

std::unique_ptr<PageSource> OpenPdfSource(const Input &input, const ReadOptions &options) {
  return Module(kPdf).openSource(input, options);
}
std::unique_ptr<PageSink> CreatePdfSink(const std::string &path, const WriteOptions &options) {
  return Module(kPdf).createSink(path, options);
}
std::vector<std::string> DescribePdf(const Input &input, const ReadOptions &options) {
  return Module(kPdf).describe(input, options);
}

} // namespace qfax
