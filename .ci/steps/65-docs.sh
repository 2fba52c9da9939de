# The API reference: Doxygen over the public headers (the library's and
# the kit's); any warning fails the build.
step "API reference (doxygen, warnings are errors)"
cmake -S . -B build/docs -G Ninja -DQXIPCL_BUILD_TESTS=OFF >/dev/null
cmake --build build/docs --target docs
test -s build/docs/docs/html/index.html
