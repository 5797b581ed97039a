# sherpa-onnx's C API from the pinned npm package sherpa-onnx-linux-x64 (package-lock.json),
# installed by scripts/setup into node_modules/. The package ships no header: the project declares
# the functions and structs it uses itself (chunking/sherpa_vad_api.h, asr/sherpa_asr_api.h).
# The library is not linked: the program loads it on first use (chunking/sherpa_library.h), from
# ../lib beside an installed program or else from SHERPA_ONNX_DIR.
include_guard(GLOBAL)

set(SHERPA_ONNX_DIR ${CMAKE_SOURCE_DIR}/node_modules/sherpa-onnx-linux-x64 CACHE PATH
    "Folder of libsherpa-onnx-c-api.so (the npm package sherpa-onnx-linux-x64 1.13.8)")
if(NOT EXISTS ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so)
  message(FATAL_ERROR "sherpa-onnx is missing in ${SHERPA_ONNX_DIR}: run scripts/setup")
endif()
