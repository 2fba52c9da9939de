# The main job from a clean build directory: build what the examples need
# (no tests), run the populator and the agent against the simulated data
# manager, print their event log through qxipcl-dump.
step "examples (tools/run-examples.sh)"
rm -rf build/examples
bash tools/run-examples.sh build/examples

# The event logs the examples wrote on the target (the ppc32be tests ran
# them under qemu): big-endian requests, decoded on this host.
if [ -f build/ppc32be/examples/agent_example-events.bin ]; then
  step "examples' ppc32be event logs, decoded on the host"
  build/examples/qxipcl-dump --kind requests --big-endian \
    build/ppc32be/examples/populator_example-events.bin \
    build/ppc32be/examples/agent_example-events.bin
fi
