# The ABI of libqxipcl.so.9, on both targets, against the committed
# baseline in abi/: any change of a signature, structure layout, table slot
# or export fails here until the baseline is renewed on purpose
# (tools/abi-baseline.sh, see the README).
step "ABI of libqxipcl.so.9 against abi/ (x86_64, ppc32be)"
bash tools/abi-baseline.sh --check x86_64 ppc32be
