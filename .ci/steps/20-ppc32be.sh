step "ppc32be tests (under qemu-ppc-static)"
bash tools/test.sh ppc32be
readelf -h build/ppc32be/libqxipcl.so.9 | grep -E 'Class|Data|Machine'
