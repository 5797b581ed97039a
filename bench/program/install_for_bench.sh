# Sourced by the benchmarks of the real program: installs the release build
# $release for the fresh HOME $work/home with scripts/install, as a user gets
# it, and gives the installation the stand-in speech models of the test build
# $tests (they write "Kit" for any speech). Sets $installed to the
# installation's folder; prints the install log and fails when it fails.
install_for_bench() {
  local repo models
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  models=$tests/speech-fixtures/resources
  [[ -f $models/models.sha256 ]] || { echo "no stand-in models in $models" >&2; return 1; }
  HOME=$work/home XDG_DATA_HOME=$work/home/.local/share bash "$repo/scripts/install" "$release" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; return 1; }
  installed=$work/home/.local/lib/parlowen/current
  cp -R "$models/models/asr" "$models/models/asr-reazonspeech" "$installed/resources/models/"
  cp "$models/models.sha256" "$installed/resources/models.sha256"
  echo "program: $(readlink -f "$installed/bin/parlowen") (from $release, $(git -C "$repo" rev-parse --short HEAD))"
}
