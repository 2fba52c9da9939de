# The checks with clients nobody here wrote (sushy, redfishtool, chromium,
# jsonschema) against qxipcl-dmd, with the examples built for the target
# (the ppc32be tests' build) logging into it under qemu beside the native
# ones: the log then holds entries of both byte orders.  The native tests
# ran the same checks against the daemon with native clients only.
if [ -x build/native/qxipcl-dmd ] && [ -x build/ppc32be/examples/agent_example ]; then
  step "Redfish clients against qxipcl-dmd, ppc32be clients under qemu"
  redfish_service=(--dmd build/native/qxipcl-dmd build/native/examples
                   --target-examples build/ppc32be/examples)
  # The browser check bounds each of its waits at 90 s.
  for check in sushy redfishtool browser; do
    timeout 300 /usr/bin/python3 tests/redfish/clients/${check}_check.py \
      examples/catalog/examples.json "${redfish_service[@]}"
  done
  # DMTF's JSON schemas and validators (QX_REDFISH_TOOLS, set by .ci/run).
  for check in schema validators; do
    rc=0
    timeout 600 /usr/bin/python3 tests/redfish/clients/${check}_check.py \
      examples/catalog/examples.json "${redfish_service[@]}" || rc=$?
    [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ]
  done
fi
