# Sourced by the build and test scripts: stage timing and the cached configure step.
#   stage NAME COMMAND...   runs COMMAND and records its wall time under NAME
#   stage_on_exit FUNCTION  runs FUNCTION at exit, before the stage times are printed
#   corvelle_configure DIR CMAKE_ARGS...   configures DIR with ccache when it is installed
#   corvelle_ccache_env     the compiler cache's settings, for a build of a tree configured before

_stage_names=()
_stage_secs=()
_stage_failed=
_stage_exit_hooks=()
_stage_t0=$SECONDS

stage() {
  local name=$1
  shift
  local t0=$SECONDS status=0
  "$@" || status=$?
  _stage_names+=("$name")
  _stage_secs+=($((SECONDS - t0)))
  if ((status != 0)); then
    _stage_failed=$name
    return "$status"
  fi
}

stage_on_exit() { _stage_exit_hooks+=("$1"); }

_stage_report() {
  local status=$? i
  for i in "${_stage_exit_hooks[@]}"; do "$i" || true; done
  ((${#_stage_names[@]})) || return "$status"
  echo
  echo "Stage times (wall clock, $(nproc) cores):"
  for i in "${!_stage_names[@]}"; do
    printf '  %-16s %6d s%s\n' "${_stage_names[$i]}" "${_stage_secs[$i]}" \
      "$([[ ${_stage_names[$i]} == "$_stage_failed" ]] && echo '  (failed)')"
  done
  printf '  %-16s %6d s\n' total $((SECONDS - _stage_t0))
  return "$status"
}
trap _stage_report EXIT

# The compiler cache's settings for a build (false when ccache is not installed).
corvelle_ccache_env() {
  command -v ccache >/dev/null || return 1
  # Kept outside the tree and keyed on paths relative to it, so a fresh clone in another
  # folder reuses what an earlier run compiled.
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvelle-ccache}
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
}

corvelle_configure() {
  local dir=$1
  shift
  local launcher=()
  if corvelle_ccache_env; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
}
