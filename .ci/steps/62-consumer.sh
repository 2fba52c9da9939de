# An outside consumer against the installed tree: natively and for the
# target (run under qemu-ppc-static), built with CMake, with pkg-config and
# with a plain Makefile.  The target's consumer also writes the big-endian
# log-event request the library built, which the native qxipcl-dump decodes.
step "install tree and outside consumer (native)"
bash tools/check-consumer.sh native
step "install tree and outside consumer (ppc32be, under qemu-ppc-static)"
bash tools/check-consumer.sh ppc32be
step "qxipcl-dump reads the big-endian request built by the target's library"
bash tools/check-consumer.sh decode-target-request
