# The main job from a clean build directory: build what the examples need
# (no tests), run the populator and the agent against the simulated data
# manager, print their event log through qxipcl-dump.
step "examples (tools/run-examples.sh)"
rm -rf build/examples
bash tools/run-examples.sh build/examples

