# Sourced by every script of tools/ and every CI step: JOBS, the number of
# parallel build jobs and test processes.  Set JOBS to override; the default
# is the processor count, at most 8, so that a shared machine stays usable.
if [[ -z ${JOBS:-} ]]; then
  JOBS=$(nproc 2>/dev/null || echo 2)
  if (( JOBS > 8 )); then JOBS=8; fi
fi
export JOBS
