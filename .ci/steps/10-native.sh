# The README's test command: configure, build and run all native tests.
step "native tests"
bash tools/test.sh native
