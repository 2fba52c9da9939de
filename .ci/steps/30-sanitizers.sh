for preset in asan tsan; do
  step "$preset tests"
  bash tools/test.sh "$preset"
done
