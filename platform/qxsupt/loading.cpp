/*
 * loading.cpp - library loading of the support library stand-in: SMLibLoad
 * and SMLibUnLoad over dlopen.
 */
#include <dlfcn.h>

#include "qxsupt.h"
#include "test_hooks.h"

using namespace qxsupt;

extern "C" {

void *SMLibLoad(const char *pLibPath, uint32_t flags) noexcept
{
    noteLibLoad(pLibPath, flags);
    if (callFails(QXSUPT_FN_LIB_LOAD)) {
        return nullptr;
    }
    if (pLibPath == nullptr) {
        return nullptr;
    }
    int mode = RTLD_NOW | ((flags & 1u) != 0 ? RTLD_GLOBAL : RTLD_LOCAL);
    return dlopen(pLibPath, mode);
}

void SMLibUnLoad(void *hLib) noexcept
{
    if (hLib != nullptr) {
        dlclose(hLib);
    }
}

}  // extern "C"
