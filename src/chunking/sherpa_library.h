#pragma once
// sherpa-onnx's C API library, loaded at the first call into it instead of at
// program start. The library and ONNX Runtime beside it are large (their
// relocations and static initialisers are a good part of a process's start),
// and only the threads that load models and recognise speech call them, so
// the program does not link them: the functions chunking/sherpa_vad_api.h and
// asr/sherpa_asr_api.h declare are defined by forwarders (sherpa_vad_api.cpp,
// asr/sherpa_asr_api.cpp) that call the library's own.
//
// The library is taken from ../lib beside the program (the installed layout),
// else from the package folder the program was built with, else wherever the
// dynamic loader finds it by name. It is loaded once per process, by whichever thread calls first, and stays
// loaded until the process ends; this module owns the handle.
//
// Without the library every forwarder does nothing and returns zero or NULL,
// so each creation fails the way a bad model file makes it fail, and
// sherpa_version_error() gives the loader's reason.
//
// Threads: any.

#include <optional>
#include <string>
#include <type_traits>

namespace parlowen::chunking {

inline constexpr const char* kSherpaLibrary = "libsherpa-onnx-c-api.so";

// Empty once the library is loaded (loading it now if no call did yet);
// otherwise the loader's reason, e.g.
// "libsherpa-onnx-c-api.so: cannot open shared object file: No such file or directory".
[[nodiscard]] std::optional<std::string> sherpa_library_error();

// The library's function `name`, or NULL when the library or the function is missing.
[[nodiscard]] void* sherpa_symbol(const char* name);

// Calls the library's function `name`, whose type is that of `Declared` (our
// forwarder of the same name), resolved on the first call; without it,
// returns the result type's zero value.
template <auto Declared, typename... Args>
auto call_sherpa(const char* name, Args... args) {
  using Function = decltype(Declared);
  static const Function function = reinterpret_cast<Function>(sherpa_symbol(name));
  using Result = std::invoke_result_t<Function, Args...>;
  if constexpr (std::is_void_v<Result>) {
    if (function != nullptr) function(args...);
  } else {
    return function != nullptr ? function(args...) : Result{};
  }
}

}  // namespace parlowen::chunking

// Defines the body of a forwarder: `return SHERPA_FORWARD(Name, args...);`.
#define SHERPA_FORWARD(name, ...) ::parlowen::chunking::call_sherpa<&name>(#name __VA_OPT__(, ) __VA_ARGS__)
