// llm-model.config.json: any text either parses or is refused, and the
// paths it names never leave the folders they are joined onto.
#include <filesystem>

#include "fuzz_input.h"
#include "llm_model/llm_config.h"

namespace {

// Compares path text only, so neither folder has to exist and symbolic links are not followed.
// Normalizing first resolves inner dots: with base /a/b, /a/b/../c becomes /a/c, whose relative
// form ../c is refused. A path equal to the base gives "." and passes.
bool stays_inside(const std::filesystem::path& base, const std::filesystem::path& joined) {
  const auto rel = joined.lexically_normal().lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen::llm_model;
  const auto config = parse_llm_config(parlowen::fuzz::as_text(data, size));
  if (!config) return 0;
  const std::filesystem::path data_folder = "/data/parlowen";
  const std::filesystem::path resources = "/opt/parlowen/resources";
  FUZZ_CHECK(stays_inside(model_folder(data_folder), model_file_path(data_folder, *config)));
  FUZZ_CHECK(stays_inside(model_folder(data_folder),
                          partial_download_path(model_file_path(data_folder, *config))));
  const auto runtime = runtime_folder(resources, *config);
  FUZZ_CHECK(stays_inside(resources, runtime) || runtime.lexically_normal() == resources);
  // Measured from the runtime folder rather than the resources folder, so a name like ../x fails
  // even when it would still land inside resources.
  for (const auto& file : config->runtime.files) FUZZ_CHECK(stays_inside(runtime, runtime / file.name));
  return 0;
}
