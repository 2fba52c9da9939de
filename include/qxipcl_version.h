/**
 * @file qxipcl_version.h
 * @brief Version of the libqxipcl headers.
 *
 * Macros only: nothing here is exported by the library.  The major version
 * is the library's SONAME version (libqxipcl.so.9); a program built against
 * these headers runs with any libqxipcl.so.9 of the same major version.
 * The build checks that these numbers match the project's version.
 */
#ifndef QXIPCL_VERSION_H
#define QXIPCL_VERSION_H

/** Major version: the SONAME version; changes only with an incompatible ABI. */
#define QXIPCL_VERSION_MAJOR 9
/** Minor version: compatible additions beside the library. */
#define QXIPCL_VERSION_MINOR 0
/** Patch version: corrections that change no interface. */
#define QXIPCL_VERSION_PATCH 0

/** The version as one number, e.g. 90000 for 9.0.0, for preprocessor tests. */
#define QXIPCL_VERSION_NUMBER \
    (QXIPCL_VERSION_MAJOR * 10000 + QXIPCL_VERSION_MINOR * 100 + QXIPCL_VERSION_PATCH)

#endif /* QXIPCL_VERSION_H */
