# Message catalog, natively and for the target: check the example catalog,
# generate its header, compile a helper call with a missing argument (it
# must not build) and its twin (it must), and read the examples' event
# logs through the catalog with qxipcl-dump.  Uses the builds of the
# native and ppc32be steps.
for preset in native ppc32be; do
  step "message catalog ($preset)"
  dir=build/$preset
  if [ "$preset" = native ]; then
    tool=$dir/qxipcl-catalog
    run=()
  else
    tool=$dir/host-tools/qxipcl-catalog       # generators run on the build host
    run=(qemu-ppc-static -L /usr/powerpc-linux-gnu)
  fi
  "$tool" check examples/catalog/examples.json
  "$tool" header examples/catalog/examples.json --prefix qxex -o "$dir/qxexamples_ci.h"
  grep -q 'static inline int32_t qxex_populator_TMP0042(const char \*a1, int32_t a2, int32_t a3)' \
    "$dir/qxexamples_ci.h"
  ctest --test-dir "$dir" --output-on-failure \
    -R '^(catalog_helper_|catalog_tool_|qxcatalog_c_test|example_event_logs_catalog|CatalogRoundTrip|agent_example|populator_example)'
  "${run[@]}" "$dir/qxipcl-dump" --kind requests --catalog examples/catalog/examples.json \
    "$dir/examples/populator_example-events.bin" "$dir/examples/agent_example-events.bin"
  "${run[@]}" "$dir/qxipcl-dump" --kind requests --json --catalog examples/catalog/examples.json \
    "$dir/examples/agent_example-events.bin" | tail -n 1
done

# The target's big-endian event logs, read on this host as catalog messages.
step "message catalog: the ppc32be event logs read on the host"
build/native/qxipcl-dump --kind requests --big-endian --catalog examples/catalog/examples.json \
  build/ppc32be/examples/populator_example-events.bin \
  build/ppc32be/examples/agent_example-events.bin | tee build/native/catalog-ppc32be-log.txt
if grep -q 'Catalog:     !!' build/native/catalog-ppc32be-log.txt; then
  echo "an event of the examples disagrees with their catalog" >&2
  false
fi
grep -q 'Message:     Temperature probe CPU1 reads -5 degrees C, outside its limit of 90 degrees C.' \
  build/native/catalog-ppc32be-log.txt
