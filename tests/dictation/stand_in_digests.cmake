# Writes the digest table of the stand-in speech models (a C++ source file
# defining model_files::expected_model_digests) from the files themselves.
# Usage: cmake -D ROOT=<resource folder> -D OUT=<file.cpp> -P stand_in_digests.cmake
set(files
  models/asr/model.int8.onnx
  models/asr/tokens.txt
  models/vad/silero_vad.onnx
  models/asr-reazonspeech/encoder-epoch-99-avg-1.int8.onnx
  models/asr-reazonspeech/decoder-epoch-99-avg-1.int8.onnx
  models/asr-reazonspeech/joiner-epoch-99-avg-1.int8.onnx
  models/asr-reazonspeech/tokens.txt)
set(rows "")
foreach(file IN LISTS files)
  file(SHA256 ${ROOT}/${file} digest)
  string(APPEND rows "    ExpectedDigest{\"${file}\", \"${digest}\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the stand-in speech models by stand_in_digests.cmake.
#include \"model_files/model_files.h\"

namespace parlowen::model_files {

const DigestTable& expected_model_digests() {
  static constexpr DigestTable kTable = {
${rows}  };
  return kTable;
}

}  // namespace parlowen::model_files
")
file(RENAME ${OUT}.tmp ${OUT})
