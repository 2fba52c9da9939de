// The header generated from the example catalog compiles as C++ too, with
// the warnings of the project's C++ code as errors.
#include "qxexamples_catalog.h"

int32_t qxtestCallHelpersFromCxx();

int32_t qxtestCallHelpersFromCxx()
{
    return qxex_agent_TMP0042("CPU1", -5, 90) | qxex_populator_TMP0042(nullptr, 1, 2) |
           qxex_agent_FAN0107();
}
