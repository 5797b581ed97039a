# sherpa-onnx's C API from the pinned npm package sherpa-onnx-linux-x64 (package-lock.json),
# installed by scripts/setup into node_modules/. The package ships no header: the project declares
# the functions and structs it uses itself (chunking/sherpa_vad_api.h, asr/sherpa_asr_api.h).
# Include this file from every CMakeLists.txt that links sherpa_onnx::c_api.
include_guard(GLOBAL)

set(SHERPA_ONNX_DIR ${CMAKE_SOURCE_DIR}/node_modules/sherpa-onnx-linux-x64 CACHE PATH
    "Folder of libsherpa-onnx-c-api.so (the npm package sherpa-onnx-linux-x64 1.13.8)")
if(NOT EXISTS ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so)
  message(FATAL_ERROR "sherpa-onnx is missing in ${SHERPA_ONNX_DIR}: run scripts/setup")
endif()

# The library finds libonnxruntime.so beside itself (its RUNPATH is $ORIGIN); CMake puts the
# folder in the build RUNPATH of everything that links this target.
add_library(sherpa_onnx::c_api SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_onnx::c_api PROPERTIES
  IMPORTED_LOCATION ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so
  IMPORTED_SONAME libsherpa-onnx-c-api.so)
