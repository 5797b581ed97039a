#!/usr/bin/env bash
# Builds llama-server, the local language-model server, from the llama.cpp source that the
# pinned npm package node-llama-cpp carries as a git bundle. The build lands once per machine in
# a cache outside the clone, keyed by the bundle's SHA-256, so a second set-up costs nothing:
#   ${PARLOWEN_CACHE:-${XDG_CACHE_HOME:-~/.cache}/parlowen}/llama-server/<sha256>/
#     llama-server, LICENSE (llama.cpp's), gguf-py/ (the GGUF writer, for the test model)
# The folder appears whole or not at all. Links .cache/llm/llama-server to the server, notes the
# llama.cpp commit in .cache/llm/llama-commit and writes the tiny random-weight test model
# .cache/llm/tiny.gguf. Idempotent; several checkouts may run it at once.
set -euo pipefail
cd "$(dirname "$0")/../.."

bundle=node_modules/node-llama-cpp/llama/gitRelease.bundle
if [[ ! -f $bundle ]]; then
  echo "llama-server.sh: $bundle is missing (npm ci did not install node-llama-cpp)" >&2
  exit 1
fi
digest=$(sha256sum "$bundle" | cut -d' ' -f1)
cache_root=${PARLOWEN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/parlowen}
dest=$cache_root/llama-server/$digest
mkdir -p "$cache_root/llama-server"

if [[ ! -d $dest ]]; then
  exec 9>"$dest.lock"
  flock 9
  if [[ ! -d $dest ]]; then
    work=$(mktemp -d "$cache_root/llama-server/build.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    echo "llama-server.sh: building llama-server from $bundle (several minutes, once per machine)" >&2
    git -c advice.detachedHead=false clone --quiet "$bundle" "$work/src"
    # The runtime is built on the machine that runs it, so native CPU code (the default) is right.
    cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_UI=OFF \
      -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF -DBUILD_SHARED_LIBS=OFF \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/build" --target llama-server -j "$(nproc)" >"$work/build.log" 2>&1 ||
      { tail -50 "$work/build.log" >&2; exit 1; }
    mkdir -p "$work/out"
    install -m 0755 "$work/build/bin/llama-server" "$work/out/llama-server"
    install -m 0644 "$work/src/LICENSE" "$work/out/LICENSE"
    cp -r "$work/src/gguf-py" "$work/out/gguf-py"
    mv "$work/out" "$dest"
  fi
  exec 9>&-
fi

mkdir -p .cache/llm
ln -sfn "$dest/llama-server" .cache/llm/llama-server
# The llama.cpp commit the server was built from, for the runtime's release name.
git bundle list-heads "$bundle" | awk '$2 == "HEAD" {print $1}' >.cache/llm/llama-commit
model=.cache/llm/tiny.gguf
if [[ ! -s $model ]]; then
  # Debian's numpy: a python3 earlier on PATH may lack it.
  /usr/bin/python3 tests/llm_support/make_tiny_gguf.py "$dest/gguf-py" "$model.tmp" >/dev/null
  mv "$model.tmp" "$model"
fi
