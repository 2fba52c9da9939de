# The soak runs with every preset's tests (320000 events); here it runs
# once more natively at a larger scale.  The allocation-failure sweep is a
# test of every preset (tests/sweep/).
step "soak: 2000000 events from 8 threads while entries attach and detach"
QXTEST_SOAK_EVENTS=2000000 ctest --test-dir build/native -L soak --output-on-failure -V
