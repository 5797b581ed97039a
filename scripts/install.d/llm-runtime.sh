#!/usr/bin/env bash
# Installs the language-model runtime into a version folder of the program:
#   <version>/resources/llama-server/llama-server   the server set-up built (scripts/setup.d/llama-server.sh)
#   <version>/resources/llama-server/LICENSE        llama.cpp's licence
#   <version>/resources/llm-model.config.json       the model to download, the runtime's files with
#                                                   their SHA-256, and the time limit of one clean-up
# Usage: llm-runtime.sh VERSION_FOLDER
set -euo pipefail
version=${1:?usage: llm-runtime.sh VERSION_FOLDER}
cd "$(dirname "$0")/../.."

server=.cache/llm/llama-server
if [[ ! -x $server ]]; then
  echo "llm-runtime.sh: $server がありません。先に bash scripts/setup を実行してください" >&2
  exit 1
fi
built=$(readlink -f "$server")
commit=$(cat .cache/llm/llama-commit)
resources=$version/resources
runtime=$resources/llama-server
mkdir -p "$runtime"
install -m 0755 "$built" "$runtime/llama-server.new"
mv -f "$runtime/llama-server.new" "$runtime/llama-server"
install -m 0644 "$(dirname "$built")/LICENSE" "$runtime/LICENSE"
digest=$(sha256sum "$runtime/llama-server" | cut -d' ' -f1)

# Qwen2.5-1.5B-Instruct, Q4_K_M (Apache-2.0), at a fixed revision of its repository.
cat >"$resources/llm-model.config.json.new" <<JSON
{
  "model": {
    "fileName": "qwen2.5-1.5b-instruct-q4_k_m.gguf",
    "url": "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/91cad51170dc346986eccefdc2dd33a9da36ead9/qwen2.5-1.5b-instruct-q4_k_m.gguf",
    "sha256": "6a1a2eb6d15622bf3c96857206351ba97e1af16c30d7a74ee38970e434e9407e",
    "bytes": 1117320736
  },
  "runtime": {
    "release": "llama.cpp-$commit",
    "directory": "llama-server",
    "files": [{"name": "llama-server", "sha256": "$digest"}]
  },
  "generationTimeoutSeconds": 30
}
JSON
mv -f "$resources/llm-model.config.json.new" "$resources/llm-model.config.json"
