/**
 * @file qxipcl.h
 * @brief The whole public interface of libqxipcl.so.9.
 *
 * Consumers include this header as <qxipcl/qxipcl.h>; it brings the
 * version macros, the status codes and shared types, the dispatch table
 * and populator binding, event records, the client registry and event
 * submission, and the populator common functions.
 */
#ifndef QXIPCL_H
#define QXIPCL_H

#include "qxipcl_version.h"
#include "qxipcl_common.h"
#include "qxipcl_dpdmd.h"
#include "qxipcl_eventrec.h"
#include "qxipcl_client.h"
#include "qxipcl_popcmn.h"

#endif /* QXIPCL_H */
