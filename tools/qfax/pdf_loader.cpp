// containers.h's PDF factories over the PDF module (pdf_module.h), loaded on
// first use from beside the file that holds this code: the qfax program or
// the converter library.  The module stays loaded for the life of the
// process (its pages and sinks may outlive any one call).
#include "containers.h"
#include "pdf_module.h"

#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

#ifndef QFAX_PDF_MODULE_DIRS
#define QFAX_PDF_MODULE_DIRS "."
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
  const PdfModule *module = nullptr;
  std::string error;
};

LoadedModule Load() {
  LoadedModule out;
  const std::string own = OwnFolder();
  // The folders to look in, relative to our own, separated by ':' (beside
  // us, and the library folder as seen from the program's folder).
  const std::string dirs = QFAX_PDF_MODULE_DIRS;
  std::string tried;
  for (size_t start = 0; start <= dirs.size();) {
    const size_t colon = dirs.find(':', start);
    const std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    const std::string path = own + "/" + dir + "/" + kPdfModuleFile;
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
    using Entry = const PdfModule *(*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kPdfModuleEntry));
    const PdfModule *module = entry ? entry() : nullptr;
    if (module == nullptr || module->version != kPdfModuleVersion) {
      out.error = path + " is not the PDF module of this build";
      return out;
    }
    out.module = module;
    return out;
  }
  out.error = "the PDF module " + std::string(kPdfModuleFile) + " is not installed (looked for " +
              tried + ")";
  return out;
}

const PdfModule &Module() {
  static std::once_flag once;
  static LoadedModule loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (loaded.module == nullptr)
    throw Failure("no PDF support: " + loaded.error);
  return *loaded.module;
}

} // namespace

std::unique_ptr<PageSource> OpenPdfSource(const Input &input) { return Module().openSource(input); }

std::unique_ptr<PageSink> CreatePdfSink(const std::string &path, const WriteOptions &options) {
  return Module().createSink(path, options);
}

std::vector<std::string> DescribePdf(const Input &input) { return Module().describe(input); }

} // namespace qfax
