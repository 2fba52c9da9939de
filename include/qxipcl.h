/*
 * qxipcl.h - the whole public interface of libqxipcl.so.9.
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
