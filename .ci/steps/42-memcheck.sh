# Every native test program under valgrind memcheck; an error or a leak
# fails CI.
step "native tests under valgrind memcheck"
bash tools/memcheck.sh
