/*
 * helper_call.c - calls of generated helpers that must or must not compile
 * under -std=c99 -Wall -Werror.  QX_CASE selects the call:
 *   0  every argument of the right kind (builds: the twin of the others)
 *   1  an argument missing              2  an argument too many
 *   3  a string where a number goes     4  a number where a string goes
 *   5  a floating-point value where a number goes (refused in C11 and C++)
 */
#include "qxexamples_catalog.h"

#ifndef QX_CASE
#error "QX_CASE must be defined"
#endif

int32_t call(void);

int32_t call(void)
{
#if QX_CASE == 0
    return qxex_agent_TMP0042("CPU1", 97, 90) | qxex_populator_TMP0042("CPU1", 97, 90);
#elif QX_CASE == 1
    return qxex_agent_TMP0042("CPU1", 97);
#elif QX_CASE == 2
    return qxex_populator_TMP0042("CPU1", 97, 90, 5);
#elif QX_CASE == 3
    return qxex_agent_TMP0042("CPU1", "97", 90);
#elif QX_CASE == 4
    return qxex_populator_TMP0042(1, 97, 90);
#elif QX_CASE == 5
    return qxex_agent_TMP0042("CPU1", 97.5, 90);
#else
#error "unknown QX_CASE"
#endif
}
