/*
 * header_c99.c - the header generated from the example catalog, built as
 * strict C99 with every warning an error, each helper called once.
 */
#include "qxexamples_catalog.h"
#include "qxexamples_catalog.h" /* a second inclusion is harmless */

int32_t qxtest_call_every_helper(void);

int32_t qxtest_call_every_helper(void)
{
    int32_t s = 0;
    s |= qxex_agent_AGT0001();
    s |= qxex_populator_TMP0100();
    s |= qxex_agent_TMP0042("CPU1", -5, 90);
    s |= qxex_populator_TMP0042(NULL, INT32_MIN, INT32_MAX);
    return s;
}
